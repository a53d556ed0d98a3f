#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace network {

// The network access manager of the installed Services registry; every request of the
// application goes through it so that request defaults are set in one place.
QNetworkAccessManager& access();

// POSTs a compact JSON body to the media service: serviceBaseAddress followed by path.
QNetworkReply* postToService(const QString& path, const QByteArray& jsonBody);

// The same for an answer that is streamed into a file: Qt may hold at most readBuffer bytes of
// its body, so a consumer slower than the network holds the connection back instead of piling
// the body up in memory.
QNetworkReply* postToServiceStreaming(const QString& path, const QByteArray& jsonBody,
                                      qint64 readBuffer);

// GETs an address taken from the service's answers. Only http and https are fetched: returns
// nullptr for any other scheme, so an address from outside can never make us read a local file.
QNetworkReply* getRemote(const QString& address);

// Lets go of a reply whose answer nobody wants, with its body still arriving. A refused answer
// (any status but 2xx) is read to its end and dropped, up to a small limit, rather than aborted:
// Qt reports an aborted refusal's error twice, with a warning. Anything else, or a refusal whose
// body goes on past the limit, is aborted. The reply deletes itself when it has finished; the
// caller disconnects its own receivers first.
void letGo(QNetworkReply* reply);

// The status of the answer, or nothing when no answer came (refused, cut before the headers,
// aborted, malformed): only that is a transport failure. Every status the server sent, 400 and
// 418 as much as 200, is the callers' to judge; Qt's error codes for them restate the status.
std::optional<int> statusOf(const QNetworkReply& reply);

} // namespace network

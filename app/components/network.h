#pragma once

#include <QByteArray>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace network {

// The one network access manager of the GUI thread; every request of the application goes
// through it so that request defaults are set in one place.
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

// True when the reply failed below HTTP (refused, cut, aborted, malformed), as opposed to an
// answer with a status code, which the callers judge themselves.
bool failedInTransport(const QNetworkReply& reply);

} // namespace network

#pragma once

#include "reasons.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;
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
// Whether getRemote() would fetch the address.
bool isRemote(const QString& address);

// Lets go of a reply whose answer nobody wants, with its body still arriving. A refused answer
// (any status but 2xx) is read to its end and dropped, up to a small limit, rather than aborted:
// Qt reports an aborted refusal's error twice, with a warning. Anything else, or a refusal whose
// body goes on past the limit, is aborted. The reply deletes itself when it has finished; the
// caller disconnects its own receivers first.
void letGo(QNetworkReply* reply);

// A failure this client found in a reply (a silence, an answer too large, a service that could
// not be started again), kept on the reply: the console's words and the user's. A reply so marked
// reports them instead of Qt's own (an abort's "Operation canceled").
void markFailure(QNetworkReply* reply, const QString& error, const QString& reason);
// The console's words for a reply that got no answer: the mark, or Qt's error text.
QString errorOf(const QNetworkReply& reply);
// The user's words of the mark, or an empty text.
QString reasonMarked(const QNetworkReply& reply);

// How long a request may wait with nothing arriving (Services::durations.silenceMs). A download
// or a transcription may be work of minutes before the service sends a first byte (yt-dlp, the
// speech engine), and Qt hands a chunked body over in large pieces, so a slow answer that moves
// may look silent: with AsksTheService the service is asked a question of its own at each such
// silence (GET /status: any answer will do) and the request fails only when that is not answered
// either; with Fails it fails at once (the question itself). The reply is aborted then, marked
// "служба не отвечает".
enum class Silence { Fails, AsksTheService };
void boundSilence(QNetworkReply* reply, Silence rule);

// What becomes of a reply that got no answer at all, told through the event loop unless
// `context` is gone. When nothing listened at the service's address (the copy of the application
// that started the service beside it has closed) and `mayStartAgain`, the application is asked
// to start its service again (Services::startService) and `again` is called once it listens, to
// send the request once more. Otherwise `failed` gets the console's words and the user's: a
// connection closed without an answer may be another program on the service's port, so the
// service is asked a question of its own (GET /status), and when that gets no answer in HTTP
// either, the port is another program's ("порт 5001 занят другой программой"); a service that
// cannot be started again says why ("служба не найдена рядом с приложением").
void whenNoAnswer(const QNetworkReply& reply, bool mayStartAgain, QObject* context,
                  std::function<void()> again,
                  const std::function<void(const ClientFailure&)>& failed);

// The status of the answer, or nothing when no answer came (refused, cut before the headers,
// aborted, malformed): only that is a transport failure. Every status the server sent, 400 and
// 418 as much as 200, is the callers' to judge; Qt's error codes for them restate the status.
std::optional<int> statusOf(const QNetworkReply& reply);

} // namespace network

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

// GETs an address taken from the service's answers. Only http and https are fetched: returns
// nullptr for any other scheme, so an address from outside can never make us read a local file.
QNetworkReply* getRemote(const QString& address);

// True when the reply failed below HTTP (refused, cut, aborted, malformed), as opposed to an
// answer with a status code, which the callers judge themselves.
bool failedInTransport(const QNetworkReply& reply);

} // namespace network

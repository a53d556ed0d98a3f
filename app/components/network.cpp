#include "network.h"

#include "services.h"
#include "settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace network {

QNetworkAccessManager& access() {
    return Services::current().network();
}

QNetworkReply* postToService(const QString& path, const QByteArray& jsonBody) {
    QNetworkRequest request(QUrl(serviceSettings().serviceBaseAddress + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    return access().post(request, jsonBody);
}

QNetworkReply* postToServiceStreaming(const QString& path, const QByteArray& jsonBody,
                                      qint64 readBuffer) {
    QNetworkReply* reply = postToService(path, jsonBody);
    reply->setReadBufferSize(readBuffer);
    // Qt 6.4 drops this limit for a POST: the reply hands it to its HTTP thread only once it has
    // started the request, which happens in a queued call, so a limit set now is lost. Set it
    // again in the next queued call, right behind that start and before any answer can arrive.
    // Setting it when the headers are in is too late on a fast link: the body races ahead, and
    // hundreds of MB can pile up behind a slow disk. The headers' moment stays as a fallback.
    const auto bound = [reply, readBuffer] { reply->setReadBufferSize(readBuffer); };
    QTimer::singleShot(0, reply, bound);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, bound);
    return reply;
}

QNetworkReply* getRemote(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return nullptr;
    return access().get(QNetworkRequest(url));
}

void letGo(QNetworkReply* reply) {
    constexpr qint64 kMostDropped = 1024 * 1024;
    reply->setParent(&access());
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    if (reply->isFinished()) {
        reply->deleteLater();
        return;
    }
    const std::optional<int> status = statusOf(*reply);
    if (!status || (*status >= 200 && *status < 300)) {
        reply->abort();
        return;
    }
    auto dropped = std::make_shared<qint64>(0);
    const auto drop = [reply, dropped] {
        *dropped += reply->skip(reply->bytesAvailable());
        if (*dropped > kMostDropped)
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drop);
    drop();
}

std::optional<int> statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

} // namespace network

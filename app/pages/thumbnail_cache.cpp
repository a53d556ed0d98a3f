#include "thumbnail_cache.h"

#include "network.h"

#include <QImage>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

constexpr int kMaxRememberedFailures = 4096;

qint64 costOf(const QPixmap& pixmap) {
    return qint64(pixmap.width()) * pixmap.height() * qMax(1, pixmap.depth() / 8);
}

} // namespace

ThumbnailCache::ThumbnailCache(QObject* parent, qint64 maxBytes)
    : QObject(parent) {
    m_pictures.setMaxCost(maxBytes);
}

ThumbnailCache::~ThumbnailCache() {
    for (QNetworkReply* reply : std::as_const(m_inFlight)) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

ThumbnailCache::State ThumbnailCache::request(const QString& address, QPixmap* picture) {
    if (const QPixmap* cached = m_pictures.object(address)) {
        *picture = *cached;
        return State::Ready;
    }
    if (m_failed.contains(address))
        return State::Failed;
    if (m_inFlight.contains(address))
        return State::Loading;

    QNetworkReply* reply = network::getRemote(address);
    if (!reply) {
        rememberFailure(address);
        return State::Failed;
    }
    ++m_loadsStarted;
    m_inFlight.insert(address, reply);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, address] { finish(reply, address); });
    return State::Loading;
}

void ThumbnailCache::finish(QNetworkReply* reply, const QString& address) {
    reply->deleteLater();
    m_inFlight.remove(address);

    QImage image;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status == 200)
        image.loadFromData(reply->readAll());
    if (image.isNull()) {
        rememberFailure(address);
    } else {
        auto* pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
        const qint64 cost = costOf(*pixmap);
        if (!m_pictures.insert(address, pixmap, cost))
            rememberFailure(address); // larger than the whole cache: not worth showing
    }
    emit changed(address);
}

void ThumbnailCache::rememberFailure(const QString& address) {
    if (m_failed.size() >= kMaxRememberedFailures)
        m_failed.clear();
    m_failed.insert(address);
}

#include "thumbnail_cache.h"

#include "in_pool.h"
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
    m_cardPictures.setMaxCost(maxBytes / 2);
}

ThumbnailCache::~ThumbnailCache() {
    for (QNetworkReply* reply : std::as_const(m_inFlight)) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

QPixmap ThumbnailCache::cardPicture(const QString& address, const CardPictureShape& shape) {
    m_cardShape = shape;
    if (const CardReady* ready = m_cardPictures.object(address); ready && ready->shape == shape)
        return ready->picture;
    const QPixmap* original = m_pictures.object(address);
    if (!original)
        return {};
    auto* ready =
        new CardReady{QPixmap::fromImage(::cardPicture(original->toImage(), shape)), shape};
    QPixmap picture = ready->picture;
    m_cardPictures.insert(address, ready, costOf(picture));
    return picture;
}

ThumbnailCache::State ThumbnailCache::request(const QString& address, QPixmap* picture) {
    if (const QPixmap* cached = m_pictures.object(address)) {
        *picture = *cached;
        return State::Ready;
    }
    if (m_failed.contains(address))
        return State::Failed;
    if (m_inFlight.contains(address) || m_decoding.contains(address) || m_asked.contains(address))
        return State::Loading;
    if (m_waiting.removeOne(address)) {
        m_waiting.append(address); // asked for again: it is in view now
        return State::Loading;
    }
    if (!network::isRemote(address)) {
        rememberFailure(address);
        return State::Failed;
    }
    // Started after this pass of the event loop: asked for while a frame is painted, the load
    // would start the network (its libraries' code, its first request) inside that frame.
    if (m_asked.isEmpty())
        QMetaObject::invokeMethod(this, &ThumbnailCache::startAsked, Qt::QueuedConnection);
    m_asked.append(address);
    return State::Loading;
}

void ThumbnailCache::setWanted(const QObject* viewer, const QSet<QString>& addresses) {
    const QSet<QString> before = m_wanted.value(viewer);
    if (addresses.isEmpty())
        m_wanted.remove(viewer);
    else
        m_wanted.insert(viewer, addresses);
    for (const QString& address : before) {
        bool wanted = false;
        for (const QSet<QString>& set : std::as_const(m_wanted))
            wanted = wanted || set.contains(address);
        if (!wanted)
            drop(address);
    }
    startWaiting();
}

void ThumbnailCache::start(const QString& address) {
    QNetworkReply* reply = network::getRemote(address);
    if (!reply) {
        rememberFailure(address);
        return;
    }
    ++m_loadsStarted;
    m_inFlight.insert(address, reply);
    // A picture larger than any thumbnail is refused as soon as its size is known.
    const auto refuseLarge = [this, reply, address](qint64 size) {
        if (size > kMaxPictureBytes && m_inFlight.value(address) == reply) {
            reply->disconnect(this);
            m_inFlight.remove(address);
            network::letGo(reply);
            rememberFailure(address);
            emit changed(address);
            startWaiting();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, refuseLarge] {
        refuseLarge(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [refuseLarge](qint64 received, qint64) { refuseLarge(received); });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, address] { finish(reply, address); });
}

void ThumbnailCache::startAsked() {
    // In the order asked while there is room; the rest wait, the one asked for last at the back.
    for (const QString& address : std::exchange(m_asked, {})) {
        if (m_inFlight.size() >= kMaxLoads) {
            m_waiting.append(address);
            continue;
        }
        start(address);
        if (m_failed.contains(address))
            emit changed(address);
    }
}

void ThumbnailCache::startWaiting() {
    while (m_inFlight.size() < kMaxLoads && !m_waiting.isEmpty()) {
        const QString address = m_waiting.takeLast();
        start(address);
        if (m_failed.contains(address))
            emit changed(address);
    }
}

void ThumbnailCache::finish(QNetworkReply* reply, const QString& address) {
    reply->deleteLater();
    m_inFlight.remove(address);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status == 200 &&
        reply->bytesAvailable() <= kMaxPictureBytes) {
        decode(address, reply->readAll());
    } else {
        rememberFailure(address);
        emit changed(address);
    }
    startWaiting();
}

void ThumbnailCache::decode(const QString& address, const QByteArray& bytes) {
    // Qt loads its image-format plugins at the first picture read: that is made here, on the
    // GUI thread, once, rather than by several pool threads at once (under Wine two threads'
    // first reads crashed now and then). No picture is asked for before the first frame, so
    // start-up does not pay for it.
    static const bool formatsLoaded = [] {
        (void)QImage::fromData(QByteArrayLiteral("no picture"));
        return true;
    }();
    (void)formatsLoaded;
    // The picture comes back through the event loop, to the cache if it is still there.
    m_decoding.insert(address);
    struct Decoded {
        QImage image;
        QImage card;
    };
    inPool(
        this,
        [bytes, shape = m_cardShape] {
            QImage image = QImage::fromData(bytes);
            QImage card =
                shape.isValid() && !image.isNull() ? ::cardPicture(image, shape) : QImage();
            return Decoded{std::move(image), std::move(card)};
        },
        [this, address, shape = m_cardShape](Decoded decoded) {
            m_decoding.remove(address);
            store(address, std::move(decoded.image), std::move(decoded.card), shape);
        });
}

void ThumbnailCache::store(const QString& address, QImage image, QImage card,
                           const CardPictureShape& shape) {
    if (image.isNull()) {
        rememberFailure(address);
    } else {
        if (!card.isNull()) {
            auto* ready = new CardReady{QPixmap::fromImage(std::move(card)), shape};
            m_cardPictures.insert(address, ready, costOf(ready->picture));
        }
        auto* pixmap = new QPixmap(QPixmap::fromImage(std::move(image))); // no copy
        const qint64 cost = costOf(*pixmap);
        if (!m_pictures.insert(address, pixmap, cost))
            rememberFailure(address); // larger than the whole cache: not worth showing
    }
    emit changed(address);
}

void ThumbnailCache::drop(const QString& address) {
    const bool waited = m_waiting.removeOne(address) || m_asked.removeOne(address);
    QNetworkReply* reply = m_inFlight.take(address);
    if (reply) {
        reply->disconnect(this);
        network::letGo(reply);
    }
    // Whoever still shows it asks again, and the load starts anew.
    if (waited || reply)
        emit changed(address);
}

void ThumbnailCache::rememberFailure(const QString& address) {
    if (m_failed.size() >= kMaxRememberedFailures)
        m_failed.clear();
    m_failed.insert(address);
}

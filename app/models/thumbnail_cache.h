#pragma once

#include "card_picture.h"

#include <QCache>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

class QImage;
class QNetworkReply;

// The pictures of the cards, shared by every card list. A picture is fetched once: the loads
// in flight are remembered so that two cards of the same address start one request, loaded
// pictures stay in a cache bounded in bytes, and a failed address is not tried again on every
// paint. Loads are bounded too: a few at a time, the pictures asked for last (the rows painted
// last, that is in view) first, none larger than kMaxPictureBytes, and those that no list wants
// any more (rows scrolled far away) dropped. A picture is decoded in Qt's thread pool, away from
// the painting, and made ready for the cards there too when they have said what their picture
// area looks like; its cards are told when it is ready. A load asked for while a frame is
// painted starts once the frame is done: the first frame never waits for the network's start.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    enum class State { Loading, Ready, Failed };

    explicit ThumbnailCache(QObject* parent = nullptr, qint64 maxBytes = 64LL * 1024 * 1024);
    ~ThumbnailCache() override;

    // The picture when it is at hand; otherwise queues its load (unless one is under way) and
    // says Loading, or says Failed for an address that could not be loaded.
    State request(const QString& address, QPixmap* picture);

    // The addresses a viewer (a card list) may still show soon. A load that a viewer wanted
    // before and no viewer wants now is dropped, waiting or under way; it is loaded again when
    // it is asked for again. An empty set, when the viewer goes.
    void setWanted(const QObject* viewer, const QSet<QString>& addresses);

    // The picture of the address made ready for a card of that shape: the one made in the pool
    // with its decoding, or made now when the shape has changed since (a resized window); null
    // unless request() says Ready. Pictures decoded from now on are made ready for this shape.
    QPixmap cardPicture(const QString& address, const CardPictureShape& shape);

    int loadsStarted() const { return m_loadsStarted; }
    // Whether the picture of the address is at hand (no load is started).
    bool has(const QString& address) const { return m_pictures.contains(address); }

    static constexpr int kMaxLoads = 6;
    static constexpr qint64 kMaxPictureBytes = 8LL * 1024 * 1024;

signals:
    // A load ended, with a picture or without: the cards of this address need a repaint.
    void changed(const QString& address);

private:
    void start(const QString& address);
    void startAsked();
    void startWaiting();
    void finish(QNetworkReply* reply, const QString& address);
    void decode(const QString& address, const QByteArray& bytes);
    void store(const QString& address, QImage image, QImage card, const CardPictureShape& shape);
    void drop(const QString& address);
    void rememberFailure(const QString& address);

    QCache<QString, QPixmap> m_pictures;
    struct CardReady {
        QPixmap picture;
        CardPictureShape shape;
    };
    QCache<QString, CardReady> m_cardPictures;
    CardPictureShape m_cardShape;
    QSet<QString> m_failed;
    QHash<QString, QNetworkReply*> m_inFlight;
    QSet<QString> m_decoding;
    QList<QString> m_asked;   // since the last pass of the event loop, in the order asked
    QList<QString> m_waiting; // the one asked for last at the back
    QHash<const QObject*, QSet<QString>> m_wanted;
    int m_loadsStarted = 0;
};

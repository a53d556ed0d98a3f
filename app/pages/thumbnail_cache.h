#pragma once

#include <QCache>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

class QNetworkReply;

// The pictures of the cards, shared by every card list. A picture is fetched once: the loads
// in flight are remembered so that two cards of the same address start one request, loaded
// pictures stay in a cache bounded in bytes, and a failed address is not tried again on every
// paint.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    enum class State { Loading, Ready, Failed };

    explicit ThumbnailCache(QObject* parent = nullptr, qint64 maxBytes = 64LL * 1024 * 1024);
    ~ThumbnailCache() override;

    // The picture when it is at hand; otherwise starts its load (unless one is under way) and
    // says Loading, or says Failed for an address that could not be loaded.
    State request(const QString& address, QPixmap* picture);

    int loadsStarted() const { return m_loadsStarted; }

signals:
    // A load ended, with a picture or without: the cards of this address need a repaint.
    void changed(const QString& address);

private:
    void finish(QNetworkReply* reply, const QString& address);
    void rememberFailure(const QString& address);

    QCache<QString, QPixmap> m_pictures;
    QSet<QString> m_failed;
    QHash<QString, QNetworkReply*> m_inFlight;
    int m_loadsStarted = 0;
};

#pragma once

#include <QCache>
#include <QList>
#include <QStaticText>
#include <QStyledItemDelegate>

class ThumbnailCache;

// Paints one card: the picture (200 high, top corners rounded), the title in bold and the short
// description, white on dark grey. A row whose entry cannot be shown gets a placeholder card.
// The picture is asked of the cache only when the row is painted.
//
// A card is painted again and again while the list scrolls, so what takes time is done once and
// kept: a text's lines as laid out for a width here, and the picture scaled, cropped and rounded
// to the card's picture area by the picture cache.
class VideoCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VideoCardDelegate(ThumbnailCache* thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kMargin = 8;
    static constexpr int kPictureHeight = 200;
    static constexpr int kRadius = 8;
    static constexpr int kTitleLines = 2;
    static constexpr int kDescriptionLines = 3;

    static QFont titleFont(const QFont& base);

private:
    // A text laid out in at most a few lines of one width, the last one elided.
    struct Lines {
        QList<QStaticText> lines;
        int lineSpacing = 0;
    };
    Lines linesOf(const QString& text, const QFont& font, int width, int maxLines) const;

    ThumbnailCache* m_thumbnails;
    mutable QCache<QString, Lines> m_lines;
};

#pragma once

#include <QStyledItemDelegate>

class ThumbnailCache;

// Paints one card: the picture (200 high, top corners rounded), the title in bold and the short
// description, white on dark grey. A row whose entry cannot be shown gets a placeholder card.
// The picture is asked of the cache only when the row is painted.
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
    ThumbnailCache* m_thumbnails;
};

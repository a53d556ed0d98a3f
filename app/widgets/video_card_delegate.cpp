#include "video_card_delegate.h"

#include "theme.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

// Lays the text out in at most maxLines lines of the rectangle's width, eliding the last one.
// Returns the height used.
int drawLines(QPainter* painter, const QRect& rect, const QFont& font, const QString& whole,
              int maxLines) {
    // A few lines never show more than this; laying out a huge text on every paint would stall.
    const QString text = whole.left(2000);
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    int y = rect.top();
    for (int n = 0; n < maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        const bool last = n == maxLines - 1;
        if (last && line.textStart() + line.textLength() < text.size()) {
            const QString rest = text.mid(line.textStart());
            painter->setFont(font);
            painter->drawText(QPoint(rect.left(), y + metrics.ascent()),
                              metrics.elidedText(rest.simplified(), Qt::ElideRight, rect.width()));
            y += metrics.lineSpacing();
            break;
        }
        line.setPosition(QPointF(0, 0));
        line.draw(painter, QPointF(rect.left(), y));
        y += metrics.lineSpacing();
    }
    layout.endLayout();
    return y - rect.top();
}

QPainterPath topRoundedRect(const QRectF& r, qreal radius) {
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

// Fills the area with the picture, cropping what overflows rather than distorting it.
void drawCovering(QPainter* painter, const QRect& area, const QPixmap& picture) {
    const QSizeF source = picture.deviceIndependentSize();
    const qreal scale = qMax(area.width() / source.width(), area.height() / source.height());
    const QSizeF shown(area.width() / scale, area.height() / scale);
    const QRectF sourceRect(
        QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2) *
            picture.devicePixelRatio(),
        shown * picture.devicePixelRatio());
    painter->drawPixmap(QRectF(area), picture, sourceRect);
}

} // namespace

VideoCardDelegate::VideoCardDelegate(ThumbnailCache* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_thumbnails(thumbnails) {}

QFont VideoCardDelegate::titleFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(18);
    font.setWeight(QFont::Bold);
    return font;
}

QSize VideoCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int title = QFontMetrics(titleFont(option.font)).lineSpacing() * kTitleLines;
    const int description = QFontMetrics(option.font).lineSpacing() * kDescriptionLines;
    const int height =
        kMargin + kPictureHeight + kMargin + title + kMargin + description + kMargin + kMargin;
    return {option.rect.width() > 0 ? option.rect.width() : 320, height};
}

void VideoCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    const QRect card = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const QVariant value = index.data(VideoListModel::CardRole);
    const bool hovered = option.state & QStyle::State_MouseOver;

    if (!value.isValid()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme::brokenEntry);
        painter->drawRoundedRect(card, kRadius, kRadius);
        painter->setPen(theme::text);
        painter->setFont(option.font);
        painter->drawText(card, Qt::AlignCenter | Qt::TextWordWrap,
                          QStringLiteral("Запись не может быть показана"));
    } else {
        const auto entry = value.value<VideoCard>();
        painter->setPen(Qt::NoPen);
        painter->setBrush(hovered ? theme::card.lighter(115) : theme::card);
        painter->drawRoundedRect(card, kRadius, kRadius);

        const QRect picture(card.left(), card.top(), card.width(), kPictureHeight);
        QPixmap pixmap;
        const auto state = m_thumbnails->request(entry.thumb, &pixmap);
        painter->save();
        painter->setClipPath(topRoundedRect(picture, kRadius));
        if (state == ThumbnailCache::State::Ready) {
            drawCovering(painter, picture, pixmap);
        } else {
            painter->fillRect(picture, state == ThumbnailCache::State::Failed
                                           ? theme::pictureFailed
                                           : theme::pictureLoading);
            if (state == ThumbnailCache::State::Failed) {
                painter->setPen(theme::text);
                painter->setFont(option.font);
                painter->drawText(picture, Qt::AlignCenter | Qt::TextWordWrap,
                                  QStringLiteral("Ошибка загрузки изображения"));
            }
        }
        painter->restore();

        painter->setPen(theme::text);
        const QFont bold = titleFont(option.font);
        const int titleHeight = QFontMetrics(bold).lineSpacing() * kTitleLines;
        const QRect titleRect(card.left() + kMargin, picture.bottom() + 1 + kMargin,
                              card.width() - 2 * kMargin, titleHeight);
        const int titleUsed = drawLines(painter, titleRect, bold, entry.title, kTitleLines);
        // The description follows the title's last line; spare room stays at the card's foot.
        const QRect descriptionRect(card.left() + kMargin, titleRect.top() + titleUsed + kMargin,
                                    card.width() - 2 * kMargin,
                                    QFontMetrics(option.font).lineSpacing() * kDescriptionLines);
        drawLines(painter, descriptionRect, option.font, entry.simpleData, kDescriptionLines);
    }

    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
        painter->setPen(QPen(theme::accent, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
    painter->restore();
}

#include "video_card_delegate.h"

#include "theme.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

// Enough for every card of a few screenfuls, at a few widths.
constexpr int kKeptTexts = 1024;

// One line of a card: breaks and tabs inside it are shown as spaces.
QStaticText staticLine(QString text, const QFont& font) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    QStaticText line(text);
    line.setTextFormat(Qt::PlainText);
    line.setPerformanceHint(QStaticText::AggressiveCaching);
    line.prepare(QTransform(), font);
    return line;
}

// Draws the lines from the top of the rectangle down; returns the height used.
int drawLines(QPainter* painter, const QPoint& topLeft, const QFont& font,
              const QList<QStaticText>& lines, int lineSpacing) {
    painter->setFont(font);
    int y = topLeft.y();
    for (const QStaticText& line : lines) {
        painter->drawStaticText(QPoint(topLeft.x(), y), line);
        y += lineSpacing;
    }
    return y - topLeft.y();
}

} // namespace

VideoCardDelegate::VideoCardDelegate(ThumbnailCache* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_thumbnails(thumbnails)
    , m_lines(kKeptTexts) {}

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

VideoCardDelegate::Lines VideoCardDelegate::linesOf(const QString& whole, const QFont& font,
                                                    int width, int maxLines) const {
    const QString key = font.key() + QLatin1Char('|') + QString::number(width) + QLatin1Char('|') +
                        QString::number(maxLines) + QLatin1Char('|') + whole;
    if (const Lines* kept = m_lines.object(key))
        return *kept;

    // A few lines never show more than this; laying out a huge text would stall.
    const QString text = whole.left(2000);
    const QFontMetrics metrics(font);
    auto* laidOut = new Lines;
    laidOut->lineSpacing = metrics.lineSpacing();
    QTextLayout layout(text, font);
    // A word wider than the card (a title of letters without a space) breaks where it must
    // rather than running past the card's edge.
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    for (int n = 0; n < maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const bool last = n == maxLines - 1;
        if (last && line.textStart() + line.textLength() < text.size()) {
            const QString rest = text.mid(line.textStart()).simplified();
            laidOut->lines.append(
                staticLine(metrics.elidedText(rest, Qt::ElideRight, width), font));
            break;
        }
        laidOut->lines.append(staticLine(text.mid(line.textStart(), line.textLength()), font));
    }
    layout.endLayout();
    Lines lines = *laidOut; // shares the list; the cache may drop its copy at any time
    m_lines.insert(key, laidOut);
    return lines;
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
        if (state == ThumbnailCache::State::Ready) {
            const CardPictureShape shape{picture.size(), painter->device()->devicePixelRatioF(),
                                         kRadius, theme::screenShown};
            painter->drawPixmap(picture.topLeft(), m_thumbnails->cardPicture(entry.thumb, shape));
        } else {
            painter->save();
            painter->setClipPath(topRoundedRect(picture, kRadius));
            painter->fillRect(picture, state == ThumbnailCache::State::Failed
                                           ? theme::pictureFailed
                                           : theme::pictureLoading);
            if (state == ThumbnailCache::State::Failed) {
                painter->setPen(theme::text);
                painter->setFont(option.font);
                painter->drawText(picture, Qt::AlignCenter | Qt::TextWordWrap,
                                  QStringLiteral("Ошибка загрузки изображения"));
            }
            painter->restore();
        }

        painter->setPen(theme::text);
        const QFont bold = titleFont(option.font);
        const int textWidth = card.width() - 2 * kMargin;
        const QPoint titleAt(card.left() + kMargin, picture.bottom() + 1 + kMargin);
        const Lines title = linesOf(entry.title, bold, textWidth, kTitleLines);
        const int titleUsed = drawLines(painter, titleAt, bold, title.lines, title.lineSpacing);
        // The description follows the title's last line; spare room stays at the card's foot.
        const Lines description =
            linesOf(entry.simpleData, option.font, textWidth, kDescriptionLines);
        drawLines(painter, titleAt + QPoint(0, titleUsed + kMargin), option.font, description.lines,
                  description.lineSpacing);
    }

    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
        painter->setPen(QPen(theme::accent, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
    painter->restore();
}

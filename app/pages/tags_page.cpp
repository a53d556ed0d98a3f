#include "tags_page.h"

#include "icons.h"
#include "navigator.h"
#include "page_frame.h"
#include "theme.h"

#include <QScrollArea>

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

const TagsPage::Tag TagsPage::kTags[12] = {
    {"Cars", "Автомобили", "car"},
    {"Aviation", "Авиация", "airplane"},
    {"Business", "Бизнес", "businessman"},
    {"Cooking", "Готовка", "food"},
    {"Animals", "Животные", "puppy"},
    {"History", "История", "history"},
    {"Space", "Космос", "space"},
    {"Music", "Музыка", "music"},
    {"Programming", "Программирование", "programming"},
    {"Sport", "Спорт", "sports"},
    {"Physics", "Физика", "physics"},
    {"Chemistry", "Химия", "chemistry"},
};

namespace {

const QColor kRingColour(0xFF, 0x98, 0x00); // orange
constexpr int kSpacing = 8;
constexpr int kSideMargin = 12;

} // namespace

TagTile::TagTile(const QString& icon, const QString& label, const QString& key, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_key(key) {
    setText(label);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setMinimumSize(kSize);
}

void TagTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - kCircle) / 2.0, 6, kCircle, kCircle);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x42, 0x42, 0x42));
    painter.drawEllipse(circle);
    QPainterPath clip;
    clip.addEllipse(circle);
    painter.save();
    painter.setClipPath(clip);
    if (m_picture.isNull() || m_picture.devicePixelRatio() != devicePixelRatioF())
        m_picture = iconPixmap(m_icon, QSize(kCircle, kCircle), devicePixelRatioF());
    painter.drawPixmap(circle.topLeft(), m_picture);
    painter.restore();
    if (isChecked()) {
        painter.setPen(QPen(kRingColour, kRing));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(kRing / 2.0, kRing / 2.0, -kRing / 2.0, -kRing / 2.0));
    }
    if (hasFocus()) {
        painter.setPen(QPen(QColor(255, 255, 255, 160), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

    painter.setPen(theme::text);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRectF(0, circle.bottom() + 6, width(), height() - circle.bottom() - 6),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
}

TagsPage::TagsPage(Navigator* navigator, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(kSideMargin, 16, kSideMargin, 16);
    inner->setSpacing(4);
    for (const QString& line : {QStringLiteral("Самые популярные теги"),
                                QStringLiteral("Просто выберите что понравится вам!")}) {
        auto* label = new QLabel(line, content);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 18px; }"));
        inner->addWidget(label);
    }
    inner->addSpacing(20);
    m_column = inner;
    for (const Tag& tag : kTags) {
        auto* tile = new TagTile(QString::fromLatin1(tag.icon), QString::fromUtf8(tag.label),
                                 QString::fromLatin1(tag.key), content);
        connect(tile, &TagTile::clicked, this, [this, tile] { _toggle(tile->key()); });
        pressOnEnter(tile);
        tile->installEventFilter(this);
        m_tiles.append(tile);
    }
    inner->addStretch(1);
    _layTiles(kMaxColumns);
    QScrollArea* scroll = makeScrollArea(content, body);
    m_viewport = scroll->viewport();
    m_viewport->installEventFilter(this); // its width decides how many columns fit
    column->addWidget(scroll, 1);

    auto* footer = new QWidget;
    auto* row = new QVBoxLayout(footer);
    row->setContentsMargins(0, 6, 0, 10);
    m_confirm = makeActionButton(QStringLiteral("Подтвердить"), footer);
    m_confirm->setEnabled(false);
    row->addWidget(m_confirm, 0, Qt::AlignHCenter);
    connect(m_confirm, &QPushButton::clicked, this, &TagsPage::_saveSelectedTags);

    m_frame =
        PageFrame::around(this, PageFrame::TopButton::Back, PageFrame::Current::None, body, footer);
    navigator->attach(m_frame, /*ownSearch=*/false);
}

bool TagsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_viewport && event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        const int fit = (width - 2 * kSideMargin + kSpacing) / (TagTile::kSize.width() + kSpacing);
        _layTiles(std::clamp(fit, 1, kMaxColumns));
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // The arrow keys move through the grid by rows and columns, and stop at its edges.
    const int from = int(m_tiles.indexOf(static_cast<TagTile*>(watched)));
    int to; // set by every case that does not return
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Left:
        to = from % m_columns > 0 ? from - 1 : from;
        break;
    case Qt::Key_Right:
        to = from % m_columns < m_columns - 1 && from + 1 < m_tiles.size() ? from + 1 : from;
        break;
    case Qt::Key_Up:
        to = from - m_columns >= 0 ? from - m_columns : from;
        break;
    case Qt::Key_Down:
        to = from + m_columns < m_tiles.size() ? from + m_columns : from;
        break;
    default:
        return QWidget::eventFilter(watched, event);
    }
    if (from >= 0 && to != from)
        m_tiles[to]->setFocus(Qt::TabFocusReason);
    return true;
}

void TagsPage::_layTiles(int columns) {
    if (columns == m_columns)
        return;
    m_columns = columns;
    // A grid of its own for each number of columns: a QGridLayout keeps the rows and columns it
    // once had, and with them the size they took.
    const int at = m_grid ? m_column->indexOf(m_grid) : m_column->count() - 1; // above the stretch
    delete m_grid; // the tiles stay: they belong to the content, not the layout
    m_grid = new QGridLayout;
    m_grid->setSpacing(kSpacing);
    for (int n = 0; n < int(m_tiles.size()); ++n)
        m_grid->addWidget(m_tiles[n], n / columns, n % columns, Qt::AlignHCenter);
    m_column->insertLayout(at, m_grid);
}

void TagsPage::_toggle(const QString& key) {
    if (!m_selectedTags.removeOne(key))
        m_selectedTags.append(key);
    for (TagTile* tile : std::as_const(m_tiles))
        tile->setChecked(m_selectedTags.contains(tile->key()));
    m_confirm->setEnabled(!m_selectedTags.isEmpty());
}

void TagsPage::_saveSelectedTags() {
    if (m_selectedTags.isEmpty())
        return;
    m_navigator->searchThenOpenMain(m_selectedTags.join(QLatin1Char(' ')));
}

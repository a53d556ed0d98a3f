#include "page_frame.h"

#include "icons.h"
#include "message_area.h"
#include "theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kTopBarHeight = 56;
constexpr int kSearchWidth = 250;
constexpr int kSearchInset = 10;
constexpr QSize kBottomButtonSize(100, 50);
constexpr QSize kBottomIconSize(28, 28);

QString colorName(const QColor& c) {
    return c.name(QColor::HexRgb);
}

} // namespace

PageFrame::PageFrame(TopButton topButton, Current current, QWidget* body, QWidget* parent,
                     QWidget* footer)
    : QWidget(parent)
    , m_current(current)
    , m_topButtonKind(topButton) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeTopBar(topButton));
    body->setParent(this);
    layout->addWidget(body, 1);
    if (footer) {
        footer->setParent(this);
        layout->addWidget(footer);
    }
    layout->addWidget(makeBottomBar());

    if (topButton == TopButton::Back) {
        // Escape does what "Назад" does; only the frame on display listens.
        auto* back = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(back, &QShortcut::activated, this, &PageFrame::topButtonPressed);
    }
}

PageFrame* PageFrame::around(QWidget* screen, TopButton topButton, Current current, QWidget* body,
                             QWidget* footer) {
    auto* frame = new PageFrame(topButton, current, body, screen, footer);
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    return frame;
}

void PageFrame::holdMessages(MessageArea* messages) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (messages->parentWidget() == this)
        return;
    column->insertWidget(2, messages);         // right under the body
    messages->setVisible(messages->showing()); // a new parent hides it
}

QWidget* PageFrame::makeTopBar(TopButton topButton) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(kTopBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The logo takes the bar's leading slot, a square as wide as the bar is high.
    auto* logo = new QLabel(bar);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(kTopBarHeight, kTopBarHeight);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(iconPixmap(QStringLiteral("logo"), QSize(36, 36), devicePixelRatioF()));
    logo->setAccessibleName(QStringLiteral("Медиатека"));
    row->addWidget(logo);
    row->addStretch(1);

    auto* searchBox = new QWidget(bar);
    searchBox->setFixedWidth(kSearchWidth);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(kSearchInset, 0, kSearchInset, 0);
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Поиск"));
    m_search->setAccessibleName(QStringLiteral("Поиск"));
    m_search->setFixedHeight(40);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none;"
                                           " border-radius: 20px; padding: 0 12px; }")
                                .arg(colorName(theme::searchFill), colorName(theme::text)));
    QPalette palette = m_search->palette();
    palette.setColor(QPalette::PlaceholderText, theme::placeholder);
    m_search->setPalette(palette);
    // The magnifier is a decoration: it is not connected to anything.
    auto* magnifier =
        m_search->addAction(icon(QStringLiteral("search"), QSize(20, 20), theme::placeholder),
                            QLineEdit::TrailingPosition);
    magnifier->setEnabled(false);
    for (QToolButton* decoration : m_search->findChildren<QToolButton*>())
        decoration->setAccessibleName(QStringLiteral("Значок поиска"));
    connect(m_search, &QLineEdit::returnPressed, this,
            [this] { emit searchSubmitted(m_search->text()); });
    searchRow->addWidget(m_search);
    row->addWidget(searchBox);

    m_topButton = makeActionButton(
        topButton == TopButton::Tags ? QStringLiteral("Теги") : QStringLiteral("Назад"), bar);
    m_topButton->setObjectName(QStringLiteral("topButton"));
    connect(m_topButton, &QPushButton::clicked, this, &PageFrame::topButtonPressed);
    row->addWidget(m_topButton);
    row->addSpacing(10);
    return bar;
}

QToolButton* PageFrame::makeBottomButton(const QString& iconName, const QString& name,
                                         bool highlighted) {
    auto* button = new QToolButton(this);
    button->setFixedSize(kBottomButtonSize);
    button->setIconSize(kBottomIconSize);
    button->setIcon(
        icon(iconName, kBottomIconSize, highlighted ? theme::accent : theme::inactiveIcon));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setProperty("highlighted", highlighted);
    pressOnEnter(button);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; }"
                       "QToolButton:focus { border: 1px solid %1; border-radius: 8px; }")
            .arg(colorName(theme::inactiveIcon)));
    return button;
}

QWidget* PageFrame::makeBottomBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setFixedHeight(kBottomBarHeight);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, theme::bottomBar);
    bar->setPalette(palette);

    m_home = makeBottomButton(QStringLiteral("home"), QStringLiteral("Главная"),
                              m_current == Current::Home);
    m_history = makeBottomButton(QStringLiteral("history_nav"), QStringLiteral("История"),
                                 m_current == Current::History);
    connect(m_home, &QToolButton::clicked, this, [this] {
        if (m_current != Current::Home)
            emit homePressed();
    });
    connect(m_history, &QToolButton::clicked, this, [this] {
        if (m_current != Current::History)
            emit historyPressed();
    });

    // Equal space around each button: half a share at the ends, a whole share between them.
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 4, 0, 4);
    row->addStretch(1);
    row->addWidget(m_home);
    row->addStretch(2);
    row->addWidget(m_history);
    row->addStretch(1);
    return bar;
}

void PageFrame::paintEvent(QPaintEvent* event) {
    // The screen's translucent background over black, in one fill of what needs painting.
    QPainter painter(this);
    painter.fillRect(event->rect(), theme::screenShown);
}

#include "my_app.h"

#include "main_page.h"
#include "message_area.h"
#include "navigator.h"
#include "page_frame.h"
#include "thumbnail_cache.h"

#include <QEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

MyWidget::MyWidget(Navigator* navigator, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MainPage(navigator, this));
}

MyApp::MyApp(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedWidget(this))
    , m_thumbnails(new ThumbnailCache(this))
    , m_navigator(new Navigator(m_stack, m_thumbnails, this))
    , m_messages(new MessageArea(this)) {
    setWindowTitle(QString());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_navigator->push(new MyWidget(m_navigator));

    m_messages->installEventFilter(this);
    m_messages->raise();
}

void MyApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeMessages();
}

bool MyApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_messages && event->type() == QEvent::Show)
        placeMessages();
    return QWidget::eventFilter(watched, event);
}

void MyApp::placeMessages() {
    // Floats just above the screens' bottom bar, so Home and History stay in reach.
    constexpr int kSide = 8;
    const int width = this->width() - 2 * kSide;
    const int height = m_messages->heightForWidth(width);
    m_messages->setGeometry(kSide, this->height() - PageFrame::kBottomBarHeight - kSide - height,
                            width, height);
}

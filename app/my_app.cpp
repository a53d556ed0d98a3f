#include "my_app.h"

#include "main_page.h"
#include "message_area.h"
#include "navigator.h"
#include "page_frame.h"
#include "services.h"
#include "thumbnail_cache.h"

#include <QStackedWidget>
#include <QVBoxLayout>

MyWidget::MyWidget(Navigator* navigator, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MainPage(navigator, this));
}

MyApp::MyApp(Services& services, QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedWidget(this))
    , m_thumbnails(new ThumbnailCache(this))
    , m_navigator(new Navigator(services, m_stack, m_thumbnails, this))
    , m_messages(new MessageArea(services.durations.messageMs, this)) {
    setWindowTitle(QString());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    // Before a screen is taken off the stack it is no longer current: the messages move on
    // to the screen beneath before the other one goes.
    connect(m_stack, &QStackedWidget::currentChanged, this, &MyApp::placeMessages);
    m_navigator->push(new MyWidget(m_navigator));
    placeMessages();
}

void MyApp::placeMessages() {
    QWidget* screen = m_stack->currentWidget();
    auto* frame = qobject_cast<PageFrame*>(screen);
    if (!frame && screen)
        frame = screen->findChild<PageFrame*>();
    if (frame)
        frame->holdMessages(m_messages);
}

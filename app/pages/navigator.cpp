#include "navigator.h"

#include "get_data.h"
#include "main_page.h"
#include "page_frame.h"

#include <QStackedWidget>

Navigator::Navigator(QStackedWidget* stack, ThumbnailCache* thumbnails, QObject* parent)
    : QObject(parent)
    , m_stack(stack)
    , m_thumbnails(thumbnails) {}

void Navigator::push(QWidget* screen) {
    m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
}

void Navigator::back() {
    if (m_stack->count() <= 1)
        return;
    QWidget* screen = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(screen);
    m_stack->setCurrentIndex(m_stack->count() - 1);
    screen->deleteLater();
}

int Navigator::depth() const {
    return m_stack->count();
}

QWidget* Navigator::top() const {
    return m_stack->currentWidget();
}

void Navigator::openMain() {
    push(new MainPage(this));
}

void Navigator::searchThenOpenMain(const QString& text) {
    searchVideo(text);
    openMain();
}

void Navigator::attach(PageFrame* frame, bool ownSearch) {
    connect(frame, &PageFrame::homePressed, this, &Navigator::openMain);
    if (!ownSearch)
        connect(frame, &PageFrame::searchSubmitted, this, &Navigator::searchThenOpenMain);
}

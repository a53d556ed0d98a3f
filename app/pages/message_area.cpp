#include "message_area.h"

void showSnackBar(QWidget* screen, const QString& text) {
    if (!screen)
        return;
    if (auto* area = screen->window()->findChild<MessageArea*>())
        area->post(text);
}

MessageArea::MessageArea(QWidget* parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("messageArea"));
    setWordWrap(true);
    setMargin(14);
    setStyleSheet(QStringLiteral(
        "QLabel { background: #323232; color: white; border-radius: 6px; font-size: 14px; }"));
    setAccessibleName(QStringLiteral("Сообщение"));
    hide();
    m_timer.setSingleShot(true);
    m_timer.setInterval(kShowMs);
    connect(&m_timer, &QTimer::timeout, this, &MessageArea::showNext);
}

void MessageArea::post(const QString& text) {
    m_waiting.enqueue(text);
    emit posted(text);
    if (!m_timer.isActive())
        showNext();
}

void MessageArea::showNext() {
    if (m_waiting.isEmpty()) {
        hide();
        return;
    }
    setText(m_waiting.dequeue());
    show();
    raise();
    m_timer.start();
}

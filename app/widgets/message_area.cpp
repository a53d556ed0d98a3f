#include "message_area.h"

#include <algorithm>

MessageArea* messageAreaOf(QWidget* screen) {
    return screen ? screen->window()->findChild<MessageArea*>() : nullptr;
}

void showSnackBar(QWidget* screen, const QString& text) {
    if (MessageArea* area = messageAreaOf(screen))
        area->post(text);
}

MessageArea::MessageArea(int showMs, QWidget* parent)
    : QLabel(parent)
    , m_showMs(showMs) {
    setObjectName(QStringLiteral("messageArea"));
    setWordWrap(true);
    // The margin is outside the rounded background: the message sits inset in its own place.
    setStyleSheet(
        QStringLiteral("QLabel { margin: 6px 8px; padding: 12px 14px; background: #323232;"
                       " color: white; border-radius: 6px; font-size: 14px; }"));
    setAccessibleName(QStringLiteral("Сообщение"));
    hide();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MessageArea::showNext);
}

void MessageArea::post(const QString& text, int periods) {
    m_waiting.enqueue({text, std::max(periods, 1)});
    emit posted(text);
    if (!m_timer.isActive())
        showNext();
}

bool MessageArea::showing() const {
    return m_timer.isActive();
}

void MessageArea::showNext() {
    if (m_waiting.isEmpty()) {
        hide();
        return;
    }
    const auto [text, periods] = m_waiting.dequeue();
    setText(text);
    show();
    m_timer.start(m_showMs * periods);
}

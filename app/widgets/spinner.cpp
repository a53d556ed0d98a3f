#include "spinner.h"

#include "theme.h"

#include <QPainter>

Spinner::Spinner(QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(QStringLiteral("Загрузка"));
    setFixedSize(kSize);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::accent, 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(6, 6, -6, -6);
    // The arc's length breathes as it turns, like the toolkit's usual spinner.
    const int span = 60 + (m_angle % 180 < 90 ? m_angle % 90 : 90 - m_angle % 90) * 2;
    painter.drawArc(box, -m_angle * 16, span * 16);
}

void Spinner::showEvent(QShowEvent*) {
    m_timer.start();
}
void Spinner::hideEvent(QHideEvent*) {
    m_timer.stop();
}

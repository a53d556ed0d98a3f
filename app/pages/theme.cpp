#include "theme.h"

#include <QPushButton>
#include <QScrollArea>

QPushButton* makeActionButton(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setFixedHeight(36);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(label);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #FFEB3B; color: black; border: none; border-radius: 18px;"
        " padding: 0 18px; font-weight: 600; }"
        "QPushButton:focus { border: 2px solid white; }"
        "QPushButton:pressed { background: #D4C431; }"
        "QPushButton:disabled { background: #5E5A3A; color: #2A2A2A; }"));
    return button;
}

QScrollArea* makeScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(content);
    return scroll;
}

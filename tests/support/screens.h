#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

// The push button of a screen with this label, or nullptr.
inline QPushButton* buttonLabelled(QWidget* screen, const QString& label) {
    for (QPushButton* button : screen->findChildren<QPushButton*>())
        if (button->text() == label)
            return button;
    return nullptr;
}

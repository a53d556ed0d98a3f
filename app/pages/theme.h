#pragma once

#include <QColor>

// The colours that every screen sets for itself.
namespace theme {

inline const QColor screenBackground = QColor::fromRgba(0xEA0E0E0E);
inline const QColor bottomBar = QColor(0, 0, 0);
inline const QColor searchFill = QColor(0x30, 0x30, 0x30);
inline const QColor placeholder = QColor(0x9E, 0x9E, 0x9E);
inline const QColor accent = QColor(0xFF, 0xEB, 0x3B); // yellow: top-bar button, current screen
inline const QColor inactiveIcon = QColor(0x9E, 0x9E, 0x9E);
inline const QColor card = QColor(0x42, 0x42, 0x42); // grey shade 800
inline const QColor pictureFailed = QColor(0x75, 0x75, 0x75);
inline const QColor pictureLoading = QColor(0x30, 0x30, 0x30);
inline const QColor text = QColor(0xFF, 0xFF, 0xFF);
inline const QColor brokenEntry = QColor(0x5D, 0x23, 0x23);

} // namespace theme

#include <QString>

namespace theme {

// The yellow rounded push button of the screens' actions, black label.
inline QString actionButtonStyle() {
    return QStringLiteral("QPushButton { background: #FFEB3B; color: black; border: none;"
                          " border-radius: 18px; padding: 8px 16px; font-weight: 600; }"
                          "QPushButton:focus { border: 2px solid white; }"
                          "QPushButton:pressed { background: #D4C431; }"
                          "QPushButton:disabled { background: #5E5A3A; color: #2A2A2A; }");
}

} // namespace theme

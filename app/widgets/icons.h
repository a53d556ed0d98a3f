#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <optional>

// The compiled-in icons (":/assets/NAME.rgba", drawn at build time at 1x and 2x), at the screen's
// pixel density and, for the one-colour navigation icons, painted in a single colour. `name` is
// the icon's name without extension: "logo", "home", "car".
QPixmap iconPixmap(const QString& name, QSize logicalSize, qreal devicePixelRatio,
                   std::optional<QColor> tint = std::nullopt);
QIcon icon(const QString& name, QSize logicalSize, std::optional<QColor> tint = std::nullopt);

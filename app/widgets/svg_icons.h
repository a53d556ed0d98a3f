#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <optional>

// SVG pictures from the compiled-in resources, drawn at the screen's pixel density and, for
// the one-colour navigation icons, painted in a single colour.
QPixmap svgPixmap(const QString& resource, QSize logicalSize, qreal devicePixelRatio,
                  std::optional<QColor> tint = std::nullopt);
QIcon svgIcon(const QString& resource, QSize logicalSize,
              std::optional<QColor> tint = std::nullopt);

#include "svg_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

QPixmap svgPixmap(const QString& resource, QSize logicalSize, qreal devicePixelRatio,
                  std::optional<QColor> tint) {
    QPixmap pixmap(logicalSize * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(logicalSize)));
    if (tint) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), QSizeF(logicalSize)), *tint);
    }
    return pixmap;
}

QIcon svgIcon(const QString& resource, QSize logicalSize, std::optional<QColor> tint) {
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    return QIcon(svgPixmap(resource, logicalSize, dpr, tint));
}

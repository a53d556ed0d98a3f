#include "icons.h"

#include <QGuiApplication>
#include <QPainter>

QPixmap iconPixmap(const QString& name, QSize logicalSize, qreal devicePixelRatio,
                   std::optional<QColor> tint) {
    const QSize pixels = logicalSize * devicePixelRatio;
    const QString base = QStringLiteral(":/assets/") + name;
    QPixmap picture(devicePixelRatio > 1 ? base + QStringLiteral("@2x.png")
                                         : base + QStringLiteral(".png"));
    // A density other than 1 and 2, or a size other than the one drawn, is scaled from the
    // nearest picture.
    if (picture.size() != pixels)
        picture = picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(devicePixelRatio);
    if (tint) {
        QPainter painter(&picture);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), QSizeF(logicalSize)), *tint);
    }
    return picture;
}

QIcon icon(const QString& name, QSize logicalSize, std::optional<QColor> tint) {
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    return QIcon(iconPixmap(name, logicalSize, dpr, tint));
}

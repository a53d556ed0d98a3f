#include "card_picture.h"

#include <QPainter>
#include <QPainterPath>

QPainterPath topRoundedRect(const QRectF& r, qreal radius) {
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

QImage cardPicture(const QImage& original, const CardPictureShape& shape) {
    QImage ready(shape.size * shape.pixelRatio, QImage::Format_RGB32);
    ready.setDevicePixelRatio(shape.pixelRatio);
    ready.fill(shape.outside);
    if (original.isNull())
        return ready;
    QPainter painter(&ready);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area(QPointF(0, 0), QSizeF(shape.size));
    painter.setClipPath(topRoundedRect(area, shape.radius));
    const QSizeF source = original.deviceIndependentSize();
    const qreal scale = qMax(area.width() / source.width(), area.height() / source.height());
    const QSizeF shown(area.width() / scale, area.height() / scale);
    const QRectF sourceRect(
        QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2) *
            original.devicePixelRatio(),
        shown * original.devicePixelRatio());
    painter.drawImage(area, original, sourceRect);
    return ready;
}

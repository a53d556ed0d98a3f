#include "icons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QResource>

#include <cmath>

namespace {

// A compiled-in picture: a square of pixels, four bytes each (red, green, blue, alpha), its side
// told by its length. A null image when there is none.
QImage rawPicture(const QString& path) {
    const QByteArray pixels = QResource(path).uncompressedData();
    const auto side = qsizetype(std::lround(std::sqrt(double(pixels.size()) / 4.0)));
    if (side == 0 || side * side * 4 != pixels.size())
        return {};
    const QImage view(reinterpret_cast<const uchar*>(pixels.constData()), int(side), int(side),
                      int(side * 4), QImage::Format_RGBA8888);
    return view.convertToFormat(QImage::Format_ARGB32_Premultiplied); // a copy: `pixels` goes
}

} // namespace

QPixmap iconPixmap(const QString& name, QSize logicalSize, qreal devicePixelRatio,
                   std::optional<QColor> tint) {
    const QSize pixels = logicalSize * devicePixelRatio;
    const QString base = QStringLiteral(":/assets/") + name;
    QPixmap picture = QPixmap::fromImage(rawPicture(
        devicePixelRatio > 1 ? base + QStringLiteral("@2x.rgba") : base + QStringLiteral(".rgba")));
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

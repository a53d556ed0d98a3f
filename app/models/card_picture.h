#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSize>

// What a card's picture area looks like: its size, the screen's pixel ratio, the radius of its
// two top corners and the colour around them.
struct CardPictureShape {
    QSize size;
    qreal pixelRatio = 1;
    int radius = 0;
    QColor outside;

    bool isValid() const { return !size.isEmpty(); }
    bool operator==(const CardPictureShape&) const = default;
};

// The outline of a card's picture area: its top corners rounded, its bottom ones square.
QPainterPath topRoundedRect(const QRectF& r, qreal radius);

// The picture made ready for a card: scaled to cover the area (cropping what overflows rather
// than distorting it), its top corners rounded over the outside colour. Opaque, so it is copied
// onto the card rather than blended. A pure function: it may run on any thread.
QImage cardPicture(const QImage& original, const CardPictureShape& shape);

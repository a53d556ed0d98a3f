#include "picture_view.h"

#include "theme.h"
#include "thumbnail_cache.h"

#include <QPainter>

PictureView::PictureView(ThumbnailCache* thumbnails, QString address, QWidget* parent)
    : QWidget(parent)
    , m_thumbnails(thumbnails)
    , m_address(std::move(address)) {
    setMinimumHeight(220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(thumbnails, &ThumbnailCache::changed, this, [this](const QString& changed) {
        if (changed == m_address)
            update();
    });
    // Wanted for as long as it is shown: a card list that lets the same picture go (scrolled,
    // replaced) does not drop its load.
    thumbnails->setWanted(this, {m_address});
}

PictureView::~PictureView() {
    if (m_thumbnails)
        m_thumbnails->setWanted(this, {});
}

bool PictureView::failed() const {
    QPixmap unused;
    return m_thumbnails->request(m_address, &unused) == ThumbnailCache::State::Failed;
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPixmap picture;
    switch (m_thumbnails->request(m_address, &picture)) {
    case ThumbnailCache::State::Loading:
        return;
    case ThumbnailCache::State::Failed: {
        const QRect box = QRect(QPoint(0, 0), QSize(qMin(width(), 390), height()))
                              .translated((width() - qMin(width(), 390)) / 2, 0);
        painter.fillRect(box, theme::pictureFailed);
        painter.setPen(theme::text);
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Ошибка загрузки изображения"));
        return;
    }
    case ThumbnailCache::State::Ready: {
        const QSize shown =
            picture.deviceIndependentSize().toSize().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                           shown);
        painter.drawPixmap(target, picture);
        return;
    }
    }
}

#include "video_list_view.h"

#include "thumbnail_cache.h"
#include "video_card_delegate.h"
#include "video_list_model.h"

#include <QKeyEvent>
#include <QScrollBar>

VideoListView::VideoListView(ThumbnailCache* thumbnails, QWidget* parent)
    : QListView(parent)
    , m_model(new VideoListModel(this)) {
    setModel(m_model);
    setItemDelegate(new VideoCardDelegate(thumbnails, this));
    setUniformItemSizes(true); // every card has the same height: long lists lay out at once
    setVerticalScrollMode(ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(Adjust);
    setSelectionMode(NoSelection);
    setFrameShape(NoFrame);
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Список видео"));
    QFont normal = font();
    normal.setPixelSize(14);
    setFont(normal);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #616161; border-radius: 4px; min-height: 40px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));

    connect(this, &QListView::clicked, this,
            [this](const QModelIndex& index) { emit cardChosen(index.row()); });
    connect(thumbnails, &ThumbnailCache::changed, viewport(), [this] { viewport()->update(); });
}

void VideoListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        emit cardChosen(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

#include "video_list_view.h"

#include "theme.h"
#include "thumbnail_cache.h"
#include "video_card_delegate.h"
#include "video_list_model.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

VideoListView::VideoListView(ThumbnailCache* thumbnails, QWidget* parent)
    : QListView(parent)
    , m_model(new VideoListModel(this))
    , m_thumbnails(thumbnails) {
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
    // An opaque viewport: a scroll moves the pixels already painted and only the rows it
    // uncovers are painted again (a see-through one repaints the whole view and the screen
    // behind it on every step).
    setAutoFillBackground(false);
    QPalette shown = viewport()->palette();
    shown.setColor(QPalette::Base, theme::screenShown);
    viewport()->setPalette(shown);
    viewport()->setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("Список видео"));
    // The descriptions are in the screens' own font, as the search field above them: the first
    // frame loads one font for both (and the titles' bold).
    // Opaque too, in the screen's colour: a see-through bar would have the screen behind it
    // repainted along its whole height whenever its handle moves.
    verticalScrollBar()->setStyleSheet(scrollBarStyle());

    connect(this, &QListView::clicked, this,
            [this](const QModelIndex& index) { emit cardChosen(index.row()); });
    connect(thumbnails, &ThumbnailCache::changed, this, &VideoListView::repaintRowsOf);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            &VideoListView::updateWantedPictures);
    connect(m_model, &QAbstractItemModel::modelReset, this, &VideoListView::updateWantedPictures,
            Qt::QueuedConnection);
}

VideoListView::~VideoListView() {
    if (m_thumbnails)
        m_thumbnails->setWanted(this, {});
}

void VideoListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    updateWantedPictures();
}

std::pair<int, int> VideoListView::rowsInView() const {
    const int rows = m_model->rowCount();
    if (rows == 0)
        return {0, -1};
    const QModelIndex first = indexAt(QPoint(1, 1));
    const QModelIndex last = indexAt(QPoint(1, viewport()->height() - 1));
    return {first.isValid() ? first.row() : 0, last.isValid() ? last.row() : rows - 1};
}

void VideoListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (m_painted)
        return;
    m_painted = true;
    if (m_wantedBeforePaint)
        QTimer::singleShot(0, this, &VideoListView::updateWantedPictures);
}

void VideoListView::updateWantedPictures() {
    if (!m_thumbnails)
        return;
    if (!m_painted) {
        m_wantedBeforePaint = true;
        return;
    }
    auto [first, last] = rowsInView();
    const int screenful = last - first + 1;
    QSet<QString> wanted;
    for (int row = qMax(0, first - screenful);
         row <= qMin(m_model->rowCount() - 1, last + screenful); ++row)
        if (const auto card = m_model->cardAt(row))
            wanted.insert(card->thumb);
    m_thumbnails->setWanted(this, wanted);
}

void VideoListView::repaintRowsOf(const QString& address) {
    // Only the cards of that picture, of the rows in view; the rest of the list stays painted.
    const auto [first, last] = rowsInView();
    for (int row = first; row <= last; ++row) {
        const auto card = m_model->cardAt(row);
        if (card && card->thumb == address)
            viewport()->update(visualRect(m_model->index(row)));
    }
}

void VideoListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        emit cardChosen(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

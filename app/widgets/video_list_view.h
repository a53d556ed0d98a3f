#pragma once

#include "get_data.h"

#include <QListView>
#include <QPointer>

class ThumbnailCache;
class VideoListModel;

// The scrolling list of cards of the main and history screens. Cards are made only for the rows
// in view; a click or Enter on a card chooses it.
class VideoListView : public QListView {
    Q_OBJECT
public:
    VideoListView(ThumbnailCache* thumbnails, QWidget* parent = nullptr);
    ~VideoListView() override;

    VideoListModel* videoModel() const { return m_model; }

signals:
    void cardChosen(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The rows in view, or none.
    std::pair<int, int> rowsInView() const;
    // Tells the picture cache which pictures may be shown soon: the rows in view and a screenful
    // on either side. Loads for rows farther away are dropped. Nothing is asked for before the
    // list's first frame: the cards come first, the network's start after them.
    void updateWantedPictures();
    void repaintRowsOf(const QString& address);

    VideoListModel* m_model;
    QPointer<ThumbnailCache> m_thumbnails;
    bool m_painted = false;
    bool m_wantedBeforePaint = false;
};

#pragma once

#include "get_data.h"

#include <QListView>

class ThumbnailCache;
class VideoListModel;

// The scrolling list of cards of the main and history screens. Cards are made only for the rows
// in view; a click or Enter on a card chooses it.
class VideoListView : public QListView {
    Q_OBJECT
public:
    VideoListView(ThumbnailCache* thumbnails, QWidget* parent = nullptr);

    VideoListModel* videoModel() const { return m_model; }

signals:
    void cardChosen(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    VideoListModel* m_model;
};

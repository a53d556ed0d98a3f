#pragma once

#include "get_data.h"

#include <QStackedWidget>

class Spinner;
class ThumbnailCache;
class VideoListView;

// The body of the main and history screens: the list of cards, or a centred spinner while the
// list is empty.
class VideoListPanel : public QStackedWidget {
    Q_OBJECT
public:
    explicit VideoListPanel(ThumbnailCache* thumbnails, QWidget* parent = nullptr);

    void setList(VideoList list);
    bool showsSpinner() const;
    VideoListView* listView() const { return m_list; }

    // Reads a file that holds a JSON array of entries. A file that cannot be read or holds
    // something else is reported to the handler of uncaught errors as a failure of `operation`.
    static std::optional<VideoList> loadListFile(const QString& path, const QString& operation);

private:
    Spinner* m_spinner;
    VideoListView* m_list;
};

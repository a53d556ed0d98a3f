#pragma once

#include "get_data.h"

#include <QWidget>

class Navigator;
class PageFrame;
class VideoListPanel;
class VideoListView;

// The first screen and the search-results screen: the entries of the results file, or of the
// last search typed here, as cards; a spinner while there are none.
class MainPage : public QWidget {
    Q_OBJECT
public:
    explicit MainPage(Navigator* navigator, QWidget* parent = nullptr);

    // Reads the results file and shows its entries. A file that cannot be read or holds no JSON
    // array changes nothing; its failure goes to the handler of uncaught errors.
    void loadAssets();

    PageFrame* frame() const { return m_frame; }
    VideoListView* listView() const;
    bool showsSpinner() const;

private:
    void _search(const QString& text);
    void _show(VideoList list, quint64 ticket);

    PageFrame* m_frame;
    VideoListPanel* m_panel;

    // Each load and search takes a ticket; an answer older than the one shown is ignored, so
    // the screen shows the answer of the search started last.
    quint64 m_ticketsIssued = 0;
    quint64 m_shownTicket = 0;
};

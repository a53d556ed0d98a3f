#pragma once

#include "get_data.h"

#include <QWidget>

class Navigator;
class PageFrame;
class VideoListPanel;
class VideoListView;

// The first screen and the search-results screen: the entries of the results file, then of the
// searches this screen started, as cards. While there are none: a spinner as long as its
// search is under way, otherwise a line that says why.
class MainPage : public QWidget {
    Q_OBJECT
public:
    explicit MainPage(Navigator* navigator, QWidget* parent = nullptr);

    // Reads the results file and shows its entries. A file that cannot be read or holds no JSON
    // array shows no entries; its failure goes to the handler of uncaught errors.
    void loadAssets();
    // Searches for the text and shows the answer when it arrives, unless a search started later
    // on this screen has been started meanwhile. The search field starts it, and so does every
    // other screen's search on the new main screen it opens.
    void search(const QString& text);

    // The lines shown in place of cards.
    static const QString kNothingFound;
    static const QString kSearchFailed;
    static const QString kNothingSearched;

    PageFrame* frame() const { return m_frame; }
    VideoListView* listView() const;
    bool showsSpinner() const;
    QString emptyText() const;

private:
    PageFrame* m_frame;
    VideoListPanel* m_panel;

    // Each search takes a ticket; only the answer of the one started last is shown.
    quint64 m_ticketsIssued = 0;
};

#pragma once

#include "get_data.h"
#include "json_files.h"

#include <QWidget>

class Navigator;
class Services;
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
    // array shows no entries; its failure goes to the handler of uncaught errors. A large file
    // shows its first cards at once, read from its beginning; the whole file is read and
    // decoded in Qt's thread pool, and the other cards follow, unless a search's outcome has
    // been shown by then. When the rest cannot be read the first cards stay, and a message
    // says so.
    void loadAssets();
    // Searches for the text and shows the answer when it arrives, unless a search started later
    // on this screen has been started meanwhile. The search field starts it, and so does every
    // other screen's search on the new main screen it opens; the field shows the text. The text
    // of the search under way, given again, starts nothing.
    void search(const QString& text);

    // The lines shown in place of cards.
    static const QString kNothingFound;
    static const QString kSearchFailed;
    static const QString kNothingSearched;

    PageFrame* frame() const { return m_frame; }
    VideoListView* listView() const;
    bool showsSpinner() const;
    QString emptyText() const;

    // How much of a large results file is read for its first cards, and how many at most.
    static constexpr qint64 kHeadBytes = 256 * 1024;
    static constexpr size_t kHeadEntries = 64;

private:
    void _finishLoading(CardsRead read, const VideoList& head,
                        const std::optional<FileStamp>& stamp);

    Services& m_services;
    PageFrame* m_frame;
    VideoListPanel* m_panel;

    // Each search takes a ticket; only the answer of the one started last is shown.
    quint64 m_ticketsIssued = 0;
    bool m_searching = false;   // the last search's answer has not come yet
    quint64 m_answersShown = 0; // how often a search's outcome replaced what was shown
    QString m_searchedText;
};

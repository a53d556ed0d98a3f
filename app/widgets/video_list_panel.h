#pragma once

#include "video_card.h"

#include <QStackedWidget>

class QLabel;
class Spinner;
class ThumbnailCache;
class VideoListView;

// The body of the main and history screens: the list of cards; while the list is empty, a
// centred spinner when a load or search of the screen is under way, otherwise one centred line
// that says why there is nothing to show.
class VideoListPanel : public QStackedWidget {
    Q_OBJECT
public:
    explicit VideoListPanel(ThumbnailCache* thumbnails, QWidget* parent = nullptr);

    // Replaces the list; `emptyText` is the line shown when it has no entries.
    void setList(VideoList list, const QString& emptyText);
    // The list grown: when the cards shown are those of `shown`, the first entries of `longer`,
    // the others are added after them and the view stays where it is; otherwise as setList.
    void extendList(VideoList longer, const QString& emptyText, const VideoList& shown);
    // A search is under way: the spinner, unless cards are shown (they stay until the answer).
    void showBusy();
    // Nothing arrived: the line, unless cards are shown (they stay).
    void showEmptyText(const QString& text);

    bool showsSpinner() const;
    // The line shown in place of the cards, or an empty text while there is none.
    QString emptyText() const;
    bool showsCards() const;
    VideoListView* listView() const { return m_list; }

    // Reads a file that holds a JSON array of entries. A file that cannot be read or holds
    // something else is reported to the handler of uncaught errors as a failure of `operation`.
    static VideoList loadListFile(const QString& path, const QString& operation);
    // The same for a file read already (readCardsFile), wherever that happened.
    static VideoList listFrom(CardsRead read, const QString& operation);

private:
    void showLine();

    Spinner* m_spinner;
    QWidget* m_emptyPage;
    QLabel* m_empty = nullptr; // made when first shown
    QString m_emptyText;
    VideoListView* m_list;
};

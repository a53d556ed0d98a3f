#pragma once

#include <QWidget>

class Navigator;
class PageFrame;
class VideoListPanel;
class VideoListView;

// The videos acted on, newest first, read from the history file when the screen is made.
class HistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPage(Navigator* navigator, QWidget* parent = nullptr);

    // Reads the history file in Qt's pool and shows its entries (the spinner meanwhile); a
    // failure goes to the handler of uncaught errors and shows a line that says the history
    // could not be read. `loaded` tells that it has ended.
    void loadAssets();

    // The lines shown in place of cards: no entries (or no file yet), and a file that cannot be
    // read or holds no JSON array.
    static const QString kEmpty;
    static const QString kUnreadable;

    PageFrame* frame() const { return m_frame; }
    VideoListView* listView() const;
    bool showsSpinner() const;
    QString emptyText() const;

signals:
    void loaded();

private:
    PageFrame* m_frame;
    VideoListPanel* m_panel;
};

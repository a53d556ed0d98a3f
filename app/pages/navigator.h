#pragma once

#include <QObject>
#include <QString>

class PageFrame;
class QStackedWidget;
class QWidget;
class ThumbnailCache;

// The window's single stack of screens and the moves between them. Every move but "back"
// creates a new screen and pushes it; "back" pops and discards the top one. The first screen
// is never popped. Screens get what they share (the picture cache) from here.
class Navigator : public QObject {
    Q_OBJECT
public:
    Navigator(QStackedWidget* stack, ThumbnailCache* thumbnails, QObject* parent = nullptr);

    void push(QWidget* screen);
    void back();
    int depth() const;
    QWidget* top() const;

    void openMain();
    // The search of every screen but the main one: start it without waiting, show a new main
    // screen at once (it reads the results file as it stands).
    void searchThenOpenMain(const QString& text);

    // Connects the actions that a frame has on every screen: Home, and the search of screens
    // other than the main screen.
    void attach(PageFrame* frame, bool ownSearch);

    ThumbnailCache* thumbnails() const { return m_thumbnails; }

private:
    QStackedWidget* m_stack;
    ThumbnailCache* m_thumbnails;
};

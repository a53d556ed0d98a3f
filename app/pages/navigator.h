#pragma once

#include "video_card.h"

#include <QObject>
#include <QString>

#include <optional>

class PageFrame;
class Services;
class QStackedWidget;
class QWidget;
class ThumbnailCache;
class VideoListView;

// The window's single stack of screens and the moves between them. Every move but "back"
// creates a new screen and pushes it; "back" pops and discards the top one. The first screen
// is never popped. Screens get what they share (the registry of services, the picture cache)
// from here.
class Navigator : public QObject {
    Q_OBJECT
public:
    Navigator(Services& services, QStackedWidget* stack, ThumbnailCache* thumbnails,
              QObject* parent = nullptr);

    void push(QWidget* screen);
    void back();
    int depth() const;
    QWidget* top() const;

    void openMain();
    void openHistory();
    void openTags();
    // The details of a card; an entry without an identifier gets a screen that says it cannot
    // be shown.
    void openDetails(const std::optional<VideoCard>& card);
    void openReader(const QString& videoId,
                    std::optional<QString> transcriptionFailure = std::nullopt);
    // The search of every screen but the main one: a new main screen at once, showing the
    // results file as it stands and then the answer of this search.
    void searchThenOpenMain(const QString& text);

    // Connects what a frame does on every screen: the top-bar button ("Теги" opens the tags
    // screen, "Назад" goes back), Home, History, and unless the screen searches on its own,
    // the search field.
    void attach(PageFrame* frame, bool ownSearch);
    // A chosen card opens its details; a placeholder opens nothing.
    void attachCards(VideoListView* list);

    ThumbnailCache* thumbnails() const { return m_thumbnails; }
    Services& services() const { return m_services; }

private:
    Services& m_services;
    QStackedWidget* m_stack;
    ThumbnailCache* m_thumbnails;
};

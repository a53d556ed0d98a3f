#pragma once

#include <QWidget>

class MessageArea;
class Navigator;
class QStackedWidget;
class Services;
class ThumbnailCache;

// The home content: the first main screen and nothing around it. It lies at the bottom of the
// stack of screens for the whole run.
class MyWidget : public QWidget {
    Q_OBJECT
public:
    explicit MyWidget(Navigator* navigator, QWidget* parent = nullptr);
};

// The root window: one stack of screens; the window's message area goes with the screen on top.
// The screens get the registry of services through its Navigator.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(Services& services, QWidget* parent = nullptr);

    Navigator* navigator() const { return m_navigator; }
    MessageArea* messages() const { return m_messages; }

private:
    void placeMessages();

    QStackedWidget* m_stack;
    ThumbnailCache* m_thumbnails;
    Navigator* m_navigator;
    MessageArea* m_messages;
};

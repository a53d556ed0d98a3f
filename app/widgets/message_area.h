#pragma once

#include <QLabel>
#include <QQueue>
#include <QTimer>

#include <utility>

class QWidget;

// Shows a transient message in the message area of the screen's window (2 seconds; messages
// asked for meanwhile follow in order). A screen outside any such window shows nothing.
void showSnackBar(QWidget* screen, const QString& text);

class MessageArea;
// The message area of the screen's window, or nullptr.
MessageArea* messageAreaOf(QWidget* screen);

// The window's transient messages, shown one after another at the bottom of the window, each
// for the same time (two seconds in the application). It takes a place of its own in the current
// screen's frame, just above the bottom bar, and the body gives way: it never covers a control.
class MessageArea : public QLabel {
    Q_OBJECT
public:
    explicit MessageArea(int showMs, QWidget* parent = nullptr);

    // `periods`: how many of the usual times it stays (a start's problem stays longer, since
    // nobody has looked at the window yet).
    void post(const QString& text, int periods = 1);
    QString current() const { return showing() ? text() : QString(); }
    // A message is on display (while its frame is shown).
    bool showing() const;

signals:
    // A message was asked for; it is shown when the ones before it have had their time.
    void posted(const QString& text);

private:
    void showNext();

    QQueue<std::pair<QString, int>> m_waiting;
    int m_showMs;
    QTimer m_timer;
};

#pragma once

#include <QLabel>
#include <QQueue>
#include <QTimer>

// The window's transient messages, shown one after another at the bottom of the window, each
// for two seconds.
class MessageArea : public QLabel {
    Q_OBJECT
public:
    explicit MessageArea(QWidget* parent = nullptr);

    void post(const QString& text);
    QString current() const { return isVisible() ? text() : QString(); }

    static constexpr int kShowMs = 2000;

private:
    void showNext();

    QQueue<QString> m_waiting;
    QTimer m_timer;
};

#pragma once

#include "history_page.h"

#include <QEventLoop>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

// The push button of a screen with this label, or nullptr.
inline QPushButton* buttonLabelled(QWidget* screen, const QString& label) {
    for (QPushButton* button : screen->findChildren<QPushButton*>())
        if (button->text() == label)
            return button;
    return nullptr;
}

// Waits until a History screen has read its file in the pool: it shows the spinner until then.
inline bool historyShown(HistoryPage* page) {
    return page && QTest::qWaitFor([page] { return !page->showsSpinner(); }, 10000);
}

// Returns once a timer of `ms` started now has fired. Qt fires its timers in the order they
// expire, so every timer of the screens started before it for as long or less has fired by
// then: what a screen does when its wait is over has been done (or has not happened at all).
inline void passTimersOf(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

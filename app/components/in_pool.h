#pragma once

#include <QFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

// Runs `work`, a computation that shares no state, in Qt's thread pool and hands its result to
// `then` on the thread of `context` (the GUI thread) through the event loop, unless `context`
// has been destroyed by then. The result is moved, never copied: a decoded list of 100,000
// entries costs as much to copy as to decode. The one way the application moves work off the
// GUI thread; the history's writes, which the exit also waits for, keep a future of their own.
template <typename Work, typename Then> void inPool(QObject* context, Work&& work, Then&& then) {
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    QtConcurrent::run(std::forward<Work>(work))
        .then(context, [then = std::forward<Then>(then)](QFuture<Result> done) mutable {
            then(done.takeResult());
        });
}

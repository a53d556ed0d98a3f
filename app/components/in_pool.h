#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

// Hands the end of `future` to `then` (with the future) on the thread of `context` (the GUI
// thread) through the event loop, unless `context` has been destroyed by then: a watcher that is
// the context's child goes with it. (QFuture::then(context, …) of Qt 6.4 asserts when the
// context is gone before the future ends, as at the application's exit.)
template <typename T, typename Then>
void whenDone(QObject* context, QFuture<T> future, Then&& then) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, then = std::forward<Then>(then)]() mutable {
                         watcher->deleteLater();
                         then(watcher->future());
                     });
    watcher->setFuture(std::move(future));
}

// Runs `work`, a computation that shares no state, in Qt's thread pool and hands its result to
// `then` on the thread of `context` (the GUI thread) through the event loop, unless `context`
// has been destroyed by then. The result is moved, never copied: a decoded list of 100,000
// entries costs as much to copy as to decode. The one way the application moves work off the
// GUI thread; the history's writes, which the exit also waits for, keep a future of their own.
template <typename Work, typename Then> void inPool(QObject* context, Work&& work, Then&& then) {
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    whenDone(context, QtConcurrent::run(std::forward<Work>(work)),
             [then = std::forward<Then>(then)](QFuture<Result> done) mutable {
                 then(done.takeResult());
             });
}

// Jobs run in Qt's pool one after another, in the order they were added, each a continuation of
// the one before. (QFuture::isValid() cannot say whether there is a job before: a continuation
// that has not started yet is not valid, and a job started beside it would run out of turn.)
class PoolChain {
public:
    template <typename Job> void add(Job&& job) {
        m_last = m_started ? m_last.then(QtFuture::Launch::Async, std::forward<Job>(job))
                           : QtConcurrent::run(std::forward<Job>(job));
        m_started = true;
    }
    // The end of the last job added, and so of all of them.
    QFuture<void> last() const { return m_last; }

private:
    QFuture<void> m_last;
    bool m_started = false;
};

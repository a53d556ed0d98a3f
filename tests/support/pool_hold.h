#pragma once

#include <QThreadPool>

#include <future>
#include <latch>
#include <memory>

// Holds every thread of Qt's global pool until released: work handed to the pool meanwhile
// (a file read, a decoding) waits, so that a test sees the screen as it is before that work
// lands, however fast the machine.
class PoolHold {
public:
    PoolHold()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
        , m_started(std::make_unique<std::latch>(m_threads))
        , m_released(m_release.get_future().share()) {
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start(
                [started = m_started.get(), released = m_released] {
                    started->count_down();
                    released.wait();
                });
        m_started->wait();
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

    void release() {
        if (m_held) {
            m_held = false;
            m_release.set_value();
        }
    }

private:
    int m_threads;
    std::unique_ptr<std::latch> m_started;
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    bool m_held = true;
};

#include "jobs/job_pool.h"

JobPool::JobPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

JobPool::~JobPool() {
    stop();
    for (std::thread& thread : m_threads)
        thread.join();
}

void JobPool::stop() {
    // The tasks' stop callbacks run here, outside the lock; taking it afterwards makes sure that
    // a thread about to wait sees the request or gets the wake-up.
    m_stop.request_stop();
    { std::lock_guard guard(m_lock); }
    m_wake.notify_all();
}

bool JobPool::post(Task task) {
    std::lock_guard guard(m_lock);
    if (m_stop.stop_requested())
        return false;
    m_queue.push_back(std::move(task));
    m_wake.notify_one();
    return true;
}

void JobPool::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return !m_queue.empty() || m_stop.stop_requested(); });
            // Once stopping, what is queued still runs (and gives up at once), so that nobody
            // waits for a job that never comes.
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task(m_stop.get_token());
    }
}

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The service's long work, off the HTTP workers: a fixed set of threads runs the jobs posted to
// it, so no more than that many run at once. Its destructor asks every job to give up (the stop
// token it got), runs what is still queued with that request already made, and waits for them.
class JobPool {
public:
    explicit JobPool(size_t threads);
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    using Task = std::function<void(std::stop_token)>;
    void post(Task task);

private:
    void work();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    std::stop_source m_stop;
    std::vector<std::thread> m_threads;
};

// Jobs keyed by what they make ("video:ID", "search:TEXT"): while one runs, a second request for
// the same key waits for it and shares its result instead of starting the work again. `Result`
// has a static failure(status, reason), which stands in for a job that threw.
template <typename Result> class SharedJobs {
public:
    explicit SharedJobs(JobPool& pool)
        : m_pool(pool) {}

    // The result of the job for `key`: the one under way, or a new one that runs `work` on the
    // pool. Blocks the calling thread until it is there.
    Result run(const std::string& key, std::function<Result(std::stop_token)> work) {
        std::shared_future<Result> result;
        {
            std::lock_guard guard(m_lock);
            const auto running = m_running.find(key);
            if (running != m_running.end()) {
                result = running->second.result;
                ++running->second.waiters;
            } else {
                auto promise = std::make_shared<std::promise<Result>>();
                result = promise->get_future().share();
                m_running.emplace(key, Running{result, 1});
                m_pool.post([this, key, promise, work = std::move(work)](std::stop_token stop) {
                    Result outcome = attempt(work, stop);
                    {
                        std::lock_guard done(m_lock);
                        m_running.erase(key);
                    }
                    promise->set_value(std::move(outcome));
                });
            }
        }
        return result.get();
    }

    // How many callers wait for the job of `key` (none when no such job runs).
    size_t waiters(const std::string& key) {
        std::lock_guard guard(m_lock);
        const auto running = m_running.find(key);
        return running == m_running.end() ? 0 : running->second.waiters;
    }

private:
    struct Running {
        std::shared_future<Result> result;
        size_t waiters = 0;
    };

    static Result attempt(const std::function<Result(std::stop_token)>& work,
                          std::stop_token stop) {
        try {
            return work(stop);
        } catch (const std::exception& e) {
            return Result::failure(502, e.what());
        } catch (...) {
            return Result::failure(502, "the work failed");
        }
    }

    JobPool& m_pool;
    std::mutex m_lock;
    std::unordered_map<std::string, Running> m_running;
};

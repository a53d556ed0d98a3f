#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The service's long work, off the HTTP workers: a fixed set of threads runs the jobs posted to
// it, so no more than that many run at once. stop() asks every job to give up (the stop token it
// got); what is still queued, or posted later, then runs with that request already made. The
// destructor stops the pool and waits for its threads.
class JobPool {
public:
    explicit JobPool(size_t threads);
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    using Task = std::function<void(std::stop_token)>;
    void post(Task task);
    void stop();

private:
    void work();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    std::stop_source m_stop;
    std::vector<std::thread> m_threads;
};

// Jobs keyed by what they make ("video:ID", "search:TEXT"): while one runs, a second request for
// the same key waits for it and shares its result instead of starting the work again. A caller
// whose client has gone stops waiting; when the last one has, the job is asked to give up (its
// stop token), and a later request for the key starts afresh. `Result` has a static
// failure(status, reason), which stands in for a job that threw.
template <typename Result> class SharedJobs {
public:
    explicit SharedJobs(JobPool& pool)
        : m_pool(pool) {}

    // Says whether the caller's client has gone; asked every tenth of a second while it waits.
    using Gone = std::function<bool()>;

    // The result of the job for `key`: the one under way, or a new one that runs `work` on the
    // pool. Blocks the calling thread until it is there, or returns nothing once `gone` is true.
    std::optional<Result> run(const std::string& key, std::function<Result(std::stop_token)> work,
                              const Gone& gone = {}) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard guard(m_lock);
            auto& running = m_running[key];
            if (!running) {
                running = std::make_shared<Job>();
                post(key, running, std::move(work));
            }
            job = running;
            ++job->waiters;
        }
        while (job->result.wait_for(kPoll) != std::future_status::ready)
            if (gone && gone()) {
                leave(key, job);
                return std::nullopt;
            }
        std::lock_guard guard(m_lock);
        --job->waiters;
        return job->result.get();
    }

    // How many callers wait for the job of `key` (none when no such job runs).
    size_t waiters(const std::string& key) {
        std::lock_guard guard(m_lock);
        const auto running = m_running.find(key);
        return running == m_running.end() ? 0 : running->second->waiters;
    }

    static constexpr std::chrono::milliseconds kPoll{100};

private:
    struct Job {
        std::promise<Result> promise;
        std::shared_future<Result> result = promise.get_future().share();
        std::stop_source stop;
        size_t waiters = 0;
    };

    void post(const std::string& key, std::shared_ptr<Job> job,
              std::function<Result(std::stop_token)> work) {
        m_pool.post([this, key, job, work = std::move(work)](const std::stop_token& poolStop) {
            // The pool's end stops the job as well as its last caller's leaving does.
            const std::stop_callback forward(poolStop, [&job] { job->stop.request_stop(); });
            Result outcome = attempt(work, job->stop.get_token());
            forget(key, job);
            job->promise.set_value(std::move(outcome));
        });
    }

    // The caller of `job` whose client has gone stops waiting; the last one stops the job.
    void leave(const std::string& key, const std::shared_ptr<Job>& job) {
        std::lock_guard guard(m_lock);
        if (--job->waiters > 0)
            return;
        job->stop.request_stop();
        dropLocked(key, job);
    }

    void forget(const std::string& key, const std::shared_ptr<Job>& job) {
        std::lock_guard guard(m_lock);
        dropLocked(key, job);
    }

    // Takes `job` off the table unless a newer job of the key has taken its place.
    void dropLocked(const std::string& key, const std::shared_ptr<Job>& job) {
        const auto running = m_running.find(key);
        if (running != m_running.end() && running->second == job)
            m_running.erase(running);
    }

    static Result attempt(const std::function<Result(std::stop_token)>& work,
                          std::stop_token stop) {
        try {
            return work(std::move(stop));
        } catch (const std::exception& e) {
            return Result::failure(502, e.what());
        } catch (...) {
            return Result::failure(502, "the work failed");
        }
    }

    JobPool& m_pool;
    std::mutex m_lock;
    std::unordered_map<std::string, std::shared_ptr<Job>> m_running;
};

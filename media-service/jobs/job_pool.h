#pragma once

#include "jobs/failure.h"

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

// A fixed set of threads that runs the tasks posted to it, so that no more than that many run
// at once. stop() asks every task to give up (the stop token it got): what is queued then still
// runs, with the request already made, and later posts are refused. The destructor stops the
// pool and waits for its threads.
class JobPool {
public:
    explicit JobPool(size_t threads);
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    using Task = std::function<void(std::stop_token)>;
    // False once the pool has stopped: the task is dropped, never run.
    [[nodiscard]] bool post(Task task);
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
// failure(Failure, reason), which stands in for a job that threw or could not start.
//
// A job's work hands its result to `done`, once. Most work does so before it returns (`now`);
// work that goes on elsewhere (a transcription queued for the speech engine) takes `done` with
// it and gives its pool thread back at once. No work ever runs under the table's lock.
template <typename Result> class SharedJobs {
public:
    explicit SharedJobs(JobPool& pool)
        : m_pool(pool) {}

    // Says whether the caller's client has gone; asked every tenth of a second while it waits.
    using Gone = std::function<bool()>;
    using Done = std::function<void(Result)>;
    using Work = std::function<void(std::stop_token, Done)>;

    // Work that has its result when it returns.
    static Work now(std::function<Result(std::stop_token)> work) {
        return [work = std::move(work)](std::stop_token stop, const Done& done) {
            done(work(std::move(stop)));
        };
    }

    // The result of the job for `key`: the one under way, or a new one that runs `work` on the
    // pool. Blocks the calling thread until it is there, or returns nothing once `gone` is true.
    // Once the pool has stopped, a new job fails (Failure::Stopped) without running.
    std::optional<Result> run(const std::string& key, Work work, const Gone& gone = {}) {
        std::shared_ptr<Job> job;
        bool fresh = false;
        {
            std::lock_guard guard(m_lock);
            auto& running = m_running[key];
            if (!running) {
                running = std::make_shared<Job>();
                fresh = true;
            }
            job = running;
            ++job->waiters;
        }
        if (fresh)
            start(key, job, std::move(work));
        while (job->result.wait_for(kPoll) != std::future_status::ready)
            if (gone && gone()) {
                leave(key, job);
                return std::nullopt;
            }
        std::lock_guard guard(m_lock);
        --job->waiters;
        return job->result.get();
    }

    std::optional<Result> run(const std::string& key, std::function<Result(std::stop_token)> work,
                              const Gone& gone = {}) {
        return run(key, now(std::move(work)), gone);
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
        std::once_flag finished;
        std::stop_source stop;
        size_t waiters = 0;
    };

    // Posts the job's work; a pool that has stopped answers it at once.
    void start(const std::string& key, const std::shared_ptr<Job>& job, Work work) {
        const Done done = [this, key, job](Result outcome) {
            finish(key, job, std::move(outcome));
        };
        const bool posted =
            m_pool.post([job, done, work = std::move(work)](const std::stop_token& poolStop) {
                // The pool's end stops the job as well as its last caller's leaving does.
                const std::stop_callback forward(poolStop, [&job] { job->stop.request_stop(); });
                try {
                    work(job->stop.get_token(), done);
                } catch (const std::exception& e) {
                    done(Result::failure(Failure::Failed, e.what()));
                } catch (...) {
                    done(Result::failure(Failure::Failed, "the work failed"));
                }
            });
        if (!posted)
            done(Result::failure(Failure::Stopped, "the service is stopping"));
    }

    // The first outcome of a job is its result: the table forgets the job (a later request
    // starts afresh), then its callers have it. Later outcomes are ignored.
    void finish(const std::string& key, const std::shared_ptr<Job>& job, Result outcome) {
        std::call_once(job->finished, [&] {
            {
                std::lock_guard guard(m_lock);
                dropLocked(key, job);
            }
            job->promise.set_value(std::move(outcome));
        });
    }

    // The caller of `job` whose client has gone stops waiting; the last one stops the job.
    void leave(const std::string& key, const std::shared_ptr<Job>& job) {
        {
            std::lock_guard guard(m_lock);
            if (--job->waiters > 0)
                return;
            dropLocked(key, job);
        }
        job->stop.request_stop(); // its callbacks (a program's kill) run outside the lock
    }

    // Takes `job` off the table unless a newer job of the key has taken its place.
    void dropLocked(const std::string& key, const std::shared_ptr<Job>& job) {
        const auto running = m_running.find(key);
        if (running != m_running.end() && running->second == job)
            m_running.erase(running);
    }

    JobPool& m_pool;
    std::mutex m_lock;
    std::unordered_map<std::string, std::shared_ptr<Job>> m_running;
};

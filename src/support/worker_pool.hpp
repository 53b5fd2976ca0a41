#pragma once

// An elastic pool of blocking worker threads. `spawn` never waits for a free thread: when every
// thread is busy a new one starts, and a thread that has been idle for a while ends. Many bodies
// may block for minutes at once without holding each other up.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace brindlecove::support {

class WorkerPool {
  public:
    using Body = std::function<void()>;
    // Called on the worker thread when a body ends by throwing, with the failure's text.
    using FailureHandler = std::function<void(const std::string& description)>;

    explicit WorkerPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    // Runs every body already spawned to its end, then joins all threads.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `body` on a worker thread. A body that throws is caught: `on_failure` (if given)
    // receives the exception's text ("unknown failure" for a non-standard exception). A
    // handler that throws itself is ignored. When the system refuses a new thread, the body
    // waits for a busy thread to become free, or, with no thread left at all, is dropped and
    // `on_failure` receives "could not start a worker thread". Never call from a body the
    // destructor of the pool that runs it.
    void spawn(Body body, FailureHandler on_failure = {});

    // Threads currently alive (busy or idle), for tests and diagnostics.
    std::size_t thread_count() const;
    // Threads currently waiting for work.
    std::size_t idle_count() const;

  private:
    struct Task {
        Body body;
        FailureHandler on_failure;
    };

    void worker_loop(std::list<std::thread>::iterator self);
    void reap_finished_locked(std::unique_lock<std::mutex>& lock);
    static void run_task(Task& task);

    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_done_;
    std::deque<Task> queue_;
    std::list<std::thread> threads_;
    std::list<std::list<std::thread>::iterator> finished_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace brindlecove::support

/*
 * Runs queued bodies on threads that start on demand and end after an idle timeout, with one mutex
 * guarding the queue, thread lists and counters. spawn queues a task and wakes or starts a thread;
 * worker_loop takes tasks in order. A thread cannot join itself, so it enters finished_ for a
 * later spawn or the destructor to join.
 */
#include "support/worker_pool.hpp"

#include <exception>
#include <utility>

namespace brindlecove::support {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    // Workers look at the queue before stopping_, so queued bodies still run before live_ reaches
    // zero.
    all_done_.wait(lock, [this] { return live_ == 0; });
    // Every thread has left its loop; join them so none outlives the pool.
    std::list<std::thread> threads = std::move(threads_);
    finished_.clear();
    lock.unlock();
    for (auto& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::spawn(Body body, FailureHandler on_failure) {
    std::unique_lock lock(mutex_);
    reap_finished_locked(lock);
    queue_.push_back(Task{std::move(body), std::move(on_failure)});
    // A notified thread counts as idle until it wakes, so the whole queue is compared: with one
    // idle thread, a second quick spawn sees 2 > 1 and starts another.
    if (queue_.size() <= idle_) {
        // An idle thread will take it.
        work_ready_.notify_one();
        return;
    }
    ++live_;
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    // The lock is held here, so the new thread cannot list itself as finished before its handle is
    // stored.
    try {
        *self = std::thread([this, self] { worker_loop(self); });
    } catch (...) {
        threads_.erase(self);
        --live_;
        if (live_ > 0) {
            return;  // no new thread now: a running one takes the task when it is free
        }
        // The lock has been held since the push, so the back is this task. Its handler runs
        // unlocked, on the caller's thread.
        Task task = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        if (task.on_failure) {
            try {
                task.on_failure("could not start a worker thread");
            } catch (...) {
            }
        }
    }
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return live_;
}

std::size_t WorkerPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

void WorkerPool::worker_loop(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) {
                break;
            }
            ++idle_;
            bool has_work = work_ready_.wait_for(lock, idle_timeout_,
                                                 [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!has_work) {
                break;  // idle for too long
            }
            continue;
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_task(task);
        task = Task{};  // release what the body captured outside the lock
        lock.lock();
    }
    finished_.push_back(self);
    --live_;
    if (live_ == 0) {
        all_done_.notify_all();
    }
}

void WorkerPool::reap_finished_locked(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) {
        return;
    }
    std::list<std::thread> done;
    for (auto it : finished_) {
        // Splicing moves the list nodes themselves, so the stored iterators stay valid.
        done.splice(done.end(), threads_, it);
    }
    finished_.clear();
    lock.unlock();
    for (auto& thread : done) {
        thread.join();  // the thread has left its loop; this returns at once
    }
    lock.lock();
}

// An exception leaving a thread's function would terminate the program, so body and handler each
// have a catch-all.
void WorkerPool::run_task(Task& task) {
    std::string failure;
    try {
        task.body();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (task.on_failure) {
        try {
            task.on_failure(failure);
        } catch (...) {
        }
    }
}

}  // namespace brindlecove::support

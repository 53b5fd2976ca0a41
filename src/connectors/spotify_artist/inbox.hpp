#pragma once

// What a reader window's hooks hand to the worker that waits for it. The hooks run on the main
// thread and only push; the worker pops with a deadline. The inbox closes once every sender is
// gone (the window and its hooks were destroyed), so a worker never waits for a dead window.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace brindlecove::connectors::spotify_artist::inbox {

template <class T>
class Inbox {
  public:
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        arrived_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        arrived_.notify_all();
    }

    enum class Wait { Item, TimedOut, Closed };
    struct Popped {
        Wait wait;
        std::optional<T> item;
    };
    // The next item; items pushed before the close still come first.
    Popped pop_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        arrived_.wait_until(lock, deadline, [this] { return !items_.empty() || closed_; });
        if (!items_.empty()) {
            T item = std::move(items_.front());
            items_.pop_front();
            return {Wait::Item, std::move(item)};
        }
        return {closed_ ? Wait::Closed : Wait::TimedOut, std::nullopt};
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<T> items_;
    bool closed_ = false;
};

// A sender for hooks: copies share one token, and the inbox closes when the last copy goes.
template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<Inbox<T>> inbox)
        : inbox_(inbox), token_(nullptr, [inbox](void*) { inbox->close(); }) {}
    void send(T item) const { inbox_->push(std::move(item)); }

  private:
    std::shared_ptr<Inbox<T>> inbox_;
    std::shared_ptr<void> token_;
};

}  // namespace brindlecove::connectors::spotify_artist::inbox

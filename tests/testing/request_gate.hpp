#pragma once

// Holds a fake's answers until the test lets them go: a handler calls `hold()`, which records
// that a request is waiting and blocks until `release()` (or a bound of its own, so that a failed
// test still ends); `wait_held()` waits until a request is held. A handler that may run after the
// test's scope ends (its request could still be on its way) holds the gate by a shared_ptr.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brindlecove::testing {

class RequestGate {
  public:
    RequestGate() = default;
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;
    // Lets every held request go and waits until each has left hold(): a gate that goes while a
    // fake's handler is still waking in it would leave that handler on a destroyed mutex.
    ~RequestGate() {
        std::unique_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return inside_ == 0; });
    }

    void hold() {
        std::unique_lock lock(mutex_);
        ++held_;
        ++inside_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
        --inside_;
        changed_.notify_all();
    }
    // Whether a request came to be held within `limit`.
    bool wait_held(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return held_ > 0; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    int inside_ = 0;
    bool open_ = false;
};

}  // namespace brindlecove::testing

#pragma once

// Holds a fake's answers until the test lets them go: a handler calls `hold()`, which records
// that a request is waiting and blocks until `release()` (or a bound of its own, so that a failed
// test still ends); `wait_held()` waits until a request is held.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brindlecove::testing {

class RequestGate {
  public:
    void hold() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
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
    bool open_ = false;
};

}  // namespace brindlecove::testing

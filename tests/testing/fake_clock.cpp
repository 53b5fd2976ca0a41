/*
 * Keeps a wall time and a monotonic time that move only when told to, and a sleeper that turns
 * each positive wait into a step of that clock.
 */
#include "fake_clock.hpp"

#include <numeric>
#include <utility>

namespace brindlecove::testing {

FakeClock::FakeClock(std::int64_t unix_seconds)
    : wall_(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds))),
      mono_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))) {}

std::chrono::system_clock::time_point FakeClock::system_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

std::chrono::steady_clock::time_point FakeClock::monotonic_now() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

void FakeClock::set_unix_seconds(std::int64_t unix_seconds) {
    set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}

void FakeClock::set_system_now(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    // The cast truncates toward zero where a clock ticks more coarsely than nanoseconds: with
    // microsecond ticks, 1500 ns adds 1 µs.
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

void FakeSleeper::sleep_for(std::chrono::milliseconds duration) {
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        waits_.push_back(duration);
        // Copied so that the hook runs with the mutex free: it may call waits() or set_hook()
        // itself, which would otherwise deadlock.
        hook = hook_;
    }
    // A zero or negative wait is still recorded and still reaches the hook, but leaves the clock
    // alone.
    if (duration > std::chrono::milliseconds::zero()) {
        clock_.advance(duration);
    }
    if (hook) {
        hook(duration);
    }
}

void FakeSleeper::set_hook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::chrono::milliseconds> FakeSleeper::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

std::chrono::milliseconds FakeSleeper::total() const {
    std::lock_guard lock(mutex_);
    return std::accumulate(waits_.begin(), waits_.end(), std::chrono::milliseconds::zero());
}

}  // namespace brindlecove::testing

#pragma once

// A clock whose time tests set and advance, and a sleeper that advances that clock instead of
// waiting and records every wait. Both are safe to use from several threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "support/clock.hpp"

namespace brindlecove::testing {

class FakeClock final : public support::Clock {
  public:
    // Starts at `unix_seconds` wall-clock time; the monotonic clock starts at an arbitrary
    // fixed point and only moves with `advance`.
    explicit FakeClock(std::int64_t unix_seconds = 1'700'000'000);

    std::chrono::system_clock::time_point system_now() const override;
    std::chrono::steady_clock::time_point monotonic_now() const override;

    // Sets the wall-clock time alone (it may go back); the monotonic clock stays.
    void set_unix_seconds(std::int64_t unix_seconds);
    void set_system_now(std::chrono::system_clock::time_point t);
    // Moves both clocks forward by `d`.
    void advance(std::chrono::nanoseconds d);

  private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point mono_;
};

class FakeSleeper final : public support::Sleeper {
  public:
    using Hook = std::function<void(std::chrono::milliseconds)>;

    explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}

    // Records the wait, advances the clock by it, then calls the hook (if set) with it.
    void sleep_for(std::chrono::milliseconds duration) override;

    // Called after each wait, e.g. to cancel an operation after its third wait.
    void set_hook(Hook hook);

    std::vector<std::chrono::milliseconds> waits() const;
    std::chrono::milliseconds total() const;

  private:
    FakeClock& clock_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> waits_;
    Hook hook_;
};

}  // namespace brindlecove::testing

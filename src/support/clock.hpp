#pragma once

// Wall-clock and monotonic time, and waiting, behind interfaces so that tests can replace them.

#include <chrono>
#include <cstdint>

namespace brindlecove::support {

class Clock {
  public:
    virtual ~Clock() = default;

    // The wall-clock time.
    virtual std::chrono::system_clock::time_point system_now() const = 0;
    // A clock that never goes back, for deadlines and elapsed time.
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;

    // Whole seconds / milliseconds since 1970-01-01T00:00:00Z (rounded down; negative before).
    std::int64_t unix_seconds() const;
    std::int64_t unix_millis() const;
};

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clock and sleeper; both live for the whole process and are safe to share.
const Clock& system_clock();
Sleeper& real_sleeper();

// Moves the wall-clock time system_clock() answers by `offset` for the rest of the process; its
// monotonic clock stays as it is. For the headless command driver alone, so that end-to-end tests
// can run the program at a time of their choosing (a token's expiry near): the application never
// calls it. Called before anything reads the time.
void shift_system_clock(std::chrono::system_clock::duration offset);

}  // namespace brindlecove::support

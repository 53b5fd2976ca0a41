#include "support/clock.hpp"

#include <atomic>
#include <thread>

namespace brindlecove::support {

namespace {

// The wall clock's shift (shift_system_clock), in the system clock's ticks.
std::atomic<std::chrono::system_clock::rep> wall_shift{0};

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point system_now() const override {
        return std::chrono::system_clock::now() +
               std::chrono::system_clock::duration(wall_shift.load(std::memory_order_relaxed));
    }
    std::chrono::steady_clock::time_point monotonic_now() const override {
        return std::chrono::steady_clock::now();
    }
};

class RealSleeper final : public Sleeper {
  public:
    void sleep_for(std::chrono::milliseconds duration) override {
        if (duration > std::chrono::milliseconds::zero()) {
            std::this_thread::sleep_for(duration);
        }
    }
};

}  // namespace

std::int64_t Clock::unix_seconds() const {
    return std::chrono::floor<std::chrono::seconds>(system_now().time_since_epoch()).count();
}

std::int64_t Clock::unix_millis() const {
    return std::chrono::floor<std::chrono::milliseconds>(system_now().time_since_epoch()).count();
}

// Never destroyed: threads that outlive main (a platform watcher logging at exit) may still
// read the time while the process's static objects are torn down.
const Clock& system_clock() {
    static const SystemClock* const clock = new SystemClock();
    return *clock;
}

Sleeper& real_sleeper() {
    static RealSleeper* const sleeper = new RealSleeper();
    return *sleeper;
}

void shift_system_clock(std::chrono::system_clock::duration offset) {
    wall_shift.store(offset.count(), std::memory_order_relaxed);
}

}  // namespace brindlecove::support

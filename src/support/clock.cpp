#include "support/clock.hpp"

#include <thread>

namespace brindlecove::support {

namespace {

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point system_now() const override {
        return std::chrono::system_clock::now();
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

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

Sleeper& real_sleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

}  // namespace brindlecove::support

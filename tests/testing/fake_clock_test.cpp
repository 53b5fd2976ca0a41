/*
 * Checks that sleeping moves both fake clocks by the exact wait, and that setting the wall time
 * leaves the monotonic one alone.
 */
#include "fake_clock.hpp"

#include <gtest/gtest.h>

using brindlecove::testing::FakeClock;
using brindlecove::testing::FakeSleeper;
using namespace std::chrono_literals;

namespace {

TEST(FakeClock, SleepingAdvancesBothClocksAndIsRecorded) {
    FakeClock clock(1'000);
    FakeSleeper sleeper(clock);
    const auto mono_start = clock.monotonic_now();

    int hook_calls = 0;
    sleeper.set_hook([&](std::chrono::milliseconds d) {
        ++hook_calls;
        EXPECT_EQ(d, 1500ms);
    });
    sleeper.sleep_for(1500ms);
    // An empty hook switches the callback off, so the second sleep leaves hook_calls at 1.
    sleeper.set_hook({});
    sleeper.sleep_for(600'000ms);

    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds>{1500ms, 600'000ms}));
    EXPECT_EQ(sleeper.total(), 601'500ms);
    // 1'000 s plus 601.5 s is 1'601.5 s: whole seconds drop the half, milliseconds keep it.
    EXPECT_EQ(clock.unix_seconds(), 1'601);
    EXPECT_EQ(clock.unix_millis(), 1'601'500);
    EXPECT_EQ(clock.monotonic_now() - mono_start, 601'500ms);
}

TEST(FakeClock, WallClockMayBeSetBackWithoutMovingTheMonotonicClock) {
    FakeClock clock;
    const auto mono = clock.monotonic_now();
    clock.set_unix_seconds(-5);
    EXPECT_EQ(clock.unix_seconds(), -5);
    // One millisecond before the epoch lies in second -1; truncating toward zero would give 0.
    clock.set_system_now(std::chrono::system_clock::time_point(-1ms));
    EXPECT_EQ(clock.unix_seconds(), -1);  // rounded down
    EXPECT_EQ(clock.unix_millis(), -1);
    EXPECT_EQ(clock.monotonic_now(), mono);
}

}  // namespace

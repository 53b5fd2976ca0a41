// The system clock's shift, which the command driver's --clock-at makes: the wall clock moves by
// it, as every reader of the process's clock sees it; the monotonic clock does not.

#include "support/clock.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using brindlecove::support::shift_system_clock;
using brindlecove::support::system_clock;

TEST(SystemClockTest, AShiftMovesTheWallClockAloneAndCanBeUndone) {
    const auto wall = std::chrono::system_clock::now();
    const auto monotonic = std::chrono::steady_clock::now();
    shift_system_clock(-48h);
    const auto shifted_wall = system_clock().system_now();
    const auto shifted_monotonic = system_clock().monotonic_now();
    shift_system_clock(0s);

    // The shift, give or take the time the lines above took.
    EXPECT_LT(shifted_wall, wall - 47h);
    EXPECT_GE(shifted_wall, wall - 48h);
    EXPECT_GE(shifted_monotonic, monotonic);
    EXPECT_LT(shifted_monotonic, monotonic + 1h);
    EXPECT_GE(system_clock().system_now(), wall);
}

}  // namespace

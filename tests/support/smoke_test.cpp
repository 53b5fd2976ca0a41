/*
 * Passes once the test program builds, links and starts running.
 */
#include <gtest/gtest.h>

TEST(Smoke, BuildsAndRuns) { SUCCEED(); }

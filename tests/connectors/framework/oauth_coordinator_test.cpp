/*
 * Checks that a coordinator lets one sign-in run at a time, whatever its key. A successful
 * try_begin hands back a guard that holds the single slot, and active_key reports the key held
 * until that guard ends. The tests follow a claim through refusal, scope exit, exception
 * unwinding, a move into a longer-lived guard, and a race between threads.
 */
#include "connectors/framework/oauth_coordinator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brindlecove::connectors::framework::oauth_coordinator {
namespace {

const char* kRefusal =
    "a youtube authorization flow is already in progress; finish or cancel it before starting "
    "another";

TEST(OAuthCoordinatorTest, SecondSignInIsRefusedNamingTheRunningOne) {
    OAuthCoordinator c;
    auto youtube = c.try_begin("youtube");
    ASSERT_TRUE(youtube.has_value());
    // The running key is in the list too: there is one slot for all connectors, so asking for
    // "youtube" again is refused like any other key.
    for (const char* key : {"spotify", "youtube", "facebook_personal"}) {
        const auto refused = c.try_begin(key);
        ASSERT_FALSE(refused.has_value()) << key;
        EXPECT_EQ(refused.error().kind, error::ConnectorErrorKind::Internal);
        EXPECT_EQ(refused.error().message, kRefusal);
    }
    EXPECT_EQ(c.active_key(), "youtube");
}

TEST(OAuthCoordinatorTest, GuardReleasesOnEveryWayOut) {
    OAuthCoordinator c;
    {
        auto g = c.try_begin("x");
        ASSERT_TRUE(g);
    }
    EXPECT_EQ(c.active_key(), std::nullopt);

    // Unwinding through an exception releases too.
    try {
        auto g = c.try_begin("tiktok");
        ASSERT_TRUE(g);
        throw std::runtime_error("sign-in failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(c.active_key(), std::nullopt);

    // A moved-from guard releases nothing; the guard it moved to releases when it ends.
    std::optional<OAuthGuard> moved;
    {
        auto g = c.try_begin("threads");
        ASSERT_TRUE(g);
        // After the move, g still wraps a guard, now an emptied one, and it is destroyed at the
        // closing brace while the claim lives on in moved.
        moved.emplace(std::move(*g));
    }
    EXPECT_EQ(c.active_key(), "threads");
    moved.reset();
    EXPECT_EQ(c.active_key(), std::nullopt);
    EXPECT_TRUE(c.try_begin("spotify").has_value());
}

TEST(OAuthCoordinatorTest, OnlyOneOfManyConcurrentClaimsWins) {
    OAuthCoordinator c;
    std::atomic<int> winners = 0;
    std::atomic<bool> go = false;
    std::atomic<int> holding = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            auto g = c.try_begin("k" + std::to_string(i));
            if (g) {
                ++winners;
                // The increment returns the new count, so a second guard alive at the same moment
                // would read 2 here.
                EXPECT_EQ(++holding, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // The count drops before g is destroyed, so the next winner cannot see this thread
                // still counted.
                --holding;
            }
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    // An exact count would be wrong: a thread that is scheduled after the first holder's 20 ms may
    // rightly claim the freed slot.
    EXPECT_GE(winners, 1);
    EXPECT_EQ(c.active_key(), std::nullopt);
}

}  // namespace
}  // namespace brindlecove::connectors::framework::oauth_coordinator

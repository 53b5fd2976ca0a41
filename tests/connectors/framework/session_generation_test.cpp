// A session generation: a flow's writes run only while the session it started in is current,
// and the end of a session runs under the same write lock.

#include "connectors/framework/session_generation.hpp"

#include <mutex>

#include <gtest/gtest.h>

namespace brindlecove::connectors::framework {
namespace {

TEST(SessionGeneration, AFlowWritesOnlyWhileItsSessionIsCurrent) {
    std::mutex lock;
    SessionGeneration generation(lock);
    const auto started = generation.current();
    int writes = 0;
    EXPECT_TRUE(generation.write_if_current(started, [&] {
        EXPECT_FALSE(lock.try_lock());
        ++writes;
    }));
    EXPECT_EQ(generation.end_session([&] {
        EXPECT_FALSE(lock.try_lock());
        return 7;
    }),
              7);
    EXPECT_FALSE(generation.write_if_current(started, [&] { ++writes; }));
    EXPECT_EQ(writes, 1);
    // A flow started after the disconnect belongs to the new session.
    EXPECT_TRUE(generation.write_if_current(generation.current(), [&] { ++writes; }));
    EXPECT_EQ(writes, 2);
}

// A sign-in (or a credential from the cloud) starts a new session: the flow that stored goes on in
// it, and every flow begun before it is told it was replaced; a disconnect afterwards ends them.
TEST(SessionGeneration, ASessionThatBeginsReplacesTheOlderFlowsAndAnEndEndsThem) {
    std::mutex lock;
    SessionGeneration generation(lock);
    const auto older = generation.current();
    auto signing_in = generation.current();
    EXPECT_EQ(generation.begin_session(signing_in,
                                       [&] {
                                           EXPECT_FALSE(lock.try_lock());
                                           return true;
                                       }),
              SessionGeneration::Outcome::written);
    EXPECT_NE(signing_in, older);
    EXPECT_EQ(signing_in, generation.current());

    int writes = 0;
    EXPECT_EQ(generation.write_in_session(older, [&] { ++writes; }),
              SessionGeneration::Outcome::replaced);
    EXPECT_EQ(generation.write_in_session(signing_in, [&] { ++writes; }),
              SessionGeneration::Outcome::written);
    // A save that stored nothing begins no session.
    auto failed = generation.current();
    EXPECT_EQ(generation.begin_session(failed, [] { return false; }),
              SessionGeneration::Outcome::written);
    EXPECT_EQ(failed, signing_in);
    // An older flow cannot begin one either.
    auto late = older;
    EXPECT_EQ(generation.begin_session(late, [&] { return ++writes > 0; }),
              SessionGeneration::Outcome::replaced);

    generation.end_session([] {});
    EXPECT_TRUE(generation.ended_since(older));
    EXPECT_TRUE(generation.ended_since(signing_in));
    EXPECT_FALSE(generation.ended_since(generation.current()));
    EXPECT_EQ(generation.write_in_session(signing_in, [&] { ++writes; }),
              SessionGeneration::Outcome::ended);
    EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace brindlecove::connectors::framework

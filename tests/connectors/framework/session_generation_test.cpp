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

}  // namespace
}  // namespace brindlecove::connectors::framework

/*
 * Checks that build runs its callback on a separate thread with at least kStackSize of stack and
 * returns the context, and that a failed callback ends the process with code 101.
 */
#include "page/context_thread.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

namespace brindlecove::page::context_thread {
namespace {

TEST(ContextThread, BuildsOnItsOwnThreadWithTheLargeStack) {
    pthread_t caller = pthread_self();
    std::size_t stack = 0;
    bool other_thread = false;
    // The callback writes to these locals by reference, and they are read after build has returned
    // its result.
    page::app_config::GeneratedContext context = build([&] {
        other_thread = !pthread_equal(caller, pthread_self());
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        return page::app_config::build_context();
    });
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kStackSize);
    EXPECT_EQ(context.config.identifier, "com.brindlecove.desktop");
}

TEST(ContextThreadDeathTest, FailedBuildExitsWith101) {
    // The exit happens in a child process, so the test run itself survives it.
    EXPECT_EXIT(build([]() -> std::expected<page::app_config::GeneratedContext, std::string> {
                    return std::unexpected(std::string("version did not parse"));
                }),
                ::testing::ExitedWithCode(101),
                "generated application context failed during creation: version did not parse");
}

}  // namespace
}  // namespace brindlecove::page::context_thread

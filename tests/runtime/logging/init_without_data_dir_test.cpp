// Without an application data directory the pipeline still filters and keeps warnings, but
// writes nothing anywhere.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "runtime/logging/log.hpp"
#include "runtime/logging/pipeline.hpp"
#include "runtime/logging/recent_errors.hpp"

namespace brindlecove::runtime::logging {
namespace {

TEST(InitWithoutDataDir, KeepsWarningsInTheBufferOnly) {
    ::unsetenv("BRINDLECOVE_LOG");
    // A writable array, because mkstemp() replaces the X characters in place.
    char path[] = "/tmp/bcv-console-XXXXXX";
    int capture = ::mkstemp(path);
    ASSERT_GE(capture, 0);
    // Earlier buffered output must leave before the descriptors move, or it would be counted as
    // written by the pipeline.
    fflush(stdout);
    fflush(stderr);
    int saved_out = ::dup(1);
    int saved_err = ::dup(2);
    ::dup2(capture, 1);
    ::dup2(capture, 2);

    auto answer = init(std::nullopt);
    if (!answer) {
        // The failure to log to a file is itself logged as a warning, and becomes the first entry
        // in the buffer.
        warn(kRootTarget, answer.error());
    }
    info(kRootTarget, "starting Brindlecove 1.0.6 on desktop");
    warn("brindlecove_desktop_lib::env", "No .env file found in any of the checked locations:");

    fflush(stdout);
    fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    // The offset of the end is the number of bytes that reached either stream. It is taken after
    // the flush and after both descriptors are back.
    off_t written = ::lseek(capture, 0, SEEK_END);
    ::close(capture);
    ::unlink(path);

    EXPECT_EQ(written, 0);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "file logging unavailable: no app data directory");
    EXPECT_EQ(log_dir(), std::nullopt);
    auto recent = recent_errors();
    // The answer and the .env warning; the info line in between is not kept.
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].message, "file logging unavailable: no app data directory");
    EXPECT_EQ(recent[0].target, "brindlecove_desktop_lib");
    EXPECT_EQ(recent[1].target, "brindlecove_desktop_lib::env");
}

}  // namespace
}  // namespace brindlecove::runtime::logging

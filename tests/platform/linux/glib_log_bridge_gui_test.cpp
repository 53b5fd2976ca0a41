// GLib records reach the log file through the bridge, with their own target and origin fields.

#include "platform/linux/glib_log_bridge.hpp"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "runtime/logging/pipeline.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::platform::linux_layer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(GlibLogBridge, ForwardsRecordsIntoThePipeline) {
    const TempDir temp{"bcv-glib-log"};
    const fs::path dir = temp / "logs";
    // The fake clock stands still at 1,700,000,000 seconds after the epoch, which is
    // 2023-11-14T22:13:20 UTC. Both the name of the log file opened below and the timestamps in
    // the expected lines follow from it.
    testing::FakeClock clock(1'700'000'000);
    ASSERT_TRUE(runtime::logging::install(
                    std::make_unique<runtime::logging::Pipeline>(runtime::logging::PipelineOptions{
                        .log_dir = dir, .filter = "info", .recent = {}, .clock = &clock}))
                    .has_value());
    ASSERT_TRUE(install_glib_log_bridge(runtime::logging::Level::Info).has_value());
    // A second install while the first is in place must report an error.
    EXPECT_FALSE(install_glib_log_bridge(runtime::logging::Level::Info).has_value());

    // GLib fills in the format of MESSAGE before the bridge sees it. The line break in the
    // argument must come out as a backslash and an n, so that one record stays one line.
    g_log_structured("Test-Domain", G_LOG_LEVEL_WARNING, "CODE_FILE", "gtest.c", "CODE_LINE", "42",
                     "MESSAGE", "something %s", "odd\nhappened");
    g_log("Test-Domain", G_LOG_LEVEL_DEBUG, "debug is filtered out");
    // With no domain, the target falls back to "glib", and GLib's message level is written as
    // INFO.
    g_message("a message without a domain");

    std::ifstream in(dir / "brindlecove.2023-11-14.log");
    std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(contents,
              "2023-11-14T22:13:20.000000Z  WARN Test-Domain: something odd\\nhappened "
              "log.target=Test-Domain log.file=gtest.c log.line=42\n"
              "2023-11-14T22:13:20.000000Z  INFO glib: a message without a domain "
              "log.target=glib\n");
    // Both records reach the file, but just the warning is kept among the recent ones.
    auto recent = runtime::logging::installed_pipeline()->recent()->snapshot();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].target, "Test-Domain");
}

}  // namespace
}  // namespace brindlecove::platform::linux_layer

// The order of start-up's own log lines, seen through a pipeline with a file: the warning that
// logging answers comes first, then the start-up line, then whatever the later steps log.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/headless_context.hpp"
#include "app/startup.hpp"
#include "runtime/logging/pipeline.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::app::startup {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;

std::vector<std::string> log_lines(const fs::path& dir) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
    }
    return lines;
}

// Logging answers a warning here because a pipeline is already in place (the only way to get
// one while still seeing the lines in a file); start-up logs it first, then its start-up line.
TEST(StartupLogOrderTest, TheLoggingWarningComesBeforeTheStartupLine) {
    const TempDir dir{"brindlecove-startup-order"};
    ::unsetenv("BRINDLECOVE_LOG");
    ::unsetenv("BRINDLECOVE_ENV_PATH");
    ASSERT_TRUE(
        runtime::logging::install(std::make_unique<runtime::logging::Pipeline>(
                                      runtime::logging::PipelineOptions{.log_dir = dir / "logs"}))
            .has_value());

    auto app = std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{});
    brindlecove::commands::StateManager state;
    wire_services(app, state);

    const auto lines = log_lines(dir / "logs");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" WARN brindlecove_desktop_lib: a logger is already installed"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" INFO brindlecove_desktop_lib: starting Brindlecove 1.0.6 on desktop"),
              std::string::npos)
        << lines[1];
}

}  // namespace
}  // namespace brindlecove::app::startup

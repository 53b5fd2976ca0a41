#pragma once

// The process's log pipeline, installed once per test program with every level let through
// and a file sink in a private directory, read back as text. The directory goes with the
// program's exit.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/logging/pipeline.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::testing {

class LogCapture {
  public:
    static LogCapture& get() {
        static LogCapture capture;
        return capture;
    }

    // Everything logged since the last call.
    std::string take() {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            std::filesystem::resize_file(entry.path(), 0);
        }
        return text;
    }

  private:
    LogCapture() : dir_("bcv-log") {
        auto installed = runtime::logging::install(
            std::make_unique<runtime::logging::Pipeline>(runtime::logging::PipelineOptions{
                .log_dir = dir_.path(), .filter = "trace", .recent = {}, .clock = nullptr}));
        EXPECT_TRUE(installed.has_value());
    }

    TempDir dir_;
};

}  // namespace brindlecove::testing

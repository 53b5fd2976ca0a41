#pragma once

// The process's log pipeline: a filter, a daily UTC log file in the application data directory
// and the recent-errors buffer. Nothing is ever written to standard output or standard error.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/logging/log.hpp"
#include "runtime/logging/recent_errors.hpp"
#include "support/clock.hpp"

namespace brindlecove::runtime::logging {

// The environment variable holding the filter directives ("info,brindlecove_desktop_lib::x=debug").
inline constexpr std::string_view kFilterVariable = "BRINDLECOVE_LOG";

// "info" and debug for the connector, provider, migration and publishing modules.
std::string default_directives();

struct PipelineOptions {
    // The directory for the daily files (the `logs` directory); created when missing. None: no
    // file sink.
    std::optional<std::filesystem::path> log_dir;
    // Filter directives; none or text that does not parse: the default directives.
    std::optional<std::string> filter;
    // Where warnings and errors are kept; none: a buffer of this pipeline's own.
    std::shared_ptr<RecentErrorsBuffer> recent;
    // The time of writing; none: the system clock. Must outlive the pipeline.
    const support::Clock* clock = nullptr;
};

class Pipeline {
  public:
    explicit Pipeline(PipelineOptions options);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool enabled(Level level, std::string_view target) const noexcept;
    void log(Level level, std::string_view target, std::string_view message,
             std::span<const Field> fields) noexcept;

    // The log directory, set when the file sink opened.
    const std::optional<std::filesystem::path>& log_dir() const noexcept;
    // Why there is no file sink ("could not create …", "could not open the log file: …").
    const std::optional<std::string>& file_sink_problem() const noexcept;
    // The most detailed level the filter lets through for any target; none when all is off.
    std::optional<Level> max_level() const noexcept;
    const std::shared_ptr<RecentErrorsBuffer>& recent() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Installs the forwarding of a library's log records into the pipeline (for GLib, see
// platform/linux/glib_log_bridge.hpp), up to `max_level`; answers the facility's error text when
// a bridge was installed before.
using LibraryBridge = std::function<std::expected<void, std::string>(std::optional<Level>)>;

// Builds the process pipeline once, at start-up, from the application data directory (its
// `logs` directory holds the files; none: no file) and BRINDLECOVE_LOG, and installs it with the
// library bridge. Answers a warning text for the caller to log: "file logging unavailable: …" or
// "a logger is already installed: …".
std::expected<void, std::string> init(const std::optional<std::filesystem::path>& data_dir,
                                      const LibraryBridge& bridge = {});

// Installs a pipeline as the process's own; fails with the reason when one was installed
// before (the given one is then discarded).
std::expected<void, std::string> install(std::unique_ptr<Pipeline> pipeline);

// The installed pipeline, or null before `init`/`install`.
Pipeline* installed_pipeline() noexcept;

// The log directory of the installed pipeline (LOG_DIR); none without a file sink.
std::optional<std::filesystem::path> log_dir();

}  // namespace brindlecove::runtime::logging

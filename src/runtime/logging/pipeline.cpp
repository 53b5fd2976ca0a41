#include "runtime/logging/pipeline.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "runtime/env.hpp"
#include "runtime/folder_trust.hpp"
#include "runtime/logging/filter.hpp"
#include "runtime/logging/rolling_file.hpp"
#include "runtime/logging/sanitize.hpp"
#include "support/owned_entry.hpp"
#include "support/private_path.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace brindlecove::runtime::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFilePrefix = "brindlecove";
constexpr std::string_view kFileSuffix = "log";
constexpr std::size_t kFilesKept = 7;

// Logging starts before anything else on a first run, so the folders it makes (the data
// folder among them) are made for their owner alone rather than with the umask's mode. The log
// folder itself, made now or found, must be one of ours that no one else can write to, and not
// a link: the log goes nowhere else.
std::expected<support::owned_entry::Descriptor, std::string> make_owner_only_dirs(
    const fs::path& dir) {
    auto made = support::owned_entry::make_folder(dir);
    if (made)
        return std::move(*made);
    if (made.error().by_rule())
        return std::unexpected(support::private_path::refused_folder("log", made.error()));
    return std::unexpected(
        fmt::format("could not create {}: {}", dir.string(), made.error().error.message()));
}

// Modules that log at DEBUG by default, below the root module.
constexpr std::string_view kDebugModules[] = {
    "connector_core", "youtube",   "tiktok",    "spotify",
    "facebook",       "instagram", "migration", "publishing",
};

constexpr std::string_view kAlreadyInstalled = "the process log pipeline was installed before";

std::string_view line_label(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return " WARN";
        case Level::Info:
            return " INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "TRACE";
}

std::atomic<Pipeline*> g_installed{nullptr};

}  // namespace

std::string default_directives() {
    std::string directives = "info";
    for (std::string_view module : kDebugModules) {
        directives += fmt::format(",{}::{}=debug", kRootTarget, module);
    }
    return directives;
}

struct Pipeline::State {
    explicit State(Filter f) : filter(std::move(f)) {}

    Filter filter;
    const support::Clock* clock = nullptr;
    std::shared_ptr<RecentErrorsBuffer> recent;
    std::optional<fs::path> log_dir;
    std::optional<std::string> problem;
    std::mutex file_mutex;
    std::optional<RollingFile> file;
};

Pipeline::Pipeline(PipelineOptions options) {
    std::optional<Filter> filter;
    if (options.filter) {
        filter = Filter::parse(*options.filter);
    }
    if (!filter) {
        filter = Filter::parse(default_directives());
    }
    state_ = std::make_unique<State>(std::move(*filter));
    state_->clock = options.clock ? options.clock : &support::system_clock();
    state_->recent =
        options.recent ? std::move(options.recent) : std::make_shared<RecentErrorsBuffer>();

    if (!options.log_dir) {
        return;
    }
    const fs::path& dir = *options.log_dir;
    // What the folders and the day's file narrow is logged in that file, once it is open.
    support::owned_entry::ScopedNarrowings narrowings;
    auto made = make_owner_only_dirs(dir);
    if (!made) {
        state_->problem = made.error();
        return;
    }
    auto file =
        RollingFile::open(std::move(*made), dir, std::string(kFilePrefix), std::string(kFileSuffix),
                          kFilesKept, state_->clock->system_now());
    if (!file) {
        state_->problem = "could not open the log file: " + file.error();
        return;
    }
    state_->file.emplace(std::move(*file));
    state_->log_dir = dir;
    std::vector<support::owned_entry::Narrowing> narrowed = narrowings.take();
    for (auto& more : state_->file->take_narrowed())
        narrowed.push_back(std::move(more));
    for (const auto& each : narrowed)
        log(Level::Info, folder_trust::kLogTarget,
            folder_trust::narrowed_text(each.entry, each.before, each.after), {});
}

Pipeline::~Pipeline() = default;

bool Pipeline::enabled(Level level, std::string_view target) const noexcept {
    return state_->filter.enabled(level, target);
}

void Pipeline::log(Level level, std::string_view target, std::string_view message,
                   std::span<const Field> fields) noexcept {
    if (!enabled(level, target)) {
        return;
    }
    try {
        auto now = state_->clock->system_now();
        if (state_->file) {
            std::string line = fmt::format("{} {} {}: {}\n", support::time::format_rfc3339(now, 6),
                                           line_label(level), escape_controls(target),
                                           format_fields(message, fields));
            std::optional<std::string> switch_problem;
            std::vector<support::owned_entry::Narrowing> narrowed;
            {
                std::lock_guard lock(state_->file_mutex);
                switch_problem = state_->file->write(line, now);
                narrowed = state_->file->take_narrowed();
            }
            // A new day's file narrowed as it was opened, said once the file's lock is let go.
            for (const auto& each : narrowed)
                log(Level::Info, folder_trust::kLogTarget,
                    folder_trust::narrowed_text(each.entry, each.before, each.after), {});
            // A new day's file that is refused keeps the log in the old one; that is said once,
            // in the log and on standard error, with what puts it right.
            if (switch_problem) {
                std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                             switch_problem->c_str());
                log(Level::Warn, kRootTarget, *switch_problem, {});
            }
        }
        if (level > Level::Warn) {
            return;
        }
        // What the page is shown: masked, and a name that is not UTF-8 escaped as in the file
        // (its lines stay lines: a command is shown on a line of its own).
        const auto shown = [](std::string_view value) {
            return support::text::escape_ill_formed(sanitize_value(value));
        };
        RecentError entry{
            .timestamp = support::time::format_rfc3339(now, 3),
            .level = level == Level::Error ? "ERROR" : "WARN",
            .target = support::text::escape_ill_formed(target),
            .message = shown(message),
            .connector_id = std::nullopt,
        };
        for (const Field& field : fields) {
            if (field.name == "message") {
                entry.message = shown(field.value);
            } else if (field.name == "connector") {
                entry.connector_id = shown(field.value);
            }
        }
        state_->recent->push(std::move(entry));
    } catch (...) {
        // An event that cannot be formatted (out of memory) is dropped.
    }
}

const std::optional<fs::path>& Pipeline::log_dir() const noexcept {
    return state_->log_dir;
}

const std::optional<std::string>& Pipeline::file_sink_problem() const noexcept {
    return state_->problem;
}

std::optional<Level> Pipeline::max_level() const noexcept {
    return state_->filter.max_level();
}

const std::shared_ptr<RecentErrorsBuffer>& Pipeline::recent() const noexcept {
    return state_->recent;
}

std::expected<void, std::string> install(std::unique_ptr<Pipeline> pipeline) {
    Pipeline* expected = nullptr;
    if (!g_installed.compare_exchange_strong(expected, pipeline.get(), std::memory_order_acq_rel)) {
        return std::unexpected(std::string(kAlreadyInstalled));
    }
    // The installed pipeline lives until the process ends.
    (void)pipeline.release();
    return {};
}

std::expected<void, std::string> init(const std::optional<fs::path>& data_dir,
                                      const LibraryBridge& bridge) {
    if (g_installed.load(std::memory_order_acquire) != nullptr) {
        return std::unexpected(fmt::format("a logger is already installed: {}", kAlreadyInstalled));
    }
    PipelineOptions options{
        .log_dir = data_dir ? std::optional<fs::path>(*data_dir / "logs") : std::nullopt,
        .filter = runtime::env::get(kFilterVariable),
        .recent = recent_buffer(),
        .clock = nullptr,
    };
    auto pipeline = std::make_unique<Pipeline>(std::move(options));
    std::optional<std::string> problem = data_dir
                                             ? pipeline->file_sink_problem()
                                             : std::optional<std::string>("no app data directory");
    std::optional<Level> max_level = pipeline->max_level();
    if (auto installed = install(std::move(pipeline)); !installed) {
        return std::unexpected("a logger is already installed: " + installed.error());
    }
    if (bridge) {
        if (auto bridged = bridge(max_level); !bridged) {
            return std::unexpected("a logger is already installed: " + bridged.error());
        }
    }
    if (problem) {
        return std::unexpected("file logging unavailable: " + *problem);
    }
    return {};
}

Pipeline* installed_pipeline() noexcept {
    return g_installed.load(std::memory_order_acquire);
}

std::optional<fs::path> log_dir() {
    if (Pipeline* p = installed_pipeline()) {
        return p->log_dir();
    }
    return std::nullopt;
}

}  // namespace brindlecove::runtime::logging

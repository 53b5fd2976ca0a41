/*
 * Holds the pipeline's options and its buffer of recent errors in a private State, while records
 * passed to log are dropped and every level reads as disabled. The log directory and the sink
 * problem stay empty, and init and install answer success and keep nothing.
 */
#include "logging/pipeline.hpp"

namespace brindlecove::logging {

struct Pipeline::State {
    PipelineOptions options;
    std::optional<std::filesystem::path> log_dir;
    std::optional<std::string> problem;
};

std::string default_directives() {
    return "info";
}

Pipeline::Pipeline(PipelineOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    // A caller that brings no buffer gets a new one, so recent() does not hand out null.
    if (!state_->options.recent) {
        state_->options.recent = std::make_shared<RecentErrorsBuffer>();
    }
}
// Defaulted here because unique_ptr can delete a State only where that type is complete.
Pipeline::~Pipeline() = default;

bool Pipeline::enabled(Level, std::string_view) const noexcept {
    return false;
}
void Pipeline::log(Level, std::string_view, std::string_view, std::span<const Field>) noexcept {}
const std::optional<std::filesystem::path>& Pipeline::log_dir() const noexcept {
    return state_->log_dir;
}
const std::optional<std::string>& Pipeline::file_sink_problem() const noexcept {
    return state_->problem;
}
std::optional<Level> Pipeline::max_level() const noexcept {
    return std::nullopt;
}
const std::shared_ptr<RecentErrorsBuffer>& Pipeline::recent() const noexcept {
    return state_->options.recent;
}

std::expected<void, std::string> init(const std::optional<std::filesystem::path>&,
                                      const LibraryBridge&) {
    return {};
}

std::expected<void, std::string> install(std::unique_ptr<Pipeline>) {
    return {};
}

std::optional<std::filesystem::path> log_dir() {
    return std::nullopt;
}

}  // namespace brindlecove::logging

/*
 * Gives every environment request a fixed answer: loading reports NotFound, lookups find nothing,
 * set_if_absent returns false and stores nothing, and the two log functions write nothing.
 * Arguments are ignored.
 */
#include "env.hpp"

namespace brindlecove::env {

LoadOutcome load(const std::optional<std::filesystem::path>&,
                 const std::optional<std::filesystem::path>&) {
    return NotFound{};
}

void log_diagnostic(const LoadOutcome&) {}

void log_missing_required_vars() {}

std::optional<std::filesystem::path> bundled_resource_dir(
    const std::optional<std::filesystem::path>&) {
    return std::nullopt;
}

std::optional<std::string> get(std::string_view) {
    return std::nullopt;
}

bool is_present(std::string_view) {
    return false;
}

bool set_if_absent(std::string_view, std::string_view) {
    return false;
}

}  // namespace brindlecove::env

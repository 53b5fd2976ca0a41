/*
 * Formats the dispatcher's and the binding step's messages, inserting names and descriptions
 * unchanged; the callers wrap the returned strings in failure answers.
 */
#include "commands/dispatch_errors.hpp"

#include <fmt/format.h>

namespace brindlecove::commands::dispatch_errors {

std::string not_found(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::string missing_key(std::string_view command, std::string_view key) {
    // Key and command each appear twice, hence the repeated arguments: `path` missing from
    // `diagnostics_save_report` ends in "command diagnostics_save_report missing required key
    // path".
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                       key, command, command, key);
}

std::string invalid_arg(std::string_view command, std::string_view key,
                        std::string_view description) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, description);
}

std::string state_not_managed(std::string_view command, std::string_view key) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
        "using this command",
        key, command);
}

std::string internal_task_error(std::string_view description) {
    return fmt::format("internal task error: {}", description);
}

}  // namespace brindlecove::commands::dispatch_errors

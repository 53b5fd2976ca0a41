#pragma once

// The texts the dispatcher and its binding step answer themselves, each sent to the page as a
// JSON string. The backquotes around keys and command names are part of the texts.

#include <string>
#include <string_view>

namespace brindlecove::commands::dispatch_errors {

// A name that is not in the command table.
std::string not_found(std::string_view command);
// A required JSON argument that is missing.
std::string missing_key(std::string_view command, std::string_view key);
// A JSON argument whose value has the wrong type; `description` is the reader's account of it.
std::string invalid_arg(std::string_view command, std::string_view key,
                        std::string_view description);
// A managed state object that was never managed.
std::string state_not_managed(std::string_view command, std::string_view key);
// A handler that ended on an unhandled failure, in the form every catch-all kind carries:
// "internal task error: " and the failure's description.
std::string internal_task_error(std::string_view description);

}  // namespace brindlecove::commands::dispatch_errors

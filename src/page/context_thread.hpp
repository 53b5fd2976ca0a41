#pragma once

// Start-up builds the application context (configuration, permission lists, asset table) on
// a dedicated thread with an 8 MiB stack and waits for it.

#include <expected>
#include <functional>
#include <string>

#include "page/app_config.hpp"

namespace brindlecove::page::context_thread {

inline constexpr std::size_t kStackSize = 8 * 1024 * 1024;

using Builder = std::function<std::expected<page::app_config::GeneratedContext, std::string>()>;

// Runs `build` on the context thread and answers its result. When the thread cannot be
// started, or `build` fails, the process writes one line to standard error and exits with
// status 101: nothing has been logged or shown at this point.
page::app_config::GeneratedContext build(const Builder& build = page::app_config::build_context);

}  // namespace brindlecove::page::context_thread

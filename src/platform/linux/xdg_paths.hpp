#pragma once

// Where the application's folders are on a freedesktop system: the data and configuration
// directories under $XDG_DATA_HOME / $XDG_CONFIG_HOME (falling back on ~/.local/share and
// ~/.config), and the resource directory beside the installed program, or the source tree for
// a program run from its build tree. Resolving creates nothing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_context.hpp"

namespace brindlecove::platform::linux_layer::xdg_paths {

// The folder name under the XDG base directories.
inline constexpr std::string_view kAppIdentifier = "com.brindlecove.desktop";

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

PathResult app_data_dir(const EnvLookup& env = process_env);
PathResult app_config_dir(const EnvLookup& env = process_env);
PathResult resource_dir();

}  // namespace brindlecove::platform::linux_layer::xdg_paths

#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace brindlecove::runtime::device_identity {

// The answer of `device_platform_command`.
inline constexpr std::string_view kPlatformLabel = "desktop";

// The device label when the system names nothing usable.
inline constexpr std::string_view kFallbackLabel = "Brindlecove Desktop";

// How long each system command may run before it is stopped.
inline constexpr std::chrono::milliseconds kCommandTimeLimit{2000};

// The label of this computer: the pretty host name from `hostnamectl`, else the host name from
// `hostname` (one ".local" removed), else "Brindlecove Desktop". Runs up to two system commands
// (found on PATH, no shell), each stopped after `time_limit`. Never fails. This is also the
// answer of `device_display_name_command`.
std::string device_display_name(std::chrono::milliseconds time_limit = kCommandTimeLimit);

}  // namespace brindlecove::runtime::device_identity

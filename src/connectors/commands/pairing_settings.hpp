#pragma once

// - web_login_settings_problem: why pairing with the web app cannot work with the settings this
//   program started with (its web address unset or not a secure one), and the settings file a
//   person adds it to; null when pairing codes can be made. The page asks before it offers a
//   pairing code, since the settings are read once, at start.

#include <optional>

#include "connectors/framework/settings_report.hpp"
#include "platform/app_context.hpp"

namespace brindlecove::connectors::commands::pairing_settings {

std::optional<connectors::framework::settings_report::SettingsReport> web_login_settings_problem(
    platform::AppContext& app);

}  // namespace brindlecove::connectors::commands::pairing_settings

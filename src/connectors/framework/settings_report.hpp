#pragma once

// What a connector whose settings do not load tells the page: why, in the connector's own words,
// and the settings file a person edits so that the program reads them at its next start.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_context.hpp"

namespace brindlecove::connectors::framework::settings_report {

struct SettingsReport {
    std::string message;
    // The `.env` file the program reads at start-up: the one BRINDLECOVE_ENV_PATH names, else
    // `.env` in the configuration folder; none when neither is known.
    std::optional<std::string> settings_file;

    bool operator==(const SettingsReport&) const = default;
};

// The settings file of this program (above), as an absolute path.
std::optional<std::string> settings_file(const platform::AppContext& app);

// The report of `problem`; none when the settings loaded (no problem).
std::optional<SettingsReport> report(std::optional<std::string> problem,
                                     const platform::AppContext& app);

// {"message": …, "settingsFile": … or null}
void to_json(nlohmann::ordered_json& out, const SettingsReport& report);

}  // namespace brindlecove::connectors::framework::settings_report

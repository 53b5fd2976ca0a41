#pragma once

// What a connector whose settings do not load tells the page: why, in the connector's own words,
// every setting it misses, the settings file this run really uses, and, when a file that was
// meant to be read could not be used (missing, refused, a line that does not parse), which file
// and why, so that the page never sends a person to add settings to a file the program ignores.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_context.hpp"

namespace brindlecove::connectors::framework::settings_report {

// A settings file (or the configuration folder that holds it) that this run could not use.
struct Unusable {
    std::string file;
    // "does not exist", "it belongs to another user", "line 3: expected a variable name", …,
    // without what puts it right.
    std::string reason;
    // What was found (runtime::env::PassedOver::kind): "missing", "folder", "others_can_write",
    // …; empty for a line that does not parse or a system error.
    std::string kind = {};
    // The command that puts it right, quoted for the shell; empty when there is none.
    std::string fix = {};

    bool operator==(const Unusable&) const = default;
};

struct SettingsFile {
    // The file whose settings this run uses (read at start-up), else the one the next start
    // reads once it is there: the one BRINDLECOVE_ENV_PATH names, else, for a program run from
    // its source tree, the tree's `.env`, else `.env` in the configuration folder. Absolute; none
    // when the program knows none. Never the shipped defaults.
    std::optional<std::string> path;
    // Whether `path` was read at this start.
    bool read = false;
    // The earliest file meant to be read that could not be used; none when there was none.
    std::optional<Unusable> unusable;
    // The file that describes every setting, when there is one to read.
    std::optional<std::string> example;
    // Every entry of the program's folders that start-up refused, each with why and its fix
    // (support::owned_entry::Refusal's message), in the order found.
    std::vector<std::string> refused = {};

    bool operator==(const SettingsFile&) const = default;
};

struct SettingsReport {
    std::string message;
    SettingsFile file;
    // Every setting the connector needs and misses, in its order; empty when it names none
    // beyond its message.
    std::vector<std::string> missing;

    bool operator==(const SettingsReport&) const = default;
};

// The settings file of this run (above), from what start-up's load found.
SettingsFile settings_file(const platform::AppContext& app);

// The report of `problem`; none when the settings loaded (no problem).
std::optional<SettingsReport> report(std::optional<std::string> problem,
                                     const platform::AppContext& app,
                                     std::vector<std::string> missing = {});

// {"message": …, "settingsFile": … or null, "settingsFileRead": bool,
//  "couldNotUse": {"file": …, "shellFile": the file quoted for the shell, "reason": …,
//                  "kind": … or null, "fix": command or null} or null, "exampleFile": … or null,
//  "refusedEntries": [messages] (only when start-up refused any), "missingSettings": [names]}
void to_json(nlohmann::ordered_json& out, const SettingsReport& report);

}  // namespace brindlecove::connectors::framework::settings_report

#include "connectors/framework/settings_report.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "runtime/env.hpp"
#include "runtime/folder_trust.hpp"

namespace brindlecove::connectors::framework::settings_report {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNamedFileVariable = "BRINDLECOVE_ENV_PATH";

std::string report_path(const fs::path& file) {
    std::error_code ec;
    fs::path made = fs::absolute(file, ec);
    return (ec ? file : made).lexically_normal().string();
}

bool is_regular_path(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

// A refused configuration folder: the folder and why, from the refusal its error carries.
std::optional<Unusable> refused_config_folder(const platform::PathError& error) {
    const auto& refusal = error.refusal;
    if (!refusal)
        return std::nullopt;
    return Unusable{refusal->entry.string(), refusal->reason(),
                    std::string(runtime::env::found_name(refusal->found)),
                    support::owned_entry::command_text(refusal->fix)};
}

// Where a development run's settings go: the walk from the working folder reaches the source
// tree's `.env` when the run started inside the tree, else it starts with the working folder's.
std::optional<fs::path> development_settings_file(const platform::AppContext& app) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    const platform::PathResult tree = app.resource_dir();
    if (tree && !ec) {
        const fs::path root = tree->lexically_normal();
        const fs::path inside = cwd.lexically_relative(root);
        if (!inside.empty() && *inside.begin() != "..")
            return root / ".env";
    }
    if (ec)
        return std::nullopt;
    return cwd / ".env";
}

// The file that describes every setting: the source tree's for a development run, else the one
// installed beside the program's documentation.
std::optional<std::string> settings_example(const platform::AppContext& app) {
    const platform::PathResult resources = app.resource_dir();
    if (!resources)
        return std::nullopt;
    const fs::path example = app.development_run() ? *resources / ".env.example"
                                                   : resources->parent_path() / "doc" /
                                                         "brindlecove-desktop" / ".env.example";
    if (!is_regular_path(example))
        return std::nullopt;
    return report_path(example);
}

// The shipped defaults, which a person never edits.
std::optional<fs::path> shipped_defaults(const platform::AppContext& app) {
    const platform::PathResult resources = app.resource_dir();
    auto dir = runtime::env::bundled_resource_dir(resources ? std::optional<fs::path>(*resources)
                                                            : std::nullopt);
    if (!dir)
        return std::nullopt;
    return *dir / "bundled.env";
}

// Whether a passed-over candidate tells the person something: the file they named, or one that
// is there and was refused. A missing `.env` or a folder on the way is simply not a settings file.
bool worth_telling_of(const runtime::env::PassedOver& passed,
                      const std::optional<fs::path>& named) {
    if (named && passed.path == *named)
        return true;
    return passed.kind != "missing" && passed.kind != "folder";
}

}  // namespace

SettingsFile settings_file(const platform::AppContext& app) {
    SettingsFile out;
    out.example = settings_example(app);
    out.refused = runtime::folder_trust::start_refusals();

    std::optional<fs::path> named;
    if (auto value = runtime::env::get(kNamedFileVariable); value && !value->empty())
        named = fs::path(*value);
    const platform::PathResult config = app.app_config_dir();
    const std::optional<fs::path> shipped = shipped_defaults(app);

    // What start-up's load found: the file it used or failed on, and what it went past first.
    const std::optional<runtime::env::LoadOutcome> outcome = runtime::env::last_outcome();
    std::optional<fs::path> chosen;
    std::vector<runtime::env::PassedOver> passed_over;
    std::optional<Unusable> failed;
    if (outcome) {
        std::visit([&](const auto& o) { passed_over = o.passed_over; }, *outcome);
        if (const auto* loaded = std::get_if<runtime::env::Loaded>(&*outcome)) {
            chosen = loaded->path;
        } else if (const auto* parse = std::get_if<runtime::env::ParseFailed>(&*outcome)) {
            chosen = parse->path;
            failed = Unusable{report_path(parse->path), parse->error};
        }
    }

    // The earliest file meant to be read that could not be used, in the order of the search:
    // the named file, then the configuration folder (refused before any file in it was looked
    // at), then any other that was refused, then the one that failed to parse.
    for (const runtime::env::PassedOver& passed : passed_over) {
        if (named && passed.path == *named && worth_telling_of(passed, named)) {
            out.unusable =
                Unusable{report_path(passed.path), passed.reason, passed.kind, passed.fix};
            break;
        }
    }
    if (!out.unusable && !config && !(chosen && named && *chosen == *named))
        out.unusable = refused_config_folder(config.error());
    for (const runtime::env::PassedOver& passed : passed_over) {
        if (out.unusable)
            break;
        if (worth_telling_of(passed, named))
            out.unusable =
                Unusable{report_path(passed.path), passed.reason, passed.kind, passed.fix};
    }
    if (!out.unusable)
        out.unusable = failed;

    if (chosen && chosen != shipped) {
        out.path = report_path(*chosen);
        out.read = !failed;
        return out;
    }
    // Nothing of the person's was read: the file the next start reads once it is there.
    if (named)
        out.path = report_path(*named);
    else if (app.development_run()) {
        if (auto file = development_settings_file(app))
            out.path = report_path(*file);
    } else if (config) {
        out.path = report_path(*config / ".env");
    }
    return out;
}

std::optional<SettingsReport> report(std::optional<std::string> problem,
                                     const platform::AppContext& app,
                                     std::vector<std::string> missing) {
    if (!problem)
        return std::nullopt;
    return SettingsReport{std::move(*problem), settings_file(app), std::move(missing)};
}

void to_json(nlohmann::ordered_json& out, const SettingsReport& report) {
    using json = nlohmann::ordered_json;
    const auto text = [](const std::optional<std::string>& value) {
        return value ? json(*value) : json(nullptr);
    };
    out = json::object();
    out["message"] = report.message;
    out["settingsFile"] = text(report.file.path);
    out["settingsFileRead"] = report.file.read;
    if (const auto& unusable = report.file.unusable) {
        const auto or_null = [](const std::string& value) {
            return value.empty() ? json(nullptr) : json(value);
        };
        out["couldNotUse"] = json{{"file", unusable->file},
                                  {"shellFile", support::owned_entry::shell_quoted(unusable->file)},
                                  {"reason", unusable->reason},
                                  {"kind", or_null(unusable->kind)},
                                  {"fix", or_null(unusable->fix)}};
    } else {
        out["couldNotUse"] = nullptr;
    }
    out["exampleFile"] = text(report.file.example);
    if (!report.file.refused.empty())
        out["refusedEntries"] = report.file.refused;
    out["missingSettings"] = report.missing;
}

}  // namespace brindlecove::connectors::framework::settings_report

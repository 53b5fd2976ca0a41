#include "connectors/framework/settings_report.hpp"

#include <filesystem>
#include <system_error>

#include "runtime/env.hpp"

namespace brindlecove::connectors::framework::settings_report {

namespace fs = std::filesystem;

std::optional<std::string> settings_file(const platform::AppContext& app) {
    fs::path file;
    if (auto named = runtime::env::get("BRINDLECOVE_ENV_PATH"); named && !named->empty()) {
        file = *named;
    } else if (auto config = app.app_config_dir()) {
        file = *config / ".env";
    } else {
        return std::nullopt;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return (ec ? file : absolute).lexically_normal().string();
}

std::optional<SettingsReport> report(std::optional<std::string> problem,
                                     const platform::AppContext& app) {
    if (!problem)
        return std::nullopt;
    return SettingsReport{std::move(*problem), settings_file(app)};
}

void to_json(nlohmann::ordered_json& out, const SettingsReport& report) {
    out = nlohmann::ordered_json::object();
    out["message"] = report.message;
    out["settingsFile"] = report.settings_file ? nlohmann::ordered_json(*report.settings_file)
                                               : nlohmann::ordered_json(nullptr);
}

}  // namespace brindlecove::connectors::framework::settings_report

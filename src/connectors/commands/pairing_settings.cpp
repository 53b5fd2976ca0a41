/*
 * Turns the outcome of asking for the web app's address into an optional settings report: an
 * address gives nothing, and a failure's message is moved into the report.
 */
#include "connectors/commands/pairing_settings.hpp"

#include <string>
#include <utility>

#include "device_trust/pairing.hpp"

namespace brindlecove::connectors::commands::pairing_settings {

std::optional<connectors::framework::settings_report::SettingsReport> web_login_settings_problem(
    platform::AppContext& app) {
    auto address = device_trust::pairing::web_app_url();
    if (address)
        return std::nullopt;
    return connectors::framework::settings_report::report(std::move(address.error().message), app);
}

}  // namespace brindlecove::connectors::commands::pairing_settings

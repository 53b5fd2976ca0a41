#include "connectors/commands/pairing_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device_trust/pairing.hpp"
#include "testing/command_harness.hpp"

namespace brindlecove::connectors::commands::pairing_settings {
namespace {

using nlohmann::json;
using testing::CommandHarness;

// The page asks before it offers a pairing code: the web app's address unset or not a secure
// one answers why, with the settings file that takes it; a usable one answers null.
TEST(PairingSettingsTest, SaysWhyPairingCannotWorkAndWhereTheSettingGoes) {
    struct Case {
        std::optional<std::string> web_app_url;
        json answer;
    };
    const std::string file = "/home/ann/.config/com.brindlecove.desktop/.env";
    // The settings report as a card gets it: nothing was read, so the file is the one the next
    // start reads.
    const auto report = [&](std::string_view message) {
        return json{{"message", message},        {"settingsFile", file},
                    {"settingsFileRead", false}, {"couldNotUse", nullptr},
                    {"exampleFile", nullptr},    {"missingSettings", json::array()}};
    };
    for (const Case& c : {
             Case{std::nullopt, report(device_trust::pairing::kNotConnected)},
             Case{"http://app.example.com", report(device_trust::pairing::kInvalidAddress)},
             Case{"https://app.example.com/", nullptr},
         }) {
        SCOPED_TRACE(c.web_app_url.value_or("unset"));
        if (c.web_app_url)
            ::setenv("WEB_APP_URL", c.web_app_url->c_str(), 1);
        else
            ::unsetenv("WEB_APP_URL");
        ::unsetenv("BRINDLECOVE_ENV_PATH");
        app::HeadlessContext::Options options;
        options.config_dir = std::filesystem::path("/home/ann/.config/com.brindlecove.desktop");
        CommandHarness h(nullptr, std::move(options));
        const std::string answer = h.page("web_login_settings_problem", json::object());
        ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        EXPECT_EQ(json::parse(answer.substr(3)), c.answer) << answer;
    }
    ::unsetenv("WEB_APP_URL");
}

}  // namespace
}  // namespace brindlecove::connectors::commands::pairing_settings

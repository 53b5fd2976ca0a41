// Every command the page may call, asked through the driver while the keyring that holds what
// it needs is locked: an answer that failed on the locked keyring says so in its "locked" field
// beside its message, so the page can tell the person to unlock it whatever the words.
//
// The session's keyring first gets the program's own items (the local store's key, a device
// key and a recovery key made through the driver, and an item for every token set a command
// reads), and is then locked. Reads find the items and meet the lock; writes meet the locked
// collection.

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_names.hpp"
#include "platform/linux/secret_service.hpp"
#include "runtime/secure_store.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"

namespace brindlecove {
namespace {

using nlohmann::json;
namespace driver = testing::driver;

constexpr std::string_view kCloud = "https://api.brindlecove.com";

// The connectors behind the framework's connector_* commands.
const std::vector<std::string> kConnectors = {"youtube", "facebook", "instagram", "threads",
                                              "x",       "tiktok",   "spotify"};

// Arguments that take a command past its own checks to what it keeps in the keyring.
json args_for(std::string_view command) {
    const json cloud = {{"cloudApiUrl", kCloud}, {"sessionToken", "cloud-session"}};
    auto with_cloud = [&](json more) {
        json all = cloud;
        all.update(more);
        return all;
    };
    static const std::vector<std::pair<std::string_view, json>> table = {
        {"secure_local_store_clear", {{"namespace", "cloud_auth_session"}}},
        {"secure_local_store_load", {{"namespace", "cloud_auth_session"}}},
        {"secure_local_store_save", {{"namespace", "notes"}, {"value", "v"}}},
        {"local_account_data_clear", {{"identityIds", json::array({"pi-1"})}}},
        {"web_login_cancel_challenge", {{"challengeId", "c1"}}},
        {"web_login_status", {{"challengeId", "c1"}}},
        {"device_key_sign_command", {{"challengeBase64", "AAAA"}}},
        {"security_hardened_recovery_sign", {{"messageBase64", "AAAA"}}},
        {"security_recovery_sign", {{"messageBase64", "AAAA"}}},
        {"security_request_authentication", {{"reason", "r"}}},
        {"facebook_messenger_send_reply",
         {{"pageId", "pg"}, {"recipientPsid", "p"}, {"messageText", "hi"}}},
        {"facebook_messenger_conversation_messages", {{"pageId", "pg"}, {"conversationId", "c"}}},
        {"facebook_post_comments",
         {{"pageId", "pg"}, {"postId", "po"}, {"attachedMediaIds", json::array()}}},
        {"facebook_cached_post_comments", {{"pageId", "pg"}, {"postId", "po"}}},
        {"facebook_personal_post_comments",
         {{"postId", "po"}, {"attachedMediaIds", json::array()}}},
        {"facebook_personal_cached_post_comments", {{"postId", "po"}}},
        {"spotify_artist_harvest", {{"identityId", "a1"}, {"manualRefresh", true}}},
        {"spotify_read_monthly_listeners", {{"artistId", "a1"}, {"manualRefresh", true}}},
    };
    for (const auto& [name, args] : table) {
        if (name == command)
            return args;
    }
    if (command == "youtube_reconnect_sync_to_cloud")
        return with_cloud({{"workspaceId", "ws"}, {"platformIdentityId", "pi"}});
    if (command == "cloud_upsert_account")
        return with_cloud({{"workspaceId", "ws"},
                           {"provider", "youtube"},
                           {"identityType", "account"},
                           {"providerAccountId", "UC1"},
                           {"displayName", "n"}});
    if (command == "migration_upload_credential")
        return with_cloud({{"provider", "youtube"},
                           {"identityType", "account"},
                           {"itemId", "m1"},
                           {"displayName", "n"}});
    return json::object();
}

// Where in `value` a text tells of the locked keyring without "locked": true in the object that
// holds it (a plain string error's text has no object of its own), as JSON pointers.
void untold(const json& value, const std::string& at, bool told, std::vector<std::string>& out) {
    if (value.is_string()) {
        if (!told && value.get<std::string>().find("is locked") != std::string::npos)
            out.push_back(at);
    } else if (value.is_object()) {
        const bool here = value.value("locked", false) == true;
        for (const auto& [key, member] : value.items())
            untold(member, at + "/" + key, here, out);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            untold(value[i], at + "/" + std::to_string(i), false, out);
    }
}

class LockedKeyringAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        // What the page makes before the keyring is locked: a cloud session in the local store
        // (whose key goes to the keyring), a device key and a recovery key.
        const auto made = driver::run_driver<json>(
            flags(),
            {driver::call("secure_local_store_save", {{"namespace", "cloud_auth_session"},
                                                      {"value", R"({"token":"cloud-session"})"}}),
             driver::call("device_key_public_command"),
             driver::call("security_recovery_get_or_create_key")},
            environment());
        for (const auto& [id, answer] : made)
            ASSERT_EQ(answer["ok"], true) << answer;
        for (const auto& [name_space, account] : std::vector<std::pair<std::string, std::string>>{
                 {"youtube", "oauth_tokens"},
                 {"facebook", "oauth_tokens"},
                 {"facebook_personal", "oauth_tokens"},
                 {"instagram", "oauth_tokens"},
                 {"threads", "oauth_tokens"},
                 {"x", "oauth_tokens"},
                 {"tiktok", "oauth_tokens"},
                 {"spotify", "oauth_tokens"},
                 {"spotify_artist_session", "oauth_tokens"},
                 {"facebook_page", "page_token"},
                 {"recovery-key.hardened.v1", "p256_private_key"}})
            ASSERT_TRUE(secrets_.store(name_space, account, "{}")) << name_space;
        ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                              "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                              "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
                  0);
    }

    std::vector<std::string> flags() const {
        return driver::route_to(server_, {"--data-dir", (dir_.path() / "data").string(),
                                          "--config-dir", (dir_.path() / "config").string()});
    }
    static std::vector<std::string> environment() {
        return driver::environment({"CLOUD_API_URL"}, {{"CLOUD_API_URL", std::string(kCloud)}});
    }

    // Runs `calls`, in one driver, and answers each with its call.
    std::vector<std::pair<json, json>> ask(const std::vector<json>& calls) const {
        const auto answers = driver::run_driver<json>(flags(), calls, environment());
        std::vector<std::pair<json, json>> out;
        for (const auto& [id, answer] : answers)
            out.emplace_back(calls.at(static_cast<std::size_t>(id)), answer);
        return out;
    }

    runtime::secure_store::SecureStore secrets_{
        std::make_shared<platform::linux_layer::SecretServiceBackend>(
            brindlecove::testing::kKeyringLimit)};
    testing::FakeServer server_;
    driver::TempDir dir_{"brindlecove-locked-answers"};
};

TEST_F(LockedKeyringAnswers, EveryAnswerThatMetTheLockedKeyringSaysSo) {
    // A sign-in is one at a time, and a removal ends or empties what runs beside it: those run
    // each alone, after the rest have run side by side.
    std::vector<json> together;
    std::vector<json> alone;
    for (const commands::CommandName& entry : commands::kCommandNames) {
        const std::string name(entry.name);
        const bool ends = name.ends_with("_disconnect") || name.ends_with("_login") ||
                          name.ends_with("_clear") || name == "connector_connect";
        if (name.starts_with("connector_") && name != "connector_list" &&
            name != "connector_diagnostics") {
            for (const std::string& connector : kConnectors)
                (ends ? alone : together)
                    .push_back(driver::call(name, {{"connectorId", connector}}));
        } else {
            (ends ? alone : together).push_back(driver::call(name, args_for(name)));
        }
    }
    std::vector<std::pair<json, json>> answered = ask(together);
    for (const json& call : alone) {
        const auto one = ask({call});
        answered.insert(answered.end(), one.begin(), one.end());
    }

    std::set<std::string> told;
    for (const auto& [call, answer] : answered) {
        std::string name = call["cmd"].get<std::string>();
        if (call["args"].contains("connectorId"))
            name += " " + call["args"]["connectorId"].get<std::string>();
        std::vector<std::string> places;
        untold(answer, "", false, places);
        EXPECT_THAT(places, ::testing::IsEmpty()) << name << " answered " << answer;
        if (answer["ok"] == false && answer["error"].is_object() &&
            answer["error"].value("locked", false) == true)
            told.insert(name);
    }
    // The commands that reach the keyring first, whichever way each fails.
    for (const std::string& reaches : std::vector<std::string>{
             "secure_local_store_load", "secure_local_store_save", "connector_sync youtube",
             "connector_connect youtube", "connector_disconnect facebook", "youtube_sync",
             "youtube_reconnect_sync_to_cloud", "facebook_disconnect", "device_key_public_command",
             "security_recovery_get_or_create_key", "migration_upload_credential"})
        EXPECT_TRUE(told.contains(reaches)) << reaches << " did not say the keyring is locked";
}

}  // namespace
}  // namespace brindlecove

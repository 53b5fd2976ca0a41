/*
 * Runs the connector commands through a CommandHarness and compares each answer as the text the
 * page gets, "ok <json>" or "err <json>". The usual path is to set the answers of a FakeConnector,
 * move it into a registry, and build the harness over that registry; the order matters because the
 * test gives up its handle on the fake with the move. The checks cover the list, refused ids,
 * records and errors passed through, exceptions, and a harness with no registry. Two kinds of
 * state reach beyond a single fake: the BRINDLECOVE_ENV_PATH variable, which belongs to the whole
 * process, and an OAuthCoordinator shared by several connectors.
 */
#include "connectors/commands/connector_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connectors/linkedin/adapter.hpp"
#include "connectors/linkedin/registration.hpp"
#include "testing/command_harness.hpp"
#include "testing/fake_connector.hpp"
#include "testing/manifests.hpp"

namespace brindlecove::connectors::commands {
namespace {

using connectors::framework::error::ConnectorError;
using connectors::framework::error::ConnectorErrorKind;
using connectors::framework::registry::ConnectorRegistry;
using nlohmann::json;
using testing::CommandHarness;
using testing::fake_manifest;
using testing::FakeConnector;

// The commands that need a connectorId. The loops below send each of them that one argument, so a
// command with further required arguments does not belong here.
const std::vector<std::string> kAsyncCommands = {
    "connector_status",  "connector_health", "connector_settings_problem", "connector_connect",
    "connector_restore", "connector_sync",   "connector_disconnect"};

// Fakes carrying the real manifests of the seven provider connectors, plus the scaffold.
struct StartupLikeRegistry {
    // Owns every connector added, so the raw pointers in `fakes` are good only while this registry
    // keeps them.
    std::shared_ptr<ConnectorRegistry> registry = std::make_shared<ConnectorRegistry>();
    std::vector<FakeConnector*> fakes;

    // The last manifest is left out because linkedin joins through its own adapter instead of a
    // fake. The adds follow the order of all_manifests(), which the list test relies on.
    StartupLikeRegistry() {
        auto all = brindlecove::testing::all_manifests();
        all.pop_back();
        for (auto& m : all) {
            auto fake = std::make_unique<FakeConnector>(std::move(m));
            // Taken before the move on the next line, which leaves `fake` null.
            fakes.push_back(fake.get());
            EXPECT_TRUE(registry->add(std::move(fake)));
        }
        EXPECT_TRUE(registry->add(connectors::linkedin::adapter::build()));
    }
};

TEST(ConnectorCommandsTest, ListAnswersEnabledManifestsInOrder) {
    StartupLikeRegistry r;
    CommandHarness h(r.registry);
    const brindlecove::commands::Answer a = h.call("connector_list");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value.size(), 7u);
    // The opening bracket alone has size 1, so the first manifest gets no comma and each later one
    // does: "[", "[{..}", "[{..},{..}". Because ordered_json keeps the order of keys, the
    // comparison also fixes the order of fields in each manifest.
    std::string joined = "[";
    for (auto m : brindlecove::testing::all_manifests()) {
        if (m.enabled) {
            joined += (joined.size() > 1 ? "," : "") + nlohmann::ordered_json(m).dump();
        }
    }
    EXPECT_EQ(a.value.dump(), joined + "]");

    // A registry that holds only a disabled connector answers an empty array, not an error.
    auto only_disabled = std::make_shared<ConnectorRegistry>();
    ASSERT_TRUE(only_disabled->add(connectors::linkedin::adapter::build()));
    EXPECT_EQ(CommandHarness(only_disabled).page("connector_list"), "ok []");
}

TEST(ConnectorCommandsTest, RefusedIdsNeverReachTheConnector) {
    auto registry = std::make_shared<ConnectorRegistry>();
    // A fake stands in for the linkedin adapter here because it records its calls, and the end of
    // the test inspects them.
    auto scaffold = std::make_unique<FakeConnector>(brindlecove::connectors::linkedin::manifest());
    const FakeConnector* scaffold_ptr = scaffold.get();
    ASSERT_TRUE(registry->add(std::move(scaffold)));
    ASSERT_TRUE(registry->add(std::make_unique<FakeConnector>(fake_manifest("youtube"))));
    CommandHarness h(registry);

    for (const std::string& command : kAsyncCommands) {
        EXPECT_EQ(
            h.page(command, {{"connectorId", "linkedin"}}),
            R"(err {"kind":"NotConfigured","message":"the \"linkedin\" connector is disabled"})")
            << command;
        // The id is quoted twice over: a"b becomes "a\"b" inside the message, and dumping the
        // message as JSON escapes it again to \"a\\\"b\".
        EXPECT_EQ(
            h.page(command, {{"connectorId", "a\"b"}}),
            R"(err {"kind":"NotConfigured","message":"no connector is registered with id \"a\\\"b\""})")
            << command;
        // Ids are matched by exact case, so "YouTube" does not find the registered "youtube".
        EXPECT_EQ(
            h.page(command, {{"connectorId", "YouTube"}}),
            R"(err {"kind":"NotConfigured","message":"no connector is registered with id \"YouTube\""})")
            << command;
    }
    // Reading the manifest is allowed, as it says whether the connector is enabled. Any other
    // recorded call would mean that a refused command had still run on the connector.
    for (const std::string& call : scaffold_ptr->calls()) {
        EXPECT_EQ(call, "manifest");
    }
}

TEST(ConnectorCommandsTest, OperationsAnswerTheirRecordsAndErrorsUnchanged) {
    auto registry = std::make_shared<ConnectorRegistry>();
    auto fake = std::make_unique<FakeConnector>(fake_manifest("youtube"));
    fake->health_answer.connection_state =
        connectors::framework::sync::SyncState::ReauthenticationRequired;
    fake->health_answer.token_expiry_state =
        connectors::framework::health::TokenExpiryState::Expired;
    // A default state is expected to come out as not connected with a null label, unlike the
    // fake's own connect answer further down.
    fake->restore_answer = connectors::framework::adapter::ConnectorState{};
    fake->sync_answer =
        std::unexpected(ConnectorError{ConnectorErrorKind::RateLimited, "slow down"});
    ASSERT_TRUE(registry->add(std::move(fake)));
    CommandHarness h(registry);
    // The surplus key goes along with every call to show that unknown arguments are ignored, not
    // refused.
    const json id = {{"connectorId", "youtube"}, {"extra", 5}};

    // Only health_answer was given this state, yet connector_status has to report the same one.
    EXPECT_EQ(h.page("connector_status", id), R"(ok "reauthentication_required")");
    EXPECT_EQ(
        h.page("connector_health", id),
        R"(ok {"connectorId":"youtube","connectionState":"reauthentication_required",)"
        R"("lastSuccessfulSyncUnix":null,"lastAttemptedSyncUnix":null,"lastSafeErrorCode":null,)"
        R"("tokenExpiryState":"expired","configPresent":true,"cacheState":"empty",)"
        R"("implementationVersion":"v2_native"})");
    EXPECT_EQ(h.page("connector_settings_problem", id), "ok null");
    EXPECT_EQ(h.page("connector_restore", id), R"(ok {"connected":false,"label":null})");
    EXPECT_EQ(h.page("connector_connect", id), R"(ok {"connected":true,"label":"fake account"})");
    EXPECT_EQ(h.page("connector_sync", id), R"(err {"kind":"RateLimited","message":"slow down"})");
    EXPECT_EQ(h.page("connector_disconnect", id), "ok null");
}

// A connector whose settings do not load says why in its own words and names the file the
// program reads them from: the one BRINDLECOVE_ENV_PATH names, else the configuration folder's
// .env, as an absolute path; none when the program knows neither.
TEST(ConnectorCommandsTest, TheSettingsProblemNamesTheFileTheProgramReads) {
    const std::string words = "X_CLIENT_ID is not configured. Copy .env.example to .env.";
    struct Case {
        const char* env_path;  // BRINDLECOVE_ENV_PATH, or null for unset
        std::optional<std::string> config_dir;
        // The expected settingsFile: an absolute path, or null when neither source names a file.
        json settings_file;
    };
    // A relative value is resolved against the working directory, so "mine.env" has to come back
    // as this path plus "/mine.env".
    const std::string cwd = std::filesystem::current_path().string();
    // The variable wins over the folder when both are given. An empty variable counts as unset,
    // which is why "" with "/cfg" gives "/cfg/.env".
    for (const Case& c : {
             Case{nullptr, "/home/ann/.config/com.brindlecove.desktop",
                  "/home/ann/.config/com.brindlecove.desktop/.env"},
             Case{"/etc/brindlecove/settings.env", "/home/ann/.config/com.brindlecove.desktop",
                  "/etc/brindlecove/settings.env"},
             Case{"mine.env", std::nullopt, cwd + "/mine.env"},
             Case{"", "/cfg", "/cfg/.env"},
             Case{nullptr, std::nullopt, nullptr},
         }) {
        SCOPED_TRACE(c.env_path == nullptr ? "unset" : c.env_path);
        // The environment outlives each round of the loop, so every case sets or clears the
        // variable before its harness exists; otherwise a null case would inherit the value of the
        // case before it.
        if (c.env_path == nullptr)
            ::unsetenv("BRINDLECOVE_ENV_PATH");
        else
            ::setenv("BRINDLECOVE_ENV_PATH", c.env_path, 1);
        auto registry = std::make_shared<ConnectorRegistry>();
        auto fake = std::make_unique<FakeConnector>(fake_manifest("x"));
        fake->settings_problem_answer = words;
        ASSERT_TRUE(registry->add(std::move(fake)));
        app::HeadlessContext::Options options;
        if (c.config_dir)
            options.config_dir = std::filesystem::path(*c.config_dir);
        CommandHarness h(registry, std::move(options));
        EXPECT_EQ(
            h.page("connector_settings_problem", {{"connectorId", "x"}}),
            "ok " + nlohmann::ordered_json({{"message", words},
                                            {"settingsFile", c.settings_file},
                                            {"settingsFileRead", false},
                                            {"couldNotUse", nullptr},
                                            {"exampleFile", nullptr},
                                            {"missingSettings", nlohmann::ordered_json::array()}})
                        .dump());
    }
    ::unsetenv("BRINDLECOVE_ENV_PATH");
}

TEST(ConnectorCommandsTest, FailedWorkerAnswersInternalTaskError) {
    auto registry = std::make_shared<ConnectorRegistry>();
    auto fake = std::make_unique<FakeConnector>(fake_manifest("x"));
    // The text of the exception has to reach the page after the "internal task error: " prefix,
    // and the harness has to go on answering the remaining commands.
    fake->on_call = [](std::string_view) { throw std::runtime_error("adapter blew up"); };
    ASSERT_TRUE(registry->add(std::move(fake)));
    CommandHarness h(registry);
    for (const std::string& command : kAsyncCommands) {
        EXPECT_EQ(h.page(command, {{"connectorId", "x"}}),
                  R"(err {"kind":"Internal","message":"internal task error: adapter blew up"})")
            << command;
    }
}

TEST(ConnectorCommandsTest, WithoutARegistryEveryCommandAnswersTheShellError) {
    CommandHarness h(nullptr);
    EXPECT_EQ(h.page("connector_list"),
              "err \"state not managed for field `state` on command `connector_list`. You must "
              "call `.manage()` before using this command\"");
    EXPECT_EQ(h.page("connector_diagnostics"),
              "err \"state not managed for field `state` on command `connector_diagnostics`. You "
              "must call `.manage()` before using this command\"");
    // Arguments are checked before the registry is looked up: with an id the missing registry is
    // reported, without one the missing key is, although the registry is absent both times.
    for (const std::string& command : kAsyncCommands) {
        EXPECT_EQ(h.page(command, {{"connectorId", "youtube"}}),
                  "err \"state not managed for field `registry` on command `" + command +
                      "`. You must call `.manage()` before using this command\"");
        EXPECT_EQ(h.page(command), "err \"invalid args `connectorId` for command `" + command +
                                       "`: command " + command +
                                       " missing required key connectorId\"");
    }
    EXPECT_EQ(h.page("local_account_data_clear"),
              "err \"invalid args `identityIds` for command `local_account_data_clear`: command "
              "local_account_data_clear missing required key identityIds\"");
    // An empty array is a valid argument, so this call gets past the argument check and fails on
    // the registry.
    EXPECT_EQ(h.page("local_account_data_clear", {{"identityIds", json::array()}}),
              "err \"state not managed for field `registry` on command "
              "`local_account_data_clear`. You must call `.manage()` before using this command\"");
}

// A sign-in that waits inside connect until the test lets it finish.
struct HeldSignIn {
    // Set on the thread that runs connect; the test polls it to know that the sign-in has begun.
    std::atomic<bool> entered = false;
    std::atomic<bool> release = false;
    // Holds the calling thread until `release` is set, so a test that starts this must set the
    // flag before it waits for the answer.
    void operator()() {
        entered = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST(ConnectorCommandsTest, OneSignInAtATimeAcrossConnectCommandsAndLogins) {
    // Both fakes get this same coordinator; with one each, their sign-ins would not exclude one
    // another.
    auto coordinator =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
    auto registry = std::make_shared<ConnectorRegistry>();
    auto youtube = std::make_unique<FakeConnector>(fake_manifest("youtube"), coordinator);
    // The hook keeps its own share of the flags, so they stay valid for a worker that is still
    // polling them.
    auto held = std::make_shared<HeldSignIn>();
    youtube->during_connect = [held] { (*held)(); };
    ASSERT_TRUE(registry->add(std::move(youtube)));
    ASSERT_TRUE(
        registry->add(std::make_unique<FakeConnector>(fake_manifest("spotify"), coordinator)));
    CommandHarness h(registry);

    auto first = h.start("connector_connect", {{"connectorId", "youtube"}});
    // Without this wait the calls below could claim the coordinator first, and the wrong sign-in
    // would be refused.
    while (!held->entered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The refusal names the provider that holds the claim, not the one asked for: a spotify
    // request is told about youtube.
    const std::string refusal =
        R"(err {"kind":"Internal","message":"a youtube authorization flow is already in progress; finish or cancel it before starting another"})";
    EXPECT_EQ(h.page("connector_connect", {{"connectorId", "spotify"}}), refusal);
    EXPECT_EQ(h.page("connector_connect", {{"connectorId", "youtube"}}), refusal);
    // A provider login command claims the same coordinator.
    EXPECT_FALSE(coordinator->try_begin("spotify").has_value());
    // A refused claim leaves the holder in place.
    EXPECT_EQ(coordinator->active_key(), "youtube");

    held->release = true;
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const brindlecove::commands::Answer a = first.get();
    EXPECT_EQ(a.value.dump(), R"({"connected":true,"label":"fake account"})");
    // The claim has to be gone by the time the answer is ready, so the page can start the next
    // sign-in at once.
    EXPECT_EQ(coordinator->active_key(), std::nullopt);
    EXPECT_EQ(h.page("connector_connect", {{"connectorId", "spotify"}}),
              R"(ok {"connected":true,"label":"fake account"})");

    // While a login command holds the claim, connector_connect is refused naming it.
    {
        // The claim lasts as long as `login`; the end of this block gives it up, and the connect
        // after it succeeds.
        auto login = coordinator->try_begin("facebook_personal");
        ASSERT_TRUE(login);
        EXPECT_EQ(
            h.page("connector_connect", {{"connectorId", "spotify"}}),
            R"(err {"kind":"Internal","message":"a facebook_personal authorization flow is already in progress; finish or cancel it before starting another"})");
    }
    EXPECT_EQ(h.page("connector_connect", {{"connectorId", "spotify"}}),
              R"(ok {"connected":true,"label":"fake account"})");
}

}  // namespace
}  // namespace brindlecove::connectors::commands

// End-to-end checks of the connector framework's commands through the headless command driver,
// with the real Secret Service of the private generation.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/all.hpp"
#include "connectors/linkedin/registration.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/manifests.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::driver::call;
using brindlecove::testing::driver::run_driver;
using brindlecove::testing::driver::TempDir;
using nlohmann::json;

// A driver run that the test talks to line by line, for calls that must wait for what an
// earlier call did (a sign-in that has opened the browser, say).
class DriverSession {
  public:
    // Passes the flags on to the driver process. Calls then go out through send and their results
    // are collected with answer or opened_url, in whatever order the test needs.
    explicit DriverSession(const std::vector<std::string>& flags) : driver_(flags) {}
    // Runs on an early return from a failed ASSERT too, so the driver is always asked to finish;
    // one that does not do so within 20 seconds fails the test.
    ~DriverSession() { EXPECT_TRUE(driver_.finish(std::chrono::seconds(20))); }

    // Returns without waiting. The caller picks the id and must keep it unique within the session,
    // since answer() finds the reply by it alone.
    void send(int id, std::string command, json args = json::object()) {
        driver_.send(id, std::move(command), std::move(args));
    }

    // The first line not taken yet that `wanted` accepts, waiting for it up to 20 seconds;
    // null when none came. Lines that do not match stay for later calls.
    nlohmann::ordered_json wait_for(
        const std::function<bool(const nlohmann::ordered_json&)>& wanted) {
        // One deadline for the whole call: lines that do not match use up the time and do not
        // extend it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // `next` lives outside the inner loop, so a line already rejected is not tested again when
        // another one arrives.
        for (std::size_t next = 0;;) {
            for (; next < lines_.size(); ++next) {
                if (wanted(lines_[next])) {
                    // Moved out before the erase, which destroys the slot. With lines A, B, C and
                    // a match on B, the call returns B and leaves A, C for later calls.
                    nlohmann::ordered_json found = std::move(lines_[next]);
                    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(next));
                    return found;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return nullptr;
            const auto line = driver_.read_line(left);
            if (!line)
                return nullptr;
            // Parsing is told not to throw: a line that is not JSON becomes a discarded value,
            // which is no object, so answer() and opened_url() pass over it. The new line sits at
            // index `next`, where the inner loop resumes.
            lines_.push_back(nlohmann::ordered_json::parse(*line, nullptr, false));
        }
    }
    // Lines without an id, such as openUrl notices, count as -1 and never match a call. On a
    // timeout the result is null, and reading a key from it gives null again, so the caller's
    // comparison fails without a crash.
    nlohmann::ordered_json answer(int id) {
        return wait_for([id](const auto& o) { return o.is_object() && o.value("id", -1) == id; });
    }
    // Takes the earliest notice not taken yet, so a second call needs a second address to have
    // been opened, even if both are equal.
    nlohmann::ordered_json opened_url() {
        return wait_for([](const auto& o) { return o.is_object() && o.contains("openUrl"); });
    }

  private:
    brindlecove::testing::driver::Session driver_;
    // Lines read from the driver that no call has claimed so far.
    std::vector<nlohmann::ordered_json> lines_;
};

class ConnectorsDriverTest : public ::testing::Test {
  protected:
    // The tests put files straight into the data folder, so it has to exist before the driver
    // starts. The config folder is only named in the flags, not created here.
    void SetUp() override { fs::create_directory(data()); }

    fs::path data() const { return dir_ / "data"; }
    std::vector<std::string> flags() const {
        return {"--data-dir", data().string(), "--config-dir", (dir_ / "config").string()};
    }

    TempDir dir_{"brindlecove-connectors-e2e"};
};

TEST_F(ConnectorsDriverTest, ConnectorCommandsAndDiagnostics) {
    // Answers are read by the position of their call, counting from 0, which is also the id the
    // driver gives them: the linkedin health call is second and carries "id":1.
    const auto answers = run_driver(
        flags(),
        {call("connector_list"), call("connector_health", {{"connectorId", "linkedin"}}),
         call("connector_status", {{"connectorId", "a\"b"}}),
         call("connector_connect", {{"connectorId", "LinkedIn"}}), call("connector_diagnostics")});

    // The connectors built with an adapter, in registration order; the LinkedIn scaffold last.
    std::vector<std::string> adapters;
    // Registrations without an adapter are passed over, so the expectations follow the connectors
    // this build really has.
    for (const auto& registration : brindlecove::connectors::all()) {
        if (registration.make_adapter)
            adapters.emplace_back(registration.key);
    }
    // Stops the test here, since the checks on the snapshot treat the last entry as the scaffold.
    ASSERT_EQ(adapters.back(), "linkedin");

    // The list holds the enabled connectors only, in registration order, each manifest
    // byte-exact: the LinkedIn scaffold is not among them.
    std::string expected_list = "[";
    for (const auto& manifest : brindlecove::testing::all_manifests()) {
        // all_manifests() may name connectors that have no adapter in this build; those are left
        // out of the expected list.
        if (manifest.id != "linkedin" &&
            std::ranges::find(adapters, manifest.id) != adapters.end()) {
            if (expected_list.size() > 1)
                expected_list += ",";
            expected_list += nlohmann::ordered_json(manifest).dump();
        }
    }
    expected_list += "]";
    EXPECT_EQ(answers.at(0)["value"].dump(), expected_list);
    EXPECT_EQ(
        answers.at(1).dump(),
        R"({"id":1,"ok":false,"error":{"kind":"NotConfigured","message":"the \"linkedin\" connector is disabled"}})");
    EXPECT_EQ(
        answers.at(2)["error"].dump(),
        R"({"kind":"NotConfigured","message":"no connector is registered with id \"a\\\"b\""})");
    // The id differs from a registered one only in case, so it is reported as unknown, not as
    // disabled.
    EXPECT_EQ(answers.at(3)["error"]["message"], "no connector is registered with id \"LinkedIn\"");

    const auto& snapshot = answers.at(4)["value"];
    ASSERT_TRUE(snapshot.is_object()) << answers.at(4);
    EXPECT_EQ(snapshot.begin().key(), "connectors");
    ASSERT_EQ(snapshot["connectors"].size(), adapters.size());
    // Stops before the last entry, which is compared in full below. Writing i + 1 on the left
    // avoids the wrap-around that size() - 1 would give for an empty vector.
    for (std::size_t i = 0; i + 1 < adapters.size(); ++i)
        EXPECT_EQ(snapshot["connectors"][i]["manifest"]["id"], adapters[i]);
    // Unlike connector_list, the snapshot includes the disabled connector, with a health record
    // that shows nothing configured, no token and an empty cache.
    EXPECT_EQ(snapshot["connectors"].back().dump(),
              R"({"manifest":)" +
                  nlohmann::ordered_json(brindlecove::connectors::linkedin::manifest()).dump() +
                  R"(,"health":{"connectorId":"linkedin","connectionState":"not_configured",)"
                  R"("lastSuccessfulSyncUnix":null,"lastAttemptedSyncUnix":null,)"
                  R"("lastSafeErrorCode":null,"tokenExpiryState":"no_token","configPresent":false,)"
                  R"("cacheState":"empty","implementationVersion":"v2_native"}})");
    // Collected in the order they arrive, so the comparison fixes the order of the keys as well as
    // their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : snapshot.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"connectors", "recentErrors", "appVersion",
                                              "platform", "deviceLabel", "logDir"}));
    EXPECT_TRUE(snapshot["recentErrors"].is_array());
    // A literal, so it has to be changed together with the application's version.
    EXPECT_EQ(snapshot["appVersion"], "1.0.6");
    EXPECT_EQ(snapshot["platform"], "desktop");
    EXPECT_TRUE(snapshot["deviceLabel"].is_string());
    EXPECT_EQ(snapshot["logDir"], (data() / "logs").string());
}

TEST_F(ConnectorsDriverTest, SavesReportsOnlyWhereThePathAllows) {
    // 2 * 1024 * 1024 = 2,097,152 bytes, the largest report accepted: this size is saved, and one
    // byte more is refused.
    const std::string two_mib(2'097'152, 'r');
    fs::create_directory(dir_ / "elsewhere");
    { std::ofstream(dir_ / "elsewhere" / "keep.txt") << "keep"; }
    // The link leads to an existing file with known contents, so a save that followed it would
    // show up as a changed keep.txt.
    fs::create_symlink(dir_ / "elsewhere" / "keep.txt", dir_ / "link.txt");

    const auto answers = run_driver(
        flags(),
        {call("diagnostics_save_report",
              {{"path", (dir_ / "exact.txt").string()}, {"contents", two_mib}}),
         call("diagnostics_save_report",
              {{"path", (dir_ / "over.txt").string()}, {"contents", two_mib + "!"}}),
         call("diagnostics_save_report",
              {{"path", (dir_ / "link.txt").string()}, {"contents", "overwritten"}}),
         call("diagnostics_save_report", {{"path", (dir_ / "no-contents.txt").string()}})});

    EXPECT_EQ(answers.at(0).dump(), R"({"id":0,"ok":true,"value":null})");
    EXPECT_EQ(fs::file_size(dir_ / "exact.txt"), two_mib.size());
    EXPECT_EQ(answers.at(1)["error"], "the report is too large to save");
    // The refusal must come without leaving an empty or partial file behind.
    EXPECT_FALSE(fs::exists(dir_ / "over.txt"));
    EXPECT_EQ(answers.at(2)["error"], "the report path exists and is not a regular file");
    EXPECT_EQ(brindlecove::testing::driver::read_file(dir_ / "elsewhere" / "keep.txt"), "keep");
    EXPECT_EQ(answers.at(3)["error"],
              "invalid args `contents` for command `diagnostics_save_report`: command "
              "diagnostics_save_report missing required key contents");
}

TEST_F(ConnectorsDriverTest, ClearingRemovesExactlyTheAccountFiles) {
    // The first seven names are to be removed, among them "s4a-capture-.json" with nothing between
    // prefix and suffix. The other four are near misses: a prefix or suffix in capitals, an extra
    // ending, and an unrelated name.
    for (const char* name :
         {"spotify_artist_harvests.json", "spotify_listener_reads.json", "s4a-capture-.json",
          "s4a-capture-x-20250101T000000Z.json", "facebook_personal_cache.json",
          "cloud_identity_map.json", "publishing_jobs.json", "S4A-capture-1.json",
          "s4a-capture-1.JSON", "s4a-capture-1.json.bak", "unrelated.json"}) {
        std::ofstream(data() / name) << "{}";
    }
    // Matches the capture pattern but is a directory, which makes exactly one step fail while the
    // others must still do their work.
    fs::create_directory(data() / "s4a-capture-dir.json");

    // The repeated id is deliberate: the log below counts identities=2, so duplicates are not
    // merged. The second call passes a string where an array is required.
    const auto answers = run_driver(
        flags(), {call("local_account_data_clear", {{"identityIds", {"artist-1", "artist-1"}}}),
                  call("local_account_data_clear", {{"identityIds", "artist-1"}})});

    // A failed step does not fail the command: the answer stays ok and lists each failure with the
    // connector it belongs to.
    EXPECT_EQ(
        answers.at(0).dump(),
        R"({"id":0,"ok":true,"value":[{"connectorId":"s4a_capture","error":"Is a directory"}]})");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(data())) {
        left.insert(entry.path().filename().string());
    }
    for (const char* gone :
         {"spotify_artist_harvests.json", "spotify_listener_reads.json", "s4a-capture-.json",
          "s4a-capture-x-20250101T000000Z.json", "facebook_personal_cache.json",
          "cloud_identity_map.json", "publishing_jobs.json"}) {
        EXPECT_FALSE(left.contains(gone)) << gone;
    }
    for (const char* kept : {"S4A-capture-1.json", "s4a-capture-1.JSON", "s4a-capture-1.json.bak",
                             "unrelated.json", "s4a-capture-dir.json"}) {
        EXPECT_TRUE(left.contains(kept)) << kept;
    }
    // Only the prefix is compared; the rest of the message describes the type mismatch and is left
    // open.
    EXPECT_TRUE(answers.at(1)["error"].get<std::string>().starts_with(
        "invalid args `identityIds` for command `local_account_data_clear`: "));

    // The run is logged: its start, its outcome, then each failed step.
    std::vector<std::string> logged;
    std::istringstream log(brindlecove::testing::driver::log_text(data()));
    for (std::string line; std::getline(log, line);) {
        if (const auto at = line.find("local account data"); at != std::string::npos) {
            // Cuts off the start of the log line and keeps the target. The character at `at - 1`
            // is the space after "connector_commands:", so the search begins at the colon, `at -
            // 2`, and finds the space before the target; adding 1 lands on its first letter.
            logged.push_back(line.substr(line.rfind(' ', at - 2) + 1));
        }
    }
    EXPECT_EQ(logged,
              (std::vector<std::string>{
                  "brindlecove_desktop_lib::connector_commands: local account data clear started "
                  "identities=2",
                  "brindlecove_desktop_lib::connector_commands: local account data cleared "
                  "failed=1",
                  "brindlecove_desktop_lib::connector_commands: local account data: a step failed "
                  "step=s4a_capture error=Is a directory"}));
}

TEST_F(ConnectorsDriverTest, WithoutADataDirectoryTheFrameworkCommandsAnswerTheShellError) {
    // The empty array satisfies the argument check, so both calls fail for the same reason:
    // without a data directory the state they need is not there.
    const auto answers = run_driver(
        {"--no-data-dir"}, {call("connector_diagnostics"),
                            call("local_account_data_clear", {{"identityIds", json::array()}})});
    EXPECT_EQ(answers.at(0)["error"],
              "state not managed for field `state` on command `connector_diagnostics`. You must "
              "call `.manage()` before using this command");
    EXPECT_EQ(answers.at(1)["error"],
              "state not managed for field `registry` on command `local_account_data_clear`. You "
              "must call `.manage()` before using this command");
}

// One interactive sign-in at a time across both roads: while a brokered YouTube sign-in waits
// for the user, connector_connect and the login command are both refused naming it; once it
// ends the next sign-in starts.
TEST_F(ConnectorsDriverTest, OneSignInAtATimeForLoginCommandsAndConnectorConnect) {
    // Declared before the driver session and therefore destroyed after it, so the server is still
    // there while the driver shuts down.
    brindlecove::testing::FakeServer cloud;
    // Every request gets this same reply, so both sign-ins below carry the id r-1 and open the
    // same address.
    cloud.on("POST", "/api/v1/oauth-broker/requests",
             brindlecove::testing::CannedResponse{
                 .status = 201,
                 .body = R"({"requestId":"r-1","authorizeUrl":"https://api.brindlecove.com/)"
                         R"(consent/r-1","expiresAtIso":"2030-01-01T00:00:00Z"})"});
    // Each claim is answered 202, meaning no consent yet, so a sign-in stays pending until it is
    // cancelled.
    cloud.on("POST", "/api/v1/oauth-broker/requests/r-1/claim",
             brindlecove::testing::CannedResponse{.status = 202});
    ::unsetenv("CLOUD_API_URL");

    DriverSession driver(brindlecove::testing::driver::route_to(cloud, flags()));
    // The brokered road needs a stored cloud session; waiting for the answer makes sure it is
    // saved before the login starts.
    driver.send(0, "secure_local_store_save",
                {{"namespace", "cloud_auth_session"}, {"value", R"({"token":"session-1"})"}});
    ASSERT_EQ(driver.answer(0).dump(), R"({"id":0,"ok":true,"value":null})");

    driver.send(1, "youtube_login");
    // The opened address shows that the first sign-in is under way. Sending calls 2 and 3 any
    // earlier could let one of them start its own.
    ASSERT_EQ(driver.opened_url()["openUrl"], "https://api.brindlecove.com/consent/r-1");

    const std::string refusal =
        "a youtube authorization flow is already in progress; finish or cancel it before "
        "starting another";
    driver.send(2, "connector_connect", {{"connectorId", "youtube"}});
    EXPECT_EQ(driver.answer(2)["error"].dump(),
              nlohmann::ordered_json({{"kind", "Internal"}, {"message", refusal}}).dump());
    driver.send(3, "youtube_login");
    EXPECT_EQ(driver.answer(3)["error"]["message"], refusal);

    // The first sign-in goes on until the page cancels it.
    driver.send(4, "oauth_broker_cancel");
    // The replies to calls 4 and 1 may come in either order, because answer() keeps lines it was
    // not asked for.
    EXPECT_EQ(driver.answer(4)["ok"], true);
    EXPECT_EQ(driver.answer(1)["error"]["message"], "Sign-in was cancelled.");

    // The slot is free again: connector_connect starts its own sign-in, which the login
    // command cannot interrupt either.
    driver.send(5, "connector_connect", {{"connectorId", "youtube"}});
    // The first notice was already taken, so an equal address here can only come from the new
    // sign-in.
    ASSERT_EQ(driver.opened_url()["openUrl"], "https://api.brindlecove.com/consent/r-1");
    driver.send(6, "youtube_login");
    EXPECT_EQ(driver.answer(6)["error"]["message"], refusal);
    driver.send(7, "oauth_broker_cancel");
    // The same cancellation reaches connector_connect as a connector error with a kind of its own.
    EXPECT_EQ(driver.answer(5)["error"].dump(),
              R"({"kind":"AuthenticationCancelled","message":"Sign-in was cancelled."})");

    std::size_t opened = 0;
    for (const auto& request : cloud.requests()) {
        // An exact match leaves out the claim requests, whose paths go on after "requests". Of the
        // five attempts, calls 1, 2, 3, 5 and 6, the three refused ones must never reach the
        // broker, which leaves two.
        opened += request.path == "/api/v1/oauth-broker/requests" ? 1 : 0;
    }
    EXPECT_EQ(opened, 2u);
}

}  // namespace

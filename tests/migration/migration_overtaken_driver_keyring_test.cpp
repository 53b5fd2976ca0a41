// The identity pull and the account upsert overtaken by the user, end to end through the headless
// driver for the five providers the pull brings (YouTube, TikTok, Spotify, Instagram, Facebook
// Pages): the real keyring of the private session, one loopback TLS server standing in for
// Brindlecove Cloud (its identities, their token downloads and the sign-in broker). While the
// pull's token download or the upsert's token upload waits at the cloud, the user signs in to the
// connector again or disconnects it. The sign-in's set stays stored (or nothing is stored and the
// card stays disconnected), the pulled identity is reported as left alone with the reason, and
// neither writes its pairing into the identity map.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/request_gate.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::RecordedRequest;
using brindlecove::testing::RequestGate;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kCloud = "https://api.brindlecove.com";
constexpr const char* kCloudSession = "cloud-session-overtaken-4e1";
constexpr const char* kPageSession = "page-session-overtaken-90c";
// The same account id is used for each provider; the map is keyed by provider, so the pairings
// cannot be confused.
constexpr const char* kCloudAccount = "acct-in-the-cloud";

using driver::now_unix;

// One row of the table the tests loop over. The key is used in several places at once: the keyring
// service, the command names such as "youtube_login", the identity's provider and the connector
// id, so it has to suit them all.
struct Provider {
    std::string key;  // the provider key: the keyring namespace and the commands' prefix
    std::string identity_type;
    // Names handed to driver::environment along with `env`, so that settings of the machine
    // running the tests do not decide the outcome.
    std::vector<std::string> drop;
    std::map<std::string, std::string> env;  // what its sign-in needs
};

// Returned by value. The loops bind a reference to each element of the temporary vector, which the
// range-for keeps alive until the loop ends.
std::vector<Provider> providers() {
    const auto drop = [](std::string own) {
        return std::vector<std::string>{std::move(own), "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH",
                                        "BRINDLECOVE_LOG"};
    };
    return {
        {"youtube",
         "channel",
         drop("YOUTUBE"),
         {{"GOOGLE_YOUTUBE_CLIENT_ID", "test-client.apps.example"}}},
        {"tiktok", "account", drop("TIKTOK"), {{"TIKTOK_CLIENT_KEY", "tt-key-1"}}},
        {"spotify",
         "account",
         drop("SPOTIFY"),
         {{"SPOTIFY_CLIENT_ID", "spotify-client"}, {"SPOTIFY_SCOPES", "user-read-email"}}},
        {"instagram", "business", drop("INSTAGRAM"), {{"INSTAGRAM_META_APP_ID", "ig-app-1"}}},
        {"facebook", "account", drop("FACEBOOK"), {{"FACEBOOK_PAGE_APP_ID", "app-1"}}},
    };
}

// What the user does while the cloud holds the request.
enum class Meanwhile { SignIn, Disconnect };

const char* name(Meanwhile meanwhile) {
    return meanwhile == Meanwhile::SignIn ? "a sign-in" : "a disconnect";
}

// The three token makers give each possible source of a set its own text per provider. Whatever is
// found in the keyring afterwards thus shows who wrote it: the sign-in, the earlier state or the
// pull.
std::string signed_in_token(const Provider& provider) {
    return "signed-in-meanwhile-" + provider.key + "-7d3";
}
std::string stored_token(const Provider& provider) {
    return "stored-before-" + provider.key + "-2a6";
}
std::string pulled_token(const Provider& provider) {
    return "pulled-from-cloud-" + provider.key + "-b41";
}

// The workspace's one identity of the provider, as the cloud lists it, and its download.
std::string listed(const Provider& provider) {
    // json::array keeps the outer level a list although it has one element, as the workspace
    // listing is expected to be an array.
    return json::array({{{"id", "pi-" + provider.key},
                         {"provider", provider.key},
                         {"providerAccountId", kCloudAccount},
                         {"identityType", provider.identity_type}}})
        .dump();
}
// The far expiry makes the download better than the expired set stored beforehand, so only the
// user's act can be the reason for not storing it.
std::string downloaded(const Provider& provider) {
    return json{{"tokens",
                 {{{"tokenKind", "access"},
                   {"token", pulled_token(provider)},
                   {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
        .dump();
}

// The held answer waits until the test releases it; `arrived` tells when it is waiting.
class Hold {
  public:
    // Called by the server's handler. It announces itself first and then waits; once released, the
    // object stays open, so a later request passes straight through.
    void wait() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        cv_.notify_all();
        // A bound of its own, so that a failing test still ends.
        cv_.wait_for(lock, 30s, [this] { return released_; });
    }
    // Called by the test. False means that no request came within 30 seconds, which the tests turn
    // into a fatal failure, as acting earlier would not overtake anything.
    bool arrived() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [this] { return arrived_; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool arrived_ = false;
    bool released_ = false;
};

// SetUp runs once per test, but each test loops over providers and acts, so every round clears the
// keyring itself and makes its own directory, server and driver. The call ids and the recorded
// answers carry on across the rounds.
class MigrationOvertakenDriverTest : public ::testing::Test {
  protected:
    void SetUp() override { clear_items(); }
    void TearDown() override { clear_items(); }

    void clear_items() {
        for (const Provider& provider : providers())
            (void)keyring_.clear({service(provider), "oauth_tokens"});
    }
    static std::string service(const Provider& provider) {
        return "com.brindlecove.desktop." + provider.key;
    }

    // A failing lookup is reported as a test failure; nullopt without a failure means that nothing
    // is stored. Only the access token is returned, which is enough to tell the sources of the
    // sets apart.
    std::optional<std::string> stored_access(const Provider& provider) {
        auto stored = keyring_.lookup({service(provider), "oauth_tokens"});
        EXPECT_TRUE(stored);
        if (!stored || !*stored)
            return std::nullopt;
        return json::parse(**stored)["access_token"].get<std::string>();
    }

    // The set the user signed in with earlier, expired: the pull may replace it.
    void store_expired(const Provider& provider) {
        // The expiry lies a minute in the past, reckoned from the clock at the time of the call.
        json set = {{"access_token", stored_token(provider)},
                    {"expires_at", now_unix() - 60},
                    {"scope", "granted"}};
        // YouTube, TikTok and Spotify get the key with a null value, while Instagram and Facebook
        // sets go without it.
        if (provider.key != "instagram" && provider.key != "facebook")
            set["refresh_token"] = nullptr;
        ASSERT_TRUE(keyring_.store({service(provider), "oauth_tokens"}, set.dump()));
    }

    // The broker's sign-in, handing out the signed-in-meanwhile set.
    void serve_sign_in(FakeServer& server, const Provider& provider) {
        // The sign-in takes two steps: the first answer names the request req-1, and the claim for
        // that id returns the token set. Both have to be registered before the driver is asked to
        // log in.
        server.on("POST", "/api/v1/oauth-broker/requests",
                  CannedResponse{.body = R"({"requestId":"req-1","authorizeUrl":)"
                                         R"("https://api.brindlecove.com/authorize/req-1",)"
                                         R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
        // The set is valid for 30 days, 2'592'000 seconds from now, so it is not itself an expired
        // set that a pull might replace.
        const json set = {{"accessToken", signed_in_token(provider)},
                          {"expiresAtUnix", now_unix() + 30 * 86'400},
                          {"scope", "granted"}};
        server.on(
            "POST", "/api/v1/oauth-broker/requests/req-1/claim",
            CannedResponse{.body = json{{"provider", provider.key}, {"tokenSet", set}}.dump()});
    }

    std::unique_ptr<driver::Conversation> start(FakeServer& server, const fs::path& dir,
                                                const Provider& provider) {
        // A copy of the provider's settings with the log level added, so the table entry stays as
        // it is.
        std::map<std::string, std::string> set = provider.env;
        set.emplace("BRINDLECOVE_LOG", "trace");
        auto run = std::make_unique<driver::Conversation>(
            driver::route_to(server, {"--data-dir", (dir / "data").string(), "--config-dir",
                                      (dir / "config").string()}),
            driver::environment(provider.drop, set));
        // Opening the authorize page does nothing here: the claim is answered with a token set
        // whether or not anyone visited the page.
        run->browser = [](const std::string&) {};
        // The session is saved in every round, as each has a new data directory. Without it a pull
        // would stop before asking the cloud for anything.
        const auto saved = seen(run->call(next_id_++, "secure_local_store_save",
                                          {{"namespace", "cloud_auth_session"},
                                           {"value", json{{"token", kCloudSession}}.dump()}}));
        EXPECT_EQ(saved["ok"], true) << saved;
        return run;
    }

    // The user's sign-in or disconnect, made while the cloud holds the request.
    void act(driver::Conversation& run, const Provider& provider, Meanwhile meanwhile) {
        // The command is made from the provider key, for instance "spotify_login" or
        // "spotify_disconnect". The call waits for its answer, so the user's act is complete
        // before the test releases the held request.
        const auto done = seen(
            run.call(next_id_++,
                     provider.key + (meanwhile == Meanwhile::SignIn ? "_login" : "_disconnect")));
        // Only the disconnect's answer is checked here. A sign-in is judged by its result, the
        // token that expect_left_as_the_user_made_it looks for in the keyring.
        if (meanwhile == Meanwhile::Disconnect) {
            EXPECT_EQ(done["ok"], true) << done;
        }
    }

    // What the user's act left: the sign-in's set, or nothing stored and a disconnected card.
    void expect_left_as_the_user_made_it(driver::Conversation& run, const Provider& provider,
                                         Meanwhile meanwhile) {
        if (meanwhile == Meanwhile::SignIn) {
            EXPECT_EQ(stored_access(provider), signed_in_token(provider));
            return;
        }
        EXPECT_EQ(stored_access(provider), std::nullopt);
        // The keyring being empty is not enough: the driver also has to report the connector as
        // disconnected, which would catch a state kept apart from the stored set.
        const auto health =
            seen(run.call(next_id_++, "connector_health", {{"connectorId", provider.key}}));
        EXPECT_EQ(health["value"]["connectionState"], "disconnected") << health;
    }

    // No pairing with the account the pull or the upsert was about.
    static void expect_not_paired(const fs::path& dir, const Provider& provider,
                                  const std::string& account) {
        const std::string map = driver::read_file(dir / "data" / "cloud_identity_map.json");
        // No text means no map and so no pairing, and parsing it would throw.
        if (map.empty())
            return;
        const json pairs = json::parse(map);
        // A provider absent from the map yields the empty string, which differs from the account.
        // Only the pairing with this one account is ruled out, so another entry for the provider
        // does not fail the check.
        EXPECT_NE(pairs.value(provider.key, std::string()), account) << map;
    }

    // Keeps the text of an answer and passes it through, so it can wrap a call in place. An answer
    // not passed through here is not searched for secrets.
    ordered_json seen(ordered_json answer) {
        seen_.push_back(answer.dump());
        return answer;
    }

    // Whole answers are searched, values included, not just errors. Call it after run.reset(), so
    // that the log files are complete.
    void expect_no_secret_leaked(const fs::path& dir, const std::vector<std::string>& secrets) {
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = dir / "data", .secrets = secrets, .texts = seen_});
    }

    brindlecove::platform::linux_layer::SecretServiceBackend keyring_{
        brindlecove::testing::kKeyringLimit};
    std::vector<std::string> seen_;
    int next_id_ = 0;
};

// The pull is held in its token download, after it has listed the identity. The user then signs in
// or disconnects, and the download is released and succeeds; the driver has to notice by itself
// that its result is out of date.
TEST_F(MigrationOvertakenDriverTest, APullOvertakenByTheUserStoresNothing) {
    for (const Provider& provider : providers()) {
        for (const Meanwhile meanwhile : {Meanwhile::SignIn, Meanwhile::Disconnect}) {
            SCOPED_TRACE(provider.key + ", " + name(meanwhile));
            clear_items();
            driver::TempDir dir{"brindlecove-pull-overtaken-e2e"};
            FakeServer server;
            Hold hold;
            const std::string identity = "pi-" + provider.key;
            server.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
            server.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                      CannedResponse{.body = listed(provider)});
            // The lambda works on locals of this round by reference. `run` is declared after them,
            // so the driver is ended before they go, even when an ASSERT leaves the test early.
            server.on("GET", "/api/v1/platform-identities/" + identity + "/tokens",
                      [&](const RecordedRequest&) {
                          hold.wait();
                          return CannedResponse{.body = downloaded(provider)};
                      });
            serve_sign_in(server, provider);
            // A disconnect needs something to remove, and the set is expired so that the pull
            // still goes on to download. The sign-in round starts with an empty slot instead.
            if (meanwhile == Meanwhile::Disconnect)
                store_expired(provider);
            auto run = start(server, dir.path(), provider);

            // The id is taken by hand because sending and awaiting are separate here, with other
            // calls made in between.
            const int pull = next_id_++;
            run->send(pull, "cloud_pull_identities");
            ASSERT_TRUE(hold.arrived());
            act(*run, provider, meanwhile);
            hold.release();

            const auto pulled = seen(run->answer(pull));
            const ordered_json left_alone = {{"provider", provider.key},
                                             {"identityType", provider.identity_type},
                                             {"providerAccountId", kCloudAccount}};
            // The identity counts as left alone, not as failed, and skippedReason names the act
            // that got in first.
            EXPECT_EQ(pulled["value"],
                      (ordered_json{{"pulled", json::array()},
                                    {"skippedExisting", {left_alone}},
                                    {"failed", json::array()},
                                    {"skippedReason", meanwhile == Meanwhile::SignIn
                                                          ? "signed_in_meanwhile"
                                                          : "disconnected_meanwhile"}}))
                << pulled;
            expect_left_as_the_user_made_it(*run, provider, meanwhile);
            expect_not_paired(dir.path(), provider, kCloudAccount);

            run.reset();
            expect_no_secret_leaked(dir.path(), {kCloudSession, signed_in_token(provider),
                                                 stored_token(provider), pulled_token(provider)});
        }
    }
}

// The user acts while the pull still lists the workspaces, before it has read anything of the
// connector: the pull stores nothing into it and says why.
TEST_F(MigrationOvertakenDriverTest, APullOvertakenWhileItListsTheWorkspacesStoresNothing) {
    // Adds a third act to the two of Meanwhile: clearing the local account data, which also takes
    // away the cloud session.
    enum class Act { SignIn, Disconnect, Clearing };
    struct Case {
        const char* name;
        Act act;
        ordered_json reason;
        bool left_alone;  // the identity is listed as left as it is
    };
    // After the clearing the reason is the changed session, and the identity is not even listed as
    // left alone, since the pull stops as a whole instead of passing over one connector.
    const std::vector<Case> cases = {
        {"a sign-in", Act::SignIn, "signed_in_meanwhile", true},
        {"a disconnect", Act::Disconnect, "disconnected_meanwhile", true},
        {"the clearing", Act::Clearing, "session_changed", false},
    };
    for (const Provider& provider : providers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(provider.key + ", " + c.name);
            clear_items();
            driver::TempDir dir{"brindlecove-pull-listing-overtaken-e2e"};
            FakeServer server;
            RequestGate gate;
            const std::string identity = "pi-" + provider.key;
            // The very first request of the pull is held, so a driver that noted the connector's
            // state only when it came to it would see the new state and miss that anything had
            // changed.
            server.on("GET", "/api/v1/workspaces", [&](const RecordedRequest&) {
                gate.hold();
                return CannedResponse{.body = R"([{"id":"ws-1"}])"};
            });
            server.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                      CannedResponse{.body = listed(provider)});
            // Served although it should not be asked for: a pull that wrongly went on would get a
            // usable token and be caught by the checks on the keyring and the map.
            server.on("GET", "/api/v1/platform-identities/" + identity + "/tokens",
                      CannedResponse{.body = downloaded(provider)});
            serve_sign_in(server, provider);
            if (c.act != Act::SignIn)
                store_expired(provider);
            auto run = start(server, dir.path(), provider);

            const int pull = next_id_++;
            run->send(pull, "cloud_pull_identities");
            ASSERT_TRUE(gate.wait_held());
            // Clearing is no connector command, so it is called directly; the other two acts are
            // mapped to Meanwhile and share act() with the other tests.
            if (c.act == Act::Clearing) {
                const auto cleared = seen(run->call(next_id_++, "local_account_data_clear",
                                                    {{"identityIds", json::array()}}));
                EXPECT_EQ(cleared["ok"], true) << cleared;
            } else {
                act(*run, provider,
                    c.act == Act::SignIn ? Meanwhile::SignIn : Meanwhile::Disconnect);
            }
            gate.release();

            const auto pulled = seen(run->answer(pull));
            ordered_json left_alone = ordered_json::array();
            if (c.left_alone)
                left_alone.push_back(ordered_json{{"provider", provider.key},
                                                  {"identityType", provider.identity_type},
                                                  {"providerAccountId", kCloudAccount}});
            EXPECT_EQ(pulled["value"], (ordered_json{{"pulled", json::array()},
                                                     {"skippedExisting", left_alone},
                                                     {"failed", json::array()},
                                                     {"skippedReason", c.reason}}))
                << pulled;
            // After a disconnect or the clearing the check is only that nothing is stored, as the
            // expired set from before has to be gone too.
            if (c.act == Act::SignIn)
                expect_left_as_the_user_made_it(*run, provider, Meanwhile::SignIn);
            else
                EXPECT_EQ(stored_access(provider), std::nullopt);
            expect_not_paired(dir.path(), provider, kCloudAccount);
            // The act came before the download, so the pull can already tell that it would be
            // useless. In the test above the request was under way by then.
            EXPECT_TRUE(
                server.requests_to("/api/v1/platform-identities/" + identity + "/tokens").empty());

            run.reset();
            expect_no_secret_leaked(dir.path(), {kCloudSession, signed_in_token(provider),
                                                 stored_token(provider), pulled_token(provider)});
        }
    }
}

// Here the upload is held instead of a download. The cloud has already registered the identity as
// pi-up when the user acts, so the call still succeeds, and what must not happen is the late write
// to the identity map.
TEST_F(MigrationOvertakenDriverTest, AnUpsertOvertakenByTheUserPairsNothing) {
    for (const Provider& provider : providers()) {
        for (const Meanwhile meanwhile : {Meanwhile::SignIn, Meanwhile::Disconnect}) {
            SCOPED_TRACE(provider.key + ", " + name(meanwhile));
            clear_items();
            driver::TempDir dir{"brindlecove-upsert-overtaken-e2e"};
            FakeServer server;
            Hold hold;
            server.on("POST", "/api/v1/workspaces/ws-1/platform-identities",
                      CannedResponse{.status = 201, .body = R"({"id":"pi-up"})"});
            server.on("PUT", "/api/v1/platform-identities/pi-up/tokens",
                      [&](const RecordedRequest&) {
                          hold.wait();
                          return CannedResponse{.status = 204};
                      });
            serve_sign_in(server, provider);
            // Needed for both acts: an upsert sends the locally stored credential and would fail
            // before the upload if there were none. The expired set is uploaded all the same.
            store_expired(provider);
            auto run = start(server, dir.path(), provider);

            // An account of its own, so that the check on the map is about the upsert's pairing
            // and nothing else.
            const std::string account = "acct-uploaded-" + provider.key;
            const int upsert = next_id_++;
            run->send(upsert, "cloud_upsert_account",
                      {{"cloudApiUrl", kCloud},
                       {"sessionToken", kPageSession},
                       {"workspaceId", "ws-1"},
                       {"provider", provider.key},
                       {"providerAccountId", account},
                       {"identityType", provider.identity_type},
                       {"displayName", "My account"}});
            ASSERT_TRUE(hold.arrived());
            act(*run, provider, meanwhile);
            hold.release();

            // The upload went through and is answered as such; only the pairing is dropped.
            const auto answered = seen(run->answer(upsert));
            EXPECT_EQ(answered["value"],
                      (ordered_json{{"identityId", "pi-up"}, {"uploaded", true}}))
                << answered;
            expect_left_as_the_user_made_it(*run, provider, meanwhile);
            expect_not_paired(dir.path(), provider, account);

            run.reset();
            // The page's session is in the list because the upsert carries it, while the pulled
            // token is left out, as no download is served in this test.
            expect_no_secret_leaked(
                dir.path(),
                {kCloudSession, kPageSession, signed_in_token(provider), stored_token(provider)});
        }
    }
}

// Of two pulls at once, the one whose download waits loses to the other: that one brought the
// account, and the loser says so rather than that somebody signed in.
TEST_F(MigrationOvertakenDriverTest, OfTwoOverlappingPullsTheLoserSaysTheOtherBroughtTheAccounts) {
    for (const Provider& provider : providers()) {
        SCOPED_TRACE(provider.key);
        clear_items();
        driver::TempDir dir{"brindlecove-pull-twice-e2e"};
        FakeServer server;
        Hold hold;
        // Guards the download counter, since two requests for the same tokens can be handled at
        // the same time.
        std::mutex mutex;
        int downloads = 0;
        const std::string identity = "pi-" + provider.key;
        server.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
        server.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                  CannedResponse{.body = listed(provider)});
        server.on("GET", "/api/v1/platform-identities/" + identity + "/tokens",
                  [&](const RecordedRequest&) {
                      bool first = false;
                      {
                          // The lock ends with this block, before the first download starts to
                          // wait. Held any longer, it would block the second download as well, and
                          // the quick pull could not finish.
                          const std::lock_guard lock(mutex);
                          first = downloads++ == 0;
                      }
                      if (first)
                          hold.wait();
                      return CannedResponse{.body = downloaded(provider)};
                  });
        // With an expired set stored, both pulls find the slot replaceable and go on to download,
        // which is what brings them into conflict.
        store_expired(provider);
        auto run = start(server, dir.path(), provider);

        const int slow = next_id_++;
        run->send(slow, "cloud_pull_identities");
        ASSERT_TRUE(hold.arrived());
        // The second pull runs from start to end while the first is held, and has to be the one
        // that stores the set. Only then is the first released.
        const auto quick = seen(run->call(next_id_++, "cloud_pull_identities"));
        ASSERT_EQ(quick["ok"], true) << quick;
        EXPECT_EQ(quick["value"]["pulled"].size(), 1u) << quick;
        hold.release();

        const auto lost = seen(run->answer(slow));
        const ordered_json left_alone = {{"provider", provider.key},
                                         {"identityType", provider.identity_type},
                                         {"providerAccountId", kCloudAccount}};
        // The slow pull finds a set that it did not see when it began. The reason has to tell the
        // other pull's write from a sign-in, so "signed_in_meanwhile" would be wrong here.
        EXPECT_EQ(lost["value"], (ordered_json{{"pulled", json::array()},
                                               {"skippedExisting", {left_alone}},
                                               {"failed", json::array()},
                                               {"skippedReason", "pulled_meanwhile"}}))
            << lost;
        // Both pulls download the same token, so this shows that the expired set was replaced and
        // that the loser did not remove the new one.
        EXPECT_EQ(stored_access(provider), pulled_token(provider));

        run.reset();
        expect_no_secret_leaked(dir.path(),
                                {kCloudSession, stored_token(provider), pulled_token(provider)});
    }
}

}  // namespace

// The Facebook sign-in, sync, renewal and disconnect end to end through the headless driver:
// the real keyring of the private session, and one loopback TLS server standing in for both
// Brindlecove Cloud (broker and token refresh) and graph.facebook.com. Each command runs in a
// driver run of its own, so that a later one sees what an earlier one left behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/token_upkeep.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using nlohmann::json;

// The entry that holds the user's token set. The tests write and read it directly, to prepare a
// state before a run and to check what the run left behind.
const brindlecove::platform::SecretEntry kUserTokens = driver::token_entry("facebook");
// "page_token" under this service is the primary Page's token; "page_token:" plus an id is the
// same kind of entry kept per Page.
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
// The local exchange of a user token. The cloud's renewal uses other paths, so the request count
// here tells which of the two ways a run took.
constexpr const char* kExchangePath = "/v21.0/oauth/access_token";

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kCloudSession = "cloud-session-fb-41a";
// Each way of getting a user token has a text of its own, so a stored set or an Authorization
// header shows whether it came from the sign-in, the store, the local exchange or the cloud.
constexpr const char* kBrokeredToken = "EAAB-brokered-user-7c2";
constexpr const char* kStoredToken = "EAAB-stored-user-19e";
constexpr const char* kExchangedToken = "EAAB-exchanged-user-5d0";
constexpr const char* kPageToken = "EAAB-page-token-P1-8f3";
constexpr const char* kAppSecret = "fb-app-secret-b62";
constexpr const char* kCloudToken = "EAAB-cloud-user-a41";
constexpr const char* kCloudRefresh = "cloud-refresh-fb-0c7";
// When the stored user token of a test expires; the driver's clock is set against it.
constexpr std::int64_t kStoredExpiresAt = 1'900'000'000;
// A due user token: the driver runs an hour before it expires, inside the renewal window.
constexpr std::int64_t kDueFor = 3600;

using driver::now_unix;

// Holds what outlives a single driver run: the fake server, the keyring entries and the data
// directory. A test prepares these, calls run_one once per command, then checks the answer, the
// stored entries and the requests the server recorded.
class FacebookSessionDriver : public driver::KeyringDriverTest {
  protected:
    // The entries these tests may touch are named up front. An entry a new test stores under
    // another account name has to be added here too.
    FacebookSessionDriver()
        : KeyringDriverTest("brindlecove-facebook-session-e2e", {kUserTokens,
                                                                 {kPageService, "page_token"},
                                                                 {kPageService, "page_token:P1"},
                                                                 {kPageService, "page_token:P2"}}) {
    }

    // Graph is served before the first run, and the cloud session is saved through the driver's
    // own command, so later runs find it the way the app would have left it.
    void SetUp() override {
        KeyringDriverTest::SetUp();
        serve_graph();
        // The page keeps the user's cloud session in the encrypted local store.
        const auto saved =
            run_one("secure_local_store_save", {{"namespace", "cloud_auth_session"},
                                                {"value", json{{"token", kCloudSession}}.dump()}});
        ASSERT_EQ(saved["ok"], true) << saved;
    }
    // The scan covers the data directory and the answers collected in seen_. It runs after every
    // test of this fixture, so a new secret constant has to be added to this list to be covered.
    void TearDown() override {
        KeyringDriverTest::TearDown();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kCloudSession, kBrokeredToken, kStoredToken, kExchangedToken, kPageToken,
                         kAppSecret, kCloudToken, kCloudRefresh},
             .texts = seen_});
    }
    bool exists(const char* file) const { return fs::exists(data() / file); }

    // One command in a driver run of its own; its answer, and every other line in `lines_`.
    json run_one(const std::string& command, json args = json::object()) {
        json line = driver::call(command, std::move(args));
        // There is just one command per run, so a fixed id is enough to recognise its answer.
        line["id"] = 0;
        std::map<std::string, std::string> set = {{"FACEBOOK_PAGE_APP_ID", "app-1"},
                                                  {"BRINDLECOVE_LOG", "trace"}};
        // Without the app secret the driver cannot exchange a token locally. Tests about that way,
        // or about it not being taken, set secret_ first.
        if (secret_)
            set.emplace("FACEBOOK_PAGE_APP_SECRET", kAppSecret);
        // insert leaves existing keys alone, so extra_env_ can add variables but cannot replace
        // the ones set above.
        set.insert(extra_env_.begin(), extra_env_.end());
        const auto output = driver::run(
            flags(), line.dump() + "\n",
            driver::environment(
                {"FACEBOOK", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"}, set));
        EXPECT_TRUE(driver::exited_cleanly(output.status));
        json answer;
        // Replaced on every run, so lines_with speaks about the latest command only.
        lines_ = output.lines;
        for (const auto& text : output.lines) {
            // With exceptions turned off, a line that is not JSON gives a discarded value. That is
            // not an object, so it is passed over.
            auto object = json::parse(text, nullptr, false);
            if (object.is_object() && object.contains("id")) {
                // The answer is the line that carries an id; events have none. Its raw text is
                // kept beside it because parsing into `json` sorts the keys.
                answer = object;
                raw_answer_ = text;
            }
        }
        // Kept for the secret scan in TearDown, which would otherwise not see what the driver
        // answered.
        seen_.push_back(answer.dump());
        return answer;
    }
    // Counts lines, not occurrences: a line holding the text twice counts once.
    std::size_t lines_with(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& line : lines_)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    // The usual account: the two permissions every refresh needs and one Page, P1, that can be
    // used and has no posts. Tests register a route again to change its answer.
    void serve_graph() {
        server_.on("GET", "/v21.0/me/permissions",
                   {.body = R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
                            R"({"permission":"pages_read_engagement","status":"granted"}]})"});
        server_.on("GET", "/v21.0/me/accounts",
                   {.body = json{{"data",
                                  {{{"id", "P1"},
                                    {"name", "Page One"},
                                    {"access_token", kPageToken},
                                    {"tasks", {"CREATE_CONTENT"}}}}}}
                                .dump()});
        server_.on("GET", "/v21.0/P1", {.body = R"({"id":"P1","name":"Page One","fan_count":4})"});
        server_.on("GET", "/v21.0/P1/posts", {.body = R"({"data":[]})"});
    }

    // Writes the set straight to the keyring, as an earlier sign-in would have left it. The scope
    // "s" is a marker: finding it after a renewal shows that the stored scope was carried over.
    void store_user_token(const std::string& token, std::int64_t expires_at) {
        ASSERT_TRUE(keyring_.store(
            kUserTokens,
            json{{"access_token", token}, {"expires_at", expires_at}, {"scope", "s"}}.dump()));
    }
    // The stored user token, due: the driver's clock runs kDueFor before it expires.
    void store_due_user_token() {
        // The expiry stays fixed and the clock is moved instead: 1,900,000,000 - 3,600 puts the
        // run at 1,899,996,400.
        store_user_token(kStoredToken, kStoredExpiresAt);
        clock_at_ = kStoredExpiresAt - kDueFor;
    }
    // The lookup has two layers: the outer one says whether the keyring could be read, the inner
    // one whether the entry exists. A failed read fails the test, while an absent entry is an
    // ordinary empty result.
    std::optional<json> stored_user_token() {
        auto stored = keyring_.lookup(kUserTokens);
        EXPECT_TRUE(stored);
        if (!stored || !*stored)
            return std::nullopt;
        return json::parse(**stored);
    }
    // Gives false both for an absent entry and for a failed lookup, so a check that expects false
    // does not tell the two apart.
    bool page_token_stored(const char* account) {
        auto stored = keyring_.lookup({kPageService, account});
        return stored && *stored;
    }

    // The cloud's broker hands out a user token expiring at `expires_at`.
    void serve_broker(std::int64_t expires_at) {
        // The sign-in takes two steps: the first request gets an id and the address to open, and
        // the claim made with that id hands over the tokens. Here the claim succeeds at once, so
        // no consent has to be simulated.
        server_.on("POST", "/api/v1/oauth-broker/requests",
                   CannedResponse{.body = R"({"requestId":"req-1","authorizeUrl":)"
                                          R"("https://api.brindlecove.com/authorize/req-1",)"
                                          R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
        server_.on("POST", "/api/v1/oauth-broker/requests/req-1/claim",
                   CannedResponse{.body = json{{"provider", "facebook"},
                                               {"tokenSet",
                                                {{"accessToken", kBrokeredToken},
                                                 {"expiresAtUnix", expires_at},
                                                 {"scope", "pages_show_list"}}}}
                                              .dump()});
    }

    // The cloud's token refresh: one workspace with the Facebook account; the refresh answers
    // `refresh`.
    void serve_cloud_refresh(CannedResponse refresh) {
        // The renewal looks for a workspace, then for the paired account among its identities, and
        // only then asks for new tokens. The three routes and the pairing must agree on U1.
        server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   CannedResponse{.body = R"([{"provider":"facebook","providerAccountId":"U1"}])"});
        // The stored set's account, as its first read paired it.
        pair_with("facebook", "U1");
        server_.on("POST", "/api/v1/platform-identities/refresh-tokens", std::move(refresh));
    }

    std::vector<std::string> seen_;
    std::vector<std::string> lines_;
    // Off by default, so a test that does not ask for it runs without the app secret.
    bool secret_ = false;
    // Extra variables for the following runs. They stay in force until the test clears them.
    std::map<std::string, std::string> extra_env_;
    std::string raw_answer_;  // the last answer's line as the driver wrote it
};

TEST_F(FacebookSessionDriver, SignInStoresTheSessionAndDisconnectForgetsIt) {
    // Taken once, so the stored expiry can be compared exactly later on.
    const std::int64_t expires_at = now_unix() + 5000;
    serve_broker(expires_at);

    const auto login = run_one("facebook_login");
    ASSERT_EQ(login["ok"], true) << login;
    EXPECT_EQ(login["value"]["pageId"], "P1");
    // The brokered set is stored with its expiry unchanged, whereas a renewed set has a minute
    // taken off.
    EXPECT_EQ(stored_user_token(), (json{{"access_token", kBrokeredToken},
                                         {"expires_at", expires_at},
                                         {"scope", "pages_show_list"}}));
    // The sign-in also runs the first sync, which is why the Page's tokens and the ledger exist
    // already.
    EXPECT_TRUE(page_token_stored("page_token"));
    EXPECT_TRUE(page_token_stored("page_token:P1"));
    EXPECT_EQ(driver::read_file(data() / "facebook_pulled_pages.json"), R"(["P1"])");

    // The second round disconnects with nothing left to remove and must succeed in the same way.
    for (int round = 0; round < 2; ++round) {
        const auto disconnected = run_one("facebook_disconnect");
        EXPECT_EQ(disconnected["ok"], true) << disconnected;
        EXPECT_TRUE(disconnected["value"].is_null());
        EXPECT_FALSE(stored_user_token());
        EXPECT_FALSE(page_token_stored("page_token"));
        EXPECT_FALSE(page_token_stored("page_token:P1"));
        EXPECT_FALSE(exists("facebook_pulled_pages.json"));
        EXPECT_FALSE(exists("facebook_cache.json"));
        EXPECT_FALSE(exists("facebook_messenger_cache.json"));
    }
}

TEST_F(FacebookSessionDriver, ADueTokenIsExchangedLocallyWhenTheCloudDoesNotHoldIt) {
    secret_ = true;
    store_due_user_token();
    // The 404 means the cloud cannot renew this account, and that is what sends the driver on to
    // the local exchange.
    server_.on("GET", "/api/v1/workspaces", CannedResponse{.status = 404});
    server_.on("GET", kExchangePath,
               {.body = json{{"access_token", kExchangedToken}, {"expires_in", 7200}}.dump()});

    // The driver's clock from its start to its end.
    const std::int64_t started = now_unix();
    const auto synced = run_one("facebook_sync");
    // The exchange happens at some moment between the driver's start and its end, so the expected
    // expiry is a range. The extra second in `after` covers the rounding down to whole seconds.
    const std::int64_t before = *clock_at_;
    const std::int64_t after = *clock_at_ + (now_unix() - started) + 1;
    ASSERT_EQ(synced["ok"], true) << synced;
    const auto exchanges = server_.requests_to(kExchangePath);
    ASSERT_EQ(exchanges.size(), 1u);
    // The whole query is compared, including its order. The token being exchanged travels in it,
    // which is why no Authorization header is expected.
    EXPECT_EQ(exchanges[0].query(), std::string("grant_type=fb_exchange_token&client_id=app-1&") +
                                        "client_secret=" + kAppSecret +
                                        "&fb_exchange_token=" + kStoredToken);
    EXPECT_FALSE(exchanges[0].header("Authorization"));
    const auto stored = stored_user_token();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["access_token"], kExchangedToken);
    // The new expiry is the time of the exchange plus the 7,200 seconds Graph granted, less a
    // minute: at 1,899,996,400 the lowest value allowed is 1,900,003,540.
    EXPECT_GE((*stored)["expires_at"].get<std::int64_t>(), before + 7200 - 60);
    EXPECT_LE((*stored)["expires_at"].get<std::int64_t>(), after + 7200 - 60);
    // The local renewal is announced exactly once on the driver's output.
    EXPECT_EQ(lines_with("connector-local-token-refresh"), 1u);
    // The refresh ran with the exchanged token.
    const auto permissions = server_.requests_to("/v21.0/me/permissions");
    // One permissions request means the sync ran once, after the exchange, and was not first tried
    // with the old token.
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0].header("Authorization"), std::string("Bearer ") + kExchangedToken);
}

// The same stored token, the driver run before its renewal window and inside it: only the second
// run renews it.
TEST_F(FacebookSessionDriver, TheUserTokenIsRenewedOnlyInsideItsRenewalWindow) {
    secret_ = true;
    store_user_token(kStoredToken, kStoredExpiresAt);
    server_.on("GET", "/api/v1/workspaces", CannedResponse{.status = 404});
    server_.on("GET", kExchangePath,
               {.body = json{{"access_token", kExchangedToken}, {"expires_in", 7200}}.dump()});
    // Worked out from the connector's own constant, so the test follows if the length of the
    // window changes.
    const std::int64_t window_opens =
        kStoredExpiresAt - brindlecove::connectors::facebook::flow::kRenewalWindowSeconds;

    // An hour before the window opens. The exchange is served and the secret is set, so only the
    // time can hold the renewal back.
    clock_at_ = window_opens - 3600;
    const auto early = run_one("facebook_sync");
    ASSERT_EQ(early["ok"], true) << early;
    EXPECT_EQ(server_.requests_to(kExchangePath).size(), 0u);
    EXPECT_EQ((*stored_user_token())["access_token"], kStoredToken);

    // The same stored set, an hour after the window opened. The first run must have left it
    // unchanged for this to prove anything.
    clock_at_ = window_opens + 3600;
    const auto due = run_one("facebook_sync");
    ASSERT_EQ(due["ok"], true) << due;
    EXPECT_EQ(server_.requests_to(kExchangePath).size(), 1u);
    EXPECT_EQ((*stored_user_token())["access_token"], kExchangedToken);
}

TEST_F(FacebookSessionDriver, ACloudRefusalAsksForAReconnectAndKeepsTheToken) {
    // The secret is set on purpose: the local exchange would be possible, so its absence below
    // shows that a refusal by the cloud is final and is not worked around.
    secret_ = true;
    store_due_user_token();
    // The account is found and paired, and only the token refresh itself answers 409. A cloud that
    // does not hold the account, as in the 404 case, is treated differently.
    serve_cloud_refresh(CannedResponse{.status = 409});

    const auto synced = run_one("facebook_sync");
    ASSERT_EQ(synced["ok"], false) << synced;
    EXPECT_EQ(synced["error"]["kind"], "AuthorizationRequired");
    EXPECT_EQ(synced["error"]["message"],
              "Reconnect required: the Brindlecove cloud could not refresh your facebook session "
              "(the provider no longer accepts the saved sign in). Reconnect facebook to "
              "continue.");
    // The old set stays in the keyring, so a refused renewal does not sign the user out.
    EXPECT_EQ((*stored_user_token())["access_token"], kStoredToken);
    EXPECT_EQ(server_.requests_to(kExchangePath).size(), 0u);
    // The sync stops before Graph is read, although the old token has an hour left.
    EXPECT_EQ(server_.requests_to("/v21.0/me/permissions").size(), 0u);
    EXPECT_EQ(lines_with("connector-local-token-refresh"), 0u);
}

TEST_F(FacebookSessionDriver, ARefusedUserTokenLeavesAPageOnlySession) {
    store_user_token(kStoredToken, now_unix() + 30 * 86400);
    const json page_token = {{"page_id", "P1"}, {"access_token", kPageToken}};
    // Both Page entries are prepared, so the checks below can show that losing the user token
    // touches neither.
    ASSERT_TRUE(keyring_.store({kPageService, "page_token"}, page_token.dump()));
    ASSERT_TRUE(keyring_.store({kPageService, "page_token:P1"}, page_token.dump()));
    // Graph refuses the user token itself. That removes the user's set, while the Page tokens
    // remain usable on their own.
    server_.on("GET", "/v21.0/me/permissions", CannedResponse{.status = 401});

    const auto refused = run_one("facebook_sync");
    ASSERT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused["error"]["kind"], "AuthorizationRequired");
    EXPECT_FALSE(stored_user_token());
    EXPECT_TRUE(page_token_stored("page_token"));
    EXPECT_TRUE(page_token_stored("page_token:P1"));

    // Counted before the second sync, to show below that it really read from Graph and did not
    // just answer from the cache.
    const std::size_t sent = server_.request_count();
    const auto page_only = run_one("facebook_sync");
    ASSERT_EQ(page_only["ok"], true) << page_only;
    EXPECT_EQ(page_only["value"]["pageId"], "P1");
    // The one request is still the refused one from the first sync. Without a user token neither
    // the permissions nor the Page list can be asked for.
    EXPECT_EQ(server_.requests_to("/v21.0/me/permissions").size(), 1u);
    EXPECT_EQ(server_.requests_to("/v21.0/me/accounts").size(), 0u);
    EXPECT_GT(server_.request_count(), sent);

    // The connector interface sees the same generation, Facebook first among the connectors.
    const auto listed = run_one("connector_list");
    ASSERT_EQ(listed["ok"], true) << listed;
    EXPECT_EQ(listed["value"].at(0)["id"], "facebook");
    // The connector interface works from the Page token alone as well, and counts the one Page.
    const auto counted = run_one("connector_sync", {{"connectorId", "facebook"}});
    ASSERT_EQ(counted["ok"], true) << counted;
    EXPECT_EQ(counted["value"]["countsByType"], (json{{"managed_pages", 1}}));

    const std::size_t before_refresh = server_.request_count();
    // With no user token there is nothing to renew: the command succeeds with null and sends no
    // request.
    const auto refreshed = run_one("facebook_refresh_token");
    EXPECT_EQ(refreshed["ok"], true) << refreshed;
    EXPECT_TRUE(refreshed["value"].is_null());
    EXPECT_EQ(server_.request_count(), before_refresh);
}

TEST_F(FacebookSessionDriver, ADueTokenIsRenewedByTheCloudKeepingTheStoredScope) {
    // Here too the local exchange would be possible, so the zero exchanges below show that the
    // cloud is asked first and its answer is enough.
    secret_ = true;
    store_due_user_token();
    // The answer carries no scope, so the "s" in the stored set can only come from the set that
    // was there before.
    serve_cloud_refresh(
        CannedResponse{.body = json{{"tokens",
                                     {{{"tokenKind", "access"},
                                       {"token", kCloudToken},
                                       {"expiresAtIso", "2099-01-01T00:00:00Z"}},
                                      {{"tokenKind", "refresh"}, {"token", kCloudRefresh}}}}}
                                   .dump()});

    const auto synced = run_one("facebook_sync");
    ASSERT_EQ(synced["ok"], true) << synced;
    // The cloud's expiry less its minute; the cloud's refresh token has no place in the set.
    EXPECT_EQ(
        stored_user_token(),
        (json{{"access_token", kCloudToken}, {"expires_at", 4070908800 - 60}, {"scope", "s"}}));
    // Neither the exchange nor its notice appears, since the cloud did the renewal.
    EXPECT_EQ(server_.requests_to(kExchangePath).size(), 0u);
    EXPECT_EQ(lines_with("connector-local-token-refresh"), 0u);
    const auto permissions = server_.requests_to("/v21.0/me/permissions");
    ASSERT_EQ(permissions.size(), 1u);
    // The sync that follows already uses the cloud's token, so the renewed set is in place before
    // Graph is read.
    EXPECT_EQ(permissions[0].header("Authorization"), std::string("Bearer ") + kCloudToken);
}

TEST_F(FacebookSessionDriver, TheRestoreSyncsThePrimaryPageAloneWhenItCan) {
    store_user_token(kStoredToken, now_unix() + 30 * 86400);
    const json page_token = {{"page_id", "P1"}, {"access_token", kPageToken}};
    // Only the primary entry is stored, without the "page_token:P1" copy, and that has to be
    // enough for the restore.
    ASSERT_TRUE(keyring_.store({kPageService, "page_token"}, page_token.dump()));

    const auto restored = run_one("facebook_try_restore");
    ASSERT_EQ(restored["ok"], true) << restored;
    EXPECT_EQ(restored["value"]["pageId"], "P1");
    // The 4 comes from the profile served by serve_graph, so the restore read the Page afresh;
    // nothing was cached before it.
    EXPECT_EQ(restored["value"]["fanCount"], 4);
    // The Page's own reads only, with its own token: no permissions, no Page list.
    EXPECT_EQ(server_.requests_to("/v21.0/me/permissions").size(), 0u);
    EXPECT_EQ(server_.requests_to("/v21.0/me/accounts").size(), 0u);
    const auto profile = server_.requests_to("/v21.0/P1");
    // Exactly one profile read: restoring the primary Page does not fetch it twice.
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].header("Authorization"), std::string("Bearer ") + kPageToken);
}

TEST_F(FacebookSessionDriver, TheUserIdentityRecordsTheCloudPairing) {
    // Before any sign-in the answer is null, not an error, and Graph is not asked.
    const auto none = run_one("facebook_user_identity");
    ASSERT_EQ(none["ok"], true) << none;
    EXPECT_TRUE(none["value"].is_null());
    EXPECT_EQ(server_.request_count(), 0u);

    store_user_token(kStoredToken, now_unix() + 30 * 86400);
    server_.on("GET", "/v21.0/me", {.body = R"({"id":"U7","name":"Ada"})"});
    const auto identity = run_one("facebook_user_identity");
    ASSERT_EQ(identity["ok"], true) << identity;
    EXPECT_EQ(identity["value"], (json{{"id", "U7"}, {"name", "Ada"}}));
    // Asking for the identity has a lasting effect: the user's id is written as the pairing that
    // the cloud renewal later looks up.
    EXPECT_EQ(json::parse(driver::read_file(data() / "cloud_identity_map.json"))["facebook"], "U7");
}

// The connector interface's health from what is stored, one driver run per row: the token state
// from the primary Page token and the user token's expiry, the cache state from the newest
// record's age.
TEST_F(FacebookSessionDriver, ConnectorHealthFollowsTheTokensAndTheCacheAge) {
    struct Case {
        const char* name;
        bool primary;
        // No value means that no user token is stored at all, which is different from an expired
        // one.
        std::optional<std::int64_t> user_left;  // seconds until the user token expires
        std::int64_t cache_age;
        const char* token_state;
        const char* cache_state;
    };
    // The Page token decides first: without it the state is no_token even though the user token
    // has 30 days left. With it, the user token's remaining time decides: 200 s is expiring_soon,
    // -5 s is expired, and no user token at all is valid. For the cache, an age of 86,279 s is
    // still fresh and 86,400 s is stale.
    const std::vector<Case> cases = {
        {"no Page token", false, 30 * 86400, 10, "no_token", "fresh"},
        // The exact 86,399 / 86,400 s boundary is the adapter test's, on a fake clock; the driver
        // reads the real clock a moment after the cache is written, so "fresh" keeps a margin.
        {"Page token alone", true, std::nullopt, 86'399 - 120, "valid", "fresh"},
        {"user token valid", true, 30 * 86400, 86'400, "valid", "stale"},
        {"user token expiring", true, 200, 10, "expiring_soon", "fresh"},
        {"user token expired", true, -5, 10, "expired", "fresh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one keyring, so the tokens of the previous row have to be removed. The
        // cache needs no clearing, because the save below replaces it.
        clear_entries();
        if (c.primary) {
            ASSERT_TRUE(
                keyring_.store({kPageService, "page_token"},
                               json{{"page_id", "P1"}, {"access_token", kPageToken}}.dump()));
        }
        if (c.user_left)
            store_user_token(kStoredToken, now_unix() + *c.user_left);
        // Kept in a variable because the same number is expected back as the time of the last
        // successful sync.
        const std::int64_t written = now_unix() - c.cache_age;
        brindlecove::connectors::facebook::types::FacebookCache cache;
        // A single record, so it is also the newest one, and its stamp alone sets the cache state.
        cache.accounts["P1"] = {.page_id = "P1", .cached_at_unix = written};
        ASSERT_TRUE(brindlecove::connectors::facebook::cache::save(data(), cache));

        const auto health = run_one("connector_health", {{"connectorId", "facebook"}});
        ASSERT_EQ(health["ok"], true) << health;
        EXPECT_EQ(health["value"]["tokenExpiryState"], c.token_state) << health;
        EXPECT_EQ(health["value"]["cacheState"], c.cache_state) << health;
        EXPECT_EQ(health["value"]["lastSuccessfulSyncUnix"], written);
    }
}

TEST_F(FacebookSessionDriver, ConnectorSyncCountsTheManagedPages) {
    store_user_token(kStoredToken, now_unix() + 30 * 86400);
    // P2 has neither a token nor any tasks, so it can be listed but not read. No profile is served
    // for it.
    server_.on("GET", "/v21.0/me/accounts",
               {.body = json{{"data",
                              {{{"id", "P1"},
                                {"name", "Page One"},
                                {"access_token", kPageToken},
                                {"tasks", {"CREATE_CONTENT"}}},
                               {{"id", "P2"}, {"name", "Page Two"}, {"tasks", json::array()}}}}}
                            .dump()});
    const auto counted = run_one("connector_sync", {{"connectorId", "facebook"}});
    ASSERT_EQ(counted["ok"], true) << counted;
    // Both Pages are managed, though only P1 could be synced.
    EXPECT_EQ(counted["value"]["countsByType"], (json{{"managed_pages", 2}}));
}

// While a YouTube sign-in holds the one sign-in slot, the Facebook sign-in is refused with the
// coordinator's text naming YouTube and opens nothing.
TEST_F(FacebookSessionDriver, TheSignInIsRefusedWhileAYoutubeSignInHoldsTheSlot) {
    server_.on("POST", "/api/v1/oauth-broker/requests",
               CannedResponse{.status = 201,
                              .body = R"({"requestId":"r-1","authorizeUrl":)"
                                      R"("https://api.brindlecove.com/consent/r-1",)"
                                      R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
    // The 202 keeps the YouTube sign-in waiting for consent, and so keeps the slot taken for as
    // long as the test needs it.
    server_.on("POST", "/api/v1/oauth-broker/requests/r-1/claim", CannedResponse{.status = 202});
    // One driver kept running, unlike run_one, because both sign-ins must be open in the same
    // process for the second to find the slot taken.
    driver::Session session(
        driver::route_to(server_, {"--data-dir", data().string(), "--config-dir",
                                   (dir_.path() / "config").string()}),
        driver::environment({"FACEBOOK", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH"},
                            {{"FACEBOOK_PAGE_APP_ID", "app-1"}}));
    // Shared by every wait below. A line read while waiting for something else stays here, so
    // answers may arrive in any order.
    std::vector<json> lines;
    const auto wait_for = [&](const std::function<bool(const json&)>& wanted) -> json {
        // One limit for the whole wait, not for each line: every read gets only the time that is
        // left, so a stream of unrelated lines cannot stretch it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Starts at the first kept line on each call, so a line that came earlier is still found.
        // After a new line is added, `next` steps back once to cancel the loop's own increment:
        // with 3 lines kept it goes 3, 2, 3 and then looks at the new fourth line. With none kept
        // it wraps around and returns to 0, which unsigned arithmetic allows.
        for (std::size_t next = 0;; ++next) {
            for (; next < lines.size(); ++next) {
                if (wanted(lines[next]))
                    return lines[next];
            }
            const auto line =
                session.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()));
            // A null result means that no line came in time; the callers check for it or compare
            // fields that would then not match.
            if (!line)
                return nullptr;
            lines.push_back(json::parse(*line, nullptr, false));
            --next;
        }
    };
    const auto answer = [&](int id) {
        // Lines without an id count as -1, which no command here uses.
        return wait_for([id](const json& o) { return o.is_object() && o.value("id", -1) == id; });
    };

    session.send(1, "youtube_login");
    // Waits until the driver asks for the YouTube page to be opened. Sending the Facebook command
    // earlier could let it reach the slot first.
    ASSERT_FALSE(
        wait_for([](const json& o) { return o.is_object() && o.contains("openUrl"); }).is_null());
    session.send(2, "facebook_login");
    const json refused = answer(2);
    // Answers read through the session bypass run_one, so this one is added by hand for the secret
    // scan.
    seen_.push_back(refused.dump());
    EXPECT_EQ(refused["error"],
              (json{{"kind", "Other"},
                    {"message",
                     "a youtube authorization flow is already in progress; finish or "
                     "cancel it before starting another"}}));
    // Cancelling ends the waiting sign-in, so its own answer, id 1, can arrive. It may come before
    // or after the answer to the cancel, and the kept lines allow both.
    session.send(3, "oauth_broker_cancel");
    EXPECT_EQ(answer(3)["ok"], true);
    EXPECT_FALSE(answer(1).is_null());
    EXPECT_TRUE(session.finish(std::chrono::seconds(20)));
    // One broker request: YouTube's.
    EXPECT_EQ(server_.requests_to("/api/v1/oauth-broker/requests").size(), 1u);
}

// The connected Page's Messenger inbox after a sign-in that stored the primary Page token: the
// conversation list answered and cached byte for byte, the cached copy, a conversation's
// messages, a reply with its exact body and the Page's token, and the capability.
TEST_F(FacebookSessionDriver, TheMessengerInboxOfTheConnectedPage) {
    // The sign-in stores the Page token that the Messenger commands work with, and records the
    // granted permissions that the capability check at the end relies on.
    serve_broker(now_unix() + 5000);
    ASSERT_EQ(run_one("facebook_login")["ok"], true);
    // The answer holds more than is kept: the participant's e-mail and the paging link must not
    // appear in the snapshot.
    server_.on("GET", "/v21.0/P1/conversations",
               {.body = R"({"data":[{"id":"t_1","participants":{"data":[{"id":"42","name":"Ann",)"
                        R"("email":"ann@example.com"},{"id":"P1","name":"Page One"}]},)"
                        R"("snippet":"hello","updated_time":"2025-05-01T10:00:00+0000",)"
                        R"("unread_count":2}],"paging":{"next":"https://graph.facebook.com/n"}})"});
    server_.on("GET", "/v21.0/t_1/messages",
               {.body = R"({"data":[{"id":"m1","message":"hello","from":{"id":"42"},)"
                        R"("created_time":"2025-05-01T10:00:00+0000"}]})"});

    const auto synced = run_one("facebook_messenger_sync_conversations");
    ASSERT_EQ(synced["ok"], true) << synced;
    // ordered_json keeps the keys as the driver wrote them. The plain json type would sort them,
    // and the comparison with the file would no longer be byte for byte.
    const std::string snapshot = nlohmann::ordered_json::parse(raw_answer_)["value"].dump();
    EXPECT_EQ(driver::read_file(data() / "facebook_messenger_cache.json"), snapshot);
    EXPECT_EQ(synced["value"]["conversations"],
              json::parse(R"([{"id":"t_1","participants":[{"id":"42","name":"Ann"},)"
                          R"({"id":"P1","name":"Page One"}],"snippet":"hello",)"
                          R"("updatedTime":"2025-05-01T10:00:00+0000","unreadCount":2}])"));
    const auto listed = server_.requests_to("/v21.0/P1/conversations");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].header("Authorization"), std::string("Bearer ") + kPageToken);
    const auto cached = run_one("facebook_messenger_cached_conversations");
    // The cached copy comes from a later run, so it can only have been read from the file.
    EXPECT_EQ(nlohmann::ordered_json::parse(raw_answer_)["value"].dump(), snapshot) << cached;

    const auto messages =
        run_one("facebook_messenger_conversation_messages", {{"conversationId", "t_1"}});
    ASSERT_EQ(messages["ok"], true) << messages;
    // Graph gave the sender's id without a name. The name is answered as null instead of being
    // left out.
    EXPECT_EQ(messages["value"].at(0)["from"], (json{{"id", "42"}, {"name", nullptr}}));

    server_.on("POST", "/v21.0/me/messages", {.body = R"({"message_id":"mid.1"})"});
    const auto replied =
        run_one("facebook_messenger_send_reply", {{"recipientPsid", "42"}, {"messageText", "hi"}});
    EXPECT_EQ(replied["value"], "mid.1") << replied;
    const auto sent = server_.requests_to("/v21.0/me/messages");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(sent[0].body,
              R"({"message":{"text":"hi"},"messaging_type":"RESPONSE","recipient":{"id":"42"}})");
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kPageToken);
    // Without its text the reply is refused by the command bridge, before anything is sent.
    const auto no_text = run_one("facebook_messenger_send_reply", {{"recipientPsid", "42"}});
    // The recipient alone is not enough, and the count below stays at one: the refused reply never
    // reached Graph.
    EXPECT_EQ(no_text["ok"], false);
    EXPECT_EQ(server_.requests_to("/v21.0/me/messages").size(), 1u);
    // From here on Graph accepts the reply but names no message. That is reported as an error,
    // because without an id the sending cannot be confirmed.
    server_.on("POST", "/v21.0/me/messages", {.body = "{}"});
    const auto no_id =
        run_one("facebook_messenger_send_reply", {{"recipientPsid", "42"}, {"messageText", "hi"}});
    EXPECT_EQ(no_id["error"], (json{{"kind", "Network"},
                                    {"message",
                                     "Facebook did not return a message id for the "
                                     "sent reply."}}));

    // The sign-in's permissions hold neither Messenger permission.
    const auto capability = run_one("facebook_messenger_capability");
    // serve_graph grants only the two Page permissions, so both Messenger ones are listed as
    // absent and the way out is to reconnect.
    EXPECT_EQ(capability["value"],
              json::parse(R"({"state":"reconnect_required",)"
                          R"("missing_scopes":["pages_messaging","pages_manage_metadata"]})"));

    ASSERT_EQ(run_one("facebook_disconnect")["ok"], true);
    // The disconnect removes the cached conversations too. The command then succeeds with null, as
    // it would before any sync.
    const auto gone = run_one("facebook_messenger_cached_conversations");
    EXPECT_EQ(gone["ok"], true);
    EXPECT_TRUE(gone["value"].is_null());
    const std::size_t before = server_.request_count();
    const auto signed_out = run_one("facebook_messenger_capability");
    EXPECT_EQ(signed_out["value"], (json{{"state", "not_connected"}}));
    // Being signed out is known from the keyring alone, so Graph is not asked.
    EXPECT_EQ(server_.request_count(), before);
}

// The Page check refuses any Page but the connected one, and a pin refuses before Facebook is
// asked at all.
TEST_F(FacebookSessionDriver, MessengerActsOnTheConnectedPageOnly) {
    serve_broker(now_unix() + 5000);
    ASSERT_EQ(run_one("facebook_login")["ok"], true);
    // The three commands that act on the inbox. Both refusals are checked for each of them, so a
    // new command of this kind belongs in this list.
    const std::vector<std::pair<std::string, json>> commands = {
        {"facebook_messenger_sync_conversations", json::object()},
        {"facebook_messenger_conversation_messages", {{"conversationId", "t_1"}}},
        {"facebook_messenger_send_reply", {{"recipientPsid", "42"}, {"messageText", "hi"}}}};

    // The pin names P2 while the sign-in connected P1. It is set only after the sign-in, which
    // would otherwise have looked for P2 itself.
    extra_env_ = {{"FACEBOOK_TARGET_PAGE_ID", "P2"}};
    const std::size_t before = server_.request_count();
    for (const auto& [command, args] : commands) {
        EXPECT_EQ(run_one(command, args)["error"],
                  (json{{"kind", "TargetPageNotFound"},
                        {"message",
                         "Refusing to act: FACEBOOK_TARGET_PAGE_ID is pinned to P2, "
                         "but the connected Page is P1."}}))
            << command;
    }
    // The pin is compared with the stored Page, so the refusal costs no request, not even the read
    // of the Page's profile.
    EXPECT_EQ(server_.request_count(), before);

    // The pin has to go, or it would refuse first and the check of the Page's identity would never
    // be reached.
    extra_env_.clear();
    // The token of P1 now answers for another Page, P9. Only asking Graph can reveal this, so here
    // the profile is read and the command stops after it.
    server_.on("GET", "/v21.0/P1", {.body = R"({"id":"P9","name":"Someone else"})"});
    for (const auto& [command, args] : commands) {
        EXPECT_EQ(run_one(command, args)["error"]["message"],
                  "Facebook returned Page id P9 for the connected Page's token, but P1 was "
                  "expected, refusing to act.")
            << command;
    }
    // None of the three ever reached its own endpoint, so nothing was listed, read or sent for the
    // wrong Page.
    EXPECT_EQ(server_.requests_to("/v21.0/P1/conversations").size(), 0u);
    EXPECT_EQ(server_.requests_to("/v21.0/t_1/messages").size(), 0u);
    EXPECT_EQ(server_.requests_to("/v21.0/me/messages").size(), 0u);
}

}  // namespace

// The Threads sign-in, sync, renewal and disconnect end to end through the headless driver: the
// real keyring of the private session, one loopback TLS server standing in for
// graph.threads.net, and the test as the user's browser, which follows the printed address to
// the driver's local callback server on a free loopback port (the default one lies in the range
// the system hands out to outgoing connections, so a test running beside others could find it
// taken).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/free_port.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using nlohmann::json;
using nlohmann::ordered_json;

using driver::now_unix;

// Drives the connector from outside. A test sets the answers of server_ and, where needed, puts a
// token item into the keyring, then starts a driver and sends it numbered commands. It checks four
// places against each other: the JSON answer, the requests that the server recorded, the keyring
// item and the cache file. Answers pass through seen(), which keeps their text for the search for
// secrets in TearDown. The driver runs on the real clock, so expiries are set relative to
// now_unix() and checked as ranges.
const brindlecove::platform::SecretEntry kTokens = driver::token_entry("threads");
// Expected word for word both as the snapshot's insightsNotice and as the single warning of a
// connector sync.
constexpr const char* kNotice =
    "Thread view, like, and reply counts require the threads_manage_insights permission, which "
    "this connector does not request yet. Profile and recent threads are fetched normally with "
    "threads_basic.";

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kAppSecret = "threads-app-secret-4e1";
constexpr const char* kCode = "AQBx-auth-code-93f";
// The tokens all differ, so a check can tell which one a request carried: the short one goes to
// the long-lived exchange, the long one to the API, and after a renewal the renewed one replaces
// the stored one.
constexpr const char* kShortToken = "THAA-short-lived-0b7";
constexpr const char* kLongToken = "THAA-long-lived-d52";
constexpr const char* kStoredToken = "THAA-stored-long-a81";
constexpr const char* kRenewedToken = "THAA-renewed-long-6c3";

constexpr const char* kProfileBody =
    R"({"id":"17841400","username":"maker","name":"The Maker","threads_profile_picture_url":"https://cdn.example/p.jpg"})";
// One thread, which is the 1 in countsByType. The shortcode and paging keys are extras that the
// reading has to pass over.
constexpr const char* kThreadsBody =
    R"({"data":[{"id":"180","media_type":"TEXT_POST","text":"hello","permalink":"https://www.threads.net/@maker/post/a",)"
    R"("timestamp":"2026-03-04T05:06:07+0000","is_quote_post":false,"shortcode":"a"}],"paging":{"cursors":{"before":"b"}}})";

using DriverRun = driver::Conversation;

class ThreadsDriver : public driver::KeyringDriverTest {
  protected:
    ThreadsDriver() : KeyringDriverTest("brindlecove-threads-e2e", {kTokens}) {}

    // The browser threads are joined here because destroying a std::thread that is still joinable
    // ends the whole process. The search for secrets comes last, when the answers of the run have
    // been collected.
    void TearDown() override {
        KeyringDriverTest::TearDown();
        for (auto& visit : visits_)
            visit.join();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kAppSecret, kCode, kShortToken, kLongToken, kStoredToken, kRenewedToken},
             .texts = seen_});
    }

    fs::path cache_file() const { return data() / "threads_cache.json"; }

    // The log level is trace, so the search for secrets covers the most talkative log. Without the
    // secret, the variable is left out of the set altogether, not set to an empty text.
    std::unique_ptr<DriverRun> start(bool with_secret = true) {
        std::map<std::string, std::string> set = {
            {"THREADS_APP_ID", "app-1"},
            {"THREADS_OAUTH_REDIRECT_PORT", std::to_string(port_)},
            {"BRINDLECOVE_LOG", "trace"}};
        if (with_secret)
            set.emplace("THREADS_APP_SECRET", kAppSecret);
        return std::make_unique<DriverRun>(
            flags(),
            driver::environment({"THREADS", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"}, set));
    }
    // Returns the answer unchanged, so it can be wrapped around a call. An answer that does not
    // pass through here is not searched for secrets.
    ordered_json seen(ordered_json answer) {
        seen_.push_back(answer.dump());
        return answer;
    }

    // Writes to the keyring directly, without the driver, so a test can choose the token's
    // remaining lifetime. A failed assertion leaves only this helper; the calling test goes on.
    void store_item(const std::string& token, std::int64_t expires_at) {
        ASSERT_TRUE(keyring_.store(
            kTokens,
            json{{"access_token", token}, {"expires_at", expires_at}, {"scope", "threads_basic"}}
                .dump()));
    }
    // Gives none both for a missing item and for a failed lookup, but a failed lookup also fails
    // the test.
    std::optional<std::string> stored_item() {
        auto stored = keyring_.lookup(kTokens);
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }
    void serve_account() {
        server_.on("GET", "/v1.0/me", {.body = kProfileBody});
        server_.on("GET", "/v1.0/me/threads", {.body = kThreadsBody});
    }
    // The user's browser: answers the consent page by following the redirect to the local
    // callback with `code` and the page's state.
    void visit_callback(const std::string& authorize_url) {
        // The 7 is the length of "&state=". Everything after it is taken, so the state has to be
        // the last pair of the address: "...&state=abc" gives "abc".
        const std::string state = authorize_url.substr(authorize_url.find("&state=") + 7);
        // Runs on its own thread, so the browser function returns without waiting for the
        // callback's answer. The state and the port are captured by value, since the address
        // passed in may be gone by the time the thread uses them.
        visits_.emplace_back([state, port = port_] {
            auto client = brindlecove::support::http::ClientFactory::production().client();
            brindlecove::support::http::Request get;
            get.url = "http://127.0.0.1:" + std::to_string(port) + "/callback";
            get.query = {{"code", kCode}, {"state", state}};
            auto answered = client->send(get);
            EXPECT_TRUE(answered && answered->status == 200);
        });
    }

    // Reserved for the test: nothing else can take it before the sign-in binds it.
    const brindlecove::testing::ReservedLoopbackPort reserved_;
    // Members are initialised in the order of their declaration, so reserved_ has to stay above
    // this line.
    const std::uint16_t port_ = reserved_.port();
    std::vector<std::string> seen_;
    std::vector<std::thread> visits_;
};

TEST_F(ThreadsDriver, SignInStoresTheLongLivedSetAndEveryViewHoldsOneSnapshot) {
    server_.on("POST", "/oauth/access_token",
               {.body = json{{"access_token", kShortToken}, {"user_id", 17841400}}.dump()});
    // There is no expires_in here, so the expiry checked below comes from the default of sixty
    // days.
    server_.on("GET", "/access_token",
               {.body = json{{"access_token", kLongToken}, {"token_type", "bearer"}}.dump()});
    serve_account();

    auto run = start();
    // Must be set before threads_login, because the address is opened while that call is running.
    run->browser = [this](const std::string& url) { visit_callback(url); };
    EXPECT_TRUE(seen(run->call(0, "threads_cached_snapshot"))["value"].is_null());
    // The clock is read on both sides of the login, as the exact second of the exchange is not
    // known to the test.
    const std::int64_t before = now_unix();
    const auto login = seen(run->call(1, "threads_login"));
    const std::int64_t after = now_unix();
    ASSERT_EQ(login["ok"], true) << login;

    // The printed address: the five pairs in order, the state 32 URL-safe characters.
    ASSERT_EQ(run->opened.size(), 1u);
    const std::string prefix =
        "https://threads.net/oauth/authorize?client_id=app-1&redirect_uri=http%3A%2F%2Flocalhost"
        "%3A" +
        std::to_string(port_) + "%2Fcallback&response_type=code&scope=threads_basic&state=";
    // Has to stop the test on a mismatch: the substr below relies on the prefix being there.
    ASSERT_TRUE(run->opened[0].starts_with(prefix)) << run->opened[0];
    const std::string state = run->opened[0].substr(prefix.size());
    EXPECT_EQ(state.size(), 32u);
    // npos means that no character outside the URL-safe set was found.
    EXPECT_EQ(
        state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);

    // What Threads was sent, in order.
    const auto requests = server_.requests();
    // The four are the code exchange, the long-lived exchange, the profile and the threads. The
    // indexes below rely on this count.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/oauth/access_token");
    EXPECT_EQ(requests[0].body,
              std::string("client_id=app-1&client_secret=") + kAppSecret +
                  "&grant_type=authorization_code&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                  std::to_string(port_) + "%2Fcallback&code=" + kCode);
    EXPECT_EQ(requests[1].path, "/access_token");
    EXPECT_EQ(requests[1].query(), std::string("grant_type=th_exchange_token&client_secret=") +
                                       kAppSecret + "&access_token=" + kShortToken);
    EXPECT_EQ(requests[2].path, "/v1.0/me");
    EXPECT_EQ(requests[3].path, "/v1.0/me/threads");
    EXPECT_TRUE(requests[3].query().ends_with("&limit=25")) << requests[3].query();
    // Both API calls must carry the long-lived token, not the short one that came first.
    for (int i : {2, 3})
        EXPECT_EQ(requests[i].header("Authorization"), std::string("Bearer ") + kLongToken);

    // The keyring holds the long-lived set, sixty days less a minute from the exchange.
    const auto item = stored_item();
    ASSERT_TRUE(item);
    const auto stored = json::parse(*item);
    const std::int64_t expires_at = stored["expires_at"];
    // The lower bound uses the time before the login and the upper one the time after it:
    // 5,184,000 seconds less 60 is 5,183,940.
    EXPECT_GE(expires_at, before + 5'183'940);
    EXPECT_LE(expires_at, after + 5'183'940);
    EXPECT_EQ(*item, std::string(R"({"access_token":")") + kLongToken + R"(","expires_at":)" +
                         std::to_string(expires_at) + R"(,"scope":"threads_basic"})");

    // One snapshot, byte for byte, in the answer, the file and the cached snapshot.
    const std::string snapshot = login["value"].dump();
    EXPECT_EQ(login["value"]["insightsNotice"], kNotice);
    EXPECT_EQ(login["value"]["profile"]["threadsProfilePictureUrl"], "https://cdn.example/p.jpg");
    // The file holds the same text as the answer, wrapped in a details object.
    EXPECT_EQ(driver::read_file(cache_file()), R"({"details":)" + snapshot + "}");
    EXPECT_EQ(seen(run->call(2, "threads_cached_snapshot"))["value"].dump(), snapshot);
    // Still the four requests of the login: the cached snapshot is answered without asking
    // Threads.
    EXPECT_EQ(server_.request_count(), 4u);

    // The connector framework sees the same connection.
    const auto health = seen(run->call(3, "connector_health", {{"connectorId", "threads"}}));
    EXPECT_EQ(health["value"]["connectionState"], "connected") << health;
    EXPECT_EQ(health["value"]["tokenExpiryState"], "valid");
    EXPECT_EQ(health["value"]["configPresent"], true);
    EXPECT_EQ(health["value"]["cacheState"], "fresh");
    const auto synced = seen(run->call(4, "connector_sync", {{"connectorId", "threads"}}));
    ASSERT_EQ(synced["ok"], true) << synced;
    EXPECT_EQ(synced["value"]["success"], true);
    // The sync succeeds and is still partial, with the insights notice as its only warning.
    EXPECT_EQ(synced["value"]["partial"], true);
    EXPECT_EQ(synced["value"]["countsByType"].dump(), R"({"recent_threads":1})");
    EXPECT_EQ(synced["value"]["warnings"], json::array({kNotice}));
    const auto restored = seen(run->call(5, "connector_restore", {{"connectorId", "threads"}}));
    // The label is the username from the profile, not the display name "The Maker".
    EXPECT_EQ(restored["value"].dump(), R"({"connected":true,"label":"maker"})");

    // The second round finds nothing left to delete and must still succeed with a null value.
    for (int id : {6, 7}) {
        const auto disconnected = seen(run->call(id, "threads_disconnect"));
        EXPECT_EQ(disconnected["ok"], true) << disconnected;
        EXPECT_TRUE(disconnected["value"].is_null());
        EXPECT_FALSE(stored_item());
        EXPECT_FALSE(fs::exists(cache_file()));
    }
    const auto gone = seen(run->call(8, "connector_restore", {{"connectorId", "threads"}}));
    EXPECT_EQ(gone["value"].dump(), R"({"connected":false,"label":null})");
}

TEST_F(ThreadsDriver, RenewsWithinThreeDaysOfTheExpiryAndForgetsARefusedSet) {
    serve_account();
    server_.on("GET", "/refresh_access_token",
               {.body = json{{"access_token", kRenewedToken}, {"expires_in", 5'184'000}}.dump()});
    // 259,200 seconds are three days. Time only passes before the driver looks at its clock, so
    // the remaining life is then three days or a little less, and the renewal is due.
    store_item(kStoredToken, now_unix() + 259'200);
    auto run = start();
    const auto renewed = seen(run->call(0, "threads_sync"));
    ASSERT_EQ(renewed["ok"], true) << renewed;
    const auto refresh = server_.requests_to("/refresh_access_token");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].query(),
              std::string("grant_type=th_refresh_token&access_token=") + kStoredToken);
    // The fallback "{}" keeps the parse valid when no item is stored; the comparison then fails
    // instead of the parse throwing.
    EXPECT_EQ(json::parse(stored_item().value_or("{}"))["access_token"], kRenewedToken);
    // The sync that renewed must already use the new token for its own API call.
    EXPECT_EQ(server_.requests_to("/v1.0/me").back().header("Authorization"),
              std::string("Bearer ") + kRenewedToken);

    // Four days left: used as stored.
    store_item(kStoredToken, now_unix() + 4 * 86'400);
    // 4 * 86,400 is 345,600 seconds, beyond the three-day limit, so the count of renewals stays at
    // 1.
    EXPECT_EQ(seen(run->call(1, "threads_sync"))["ok"], true);
    EXPECT_EQ(server_.requests_to("/refresh_access_token").size(), 1u);

    // A renewal refused with code 190 deletes the item; the next sync has no generation.
    server_.on("GET", "/refresh_access_token",
               {.status = 400,
                .body = R"({"error":{"message":"Error validating access token","code":190}})"});
    // This command renews regardless of the time left: the stored set still has about four days.
    const auto refused = seen(run->call(2, "threads_refresh_token"));
    EXPECT_EQ(
        refused["error"].dump(),
        R"({"kind":"AuthorizationRequired","message":"Your Threads authorization has expired or was revoked. Please reconnect."})");
    EXPECT_FALSE(stored_item());
    const std::size_t requests = server_.request_count();
    EXPECT_EQ(seen(run->call(3, "threads_sync"))["error"].dump(),
              R"({"kind":"NotConnected","message":"No Threads session is stored."})");
    // Without a stored set the sync fails before any request is sent.
    EXPECT_EQ(server_.request_count(), requests);
}

TEST_F(ThreadsDriver, FailedAnswersReachThePageWithTheirKindAndText) {
    // The last row shows that a 401 from the API is decided by its status: the text says that
    // access was denied, although the body holds code 190, which has a different text when a
    // renewal is refused. The row with 429 reads its padded "+7" as 7 seconds.
    const struct {
        CannedResponse answer;
        const char* error;
    } cases[] = {
        {{.status = 400, .body = R"({"error":{"message":"Bad code","code":100}})"},
         R"({"kind":"Network","message":"Threads API request failed (400 Bad Request): Bad code"})"},
        {{.status = 500, .body = "<html><body>Oops</body></html>", .content_type = "text/html"},
         R"({"kind":"Network","message":"Threads API request failed with status 500 Internal Server Error"})"},
        {{.status = 429, .headers = {{"Retry-After", "  +7  "}}},
         R"({"kind":"RateLimited","message":"Rate limited by the provider. Retry after 7 seconds."})"},
        {{.status = 401, .body = R"({"error":{"message":"expired","code":190}})"},
         R"({"kind":"AuthorizationRequired","message":"Threads access was denied. Please reconnect."})"},
    };
    auto run = start();
    int id = 0;
    for (const auto& c : cases) {
        // Ten days are well outside the renewal limit, so each sync goes straight to /v1.0/me and
        // meets the answer of its row.
        store_item(kStoredToken, now_unix() + 10 * 86'400);
        server_.on("GET", "/v1.0/me", c.answer);
        EXPECT_EQ(seen(run->call(id++, "threads_sync"))["error"].dump(), c.error);
    }
    // Only the refusal forgot the stored set.
    EXPECT_FALSE(stored_item());
}

TEST_F(ThreadsDriver, WithoutTheAppSecretTheConnectorIsNotConfigured) {
    // A usable item is stored, yet the health check below reports no_token: without the app's
    // settings the item does not count.
    store_item(kStoredToken, now_unix() + 10 * 86'400);
    auto run = start(false);
    const auto health = seen(run->call(0, "connector_health", {{"connectorId", "threads"}}));
    EXPECT_EQ(health["value"]["connectionState"], "not_configured") << health;
    EXPECT_EQ(health["value"]["tokenExpiryState"], "no_token");
    EXPECT_EQ(health["value"]["configPresent"], false);
    const auto login = seen(run->call(1, "threads_login"));
    EXPECT_EQ(login["error"]["kind"], "ConfigMissing") << login;
    // The login stops at the missing setting, before an address is opened or a request is sent.
    EXPECT_TRUE(run->opened.empty());
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ThreadsDriver, ADisconnectDuringASlowSyncLeavesNeitherTheItemNorTheFile) {
    server_.on("GET", "/v1.0/me", {.body = kProfileBody});
    // The delay holds the sync between its two API calls, which leaves time for the disconnect to
    // run in the middle of it.
    server_.on("GET", "/v1.0/me/threads", {.body = kThreadsBody, .delay = 1500ms});
    store_item(kStoredToken, now_unix() + 10 * 86'400);
    auto run = start();
    // Sends without waiting for the answer, which is collected further down under the same id 0.
    run->send(0, "threads_sync");
    // Waits until the slow request has reached the server, for about 5 seconds at most (500 rounds
    // of 10 ms). Disconnecting sooner could come before the sync had read its token.
    for (int i = 0; i < 500 && server_.requests_to("/v1.0/me/threads").empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(server_.requests_to("/v1.0/me/threads").empty());
    const auto disconnected = seen(run->call(1, "threads_disconnect"));
    EXPECT_EQ(disconnected["ok"], true) << disconnected;
    // The sync received its data but must not report it, since its token set was removed
    // meanwhile.
    EXPECT_EQ(seen(run->answer(0))["error"].dump(),
              R"({"kind":"NotConnected","message":"No Threads session is stored."})");
    // Checked only after the sync has answered, so that an item or a file written late by it would
    // be noticed.
    EXPECT_FALSE(stored_item());
    EXPECT_FALSE(fs::exists(cache_file()));
}

}  // namespace

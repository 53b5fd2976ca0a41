// The TikTok sign-in, sync, renewal and disconnect end to end through the headless driver: the
// real keyring of the private session and one loopback TLS server standing in for both
// Brindlecove Cloud (broker and token refresh) and open.tiktokapis.com under their real names.
// Each command runs in a driver run of its own, so that a later one sees what an earlier one
// left behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/framework/token.hpp"
#include "connectors/tiktok/registration.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using nlohmann::json;
using nlohmann::ordered_json;

using driver::now_unix;

const brindlecove::platform::SecretEntry kTokens = driver::token_entry("tiktok");
// The req-1 in this path is the requestId that the broker's answer below gives out; the two must
// change together.
constexpr const char* kClaimPath = "/api/v1/oauth-broker/requests/req-1/claim";
constexpr const char* kUserInfo = "/v2/user/info/";
constexpr const char* kVideoList = "/v2/video/list/";
constexpr const char* kTokenPath = "/v2/oauth/token/";

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kCloudSession = "cloud-session-tt-81d";
// The access tokens differ by where they came from, so the one found in a header or in the keyring
// tells which road supplied it: the broker, the earlier stored set or the local renewal.
constexpr const char* kBrokeredToken = "act.brokered-access-3f1";
constexpr const char* kBrokeredRefresh = "rft.brokered-refresh-a72";
constexpr const char* kStoredToken = "act.stored-access-9c4";
constexpr const char* kStoredRefresh = "rft.stored-refresh-5e0";
constexpr const char* kLocalToken = "act.local-access-2b8";
constexpr const char* kLocalRefresh = "rft.local-refresh-d13";
constexpr const char* kClientSecret = "tt-client-secret-6a9";

// TikTok's own spelling, in snake case and with most members absent. kDetailsHead is the same
// account as the page gets it, with the absent members as null.
constexpr const char* kUserBody =
    R"({"data":{"user":{"open_id":"OID1","union_id":"U1","display_name":"Maker",)"
    R"("is_verified":false,"follower_count":12}},"error":{"code":"ok","message":"","log_id":"l"}})";
constexpr const char* kVideosBody =
    R"({"data":{"videos":[{"id":"v1","title":"First","duration":15,"create_time":1700000000,)"
    R"("view_count":3}],"cursor":1,"has_more":false},"error":{"code":"ok","message":""}})";
// Stops right after the cachedAtUnix key, because that time is known only after the run; a test
// appends the number and the closing brace.
constexpr const char* kDetailsHead =
    R"({"profile":{"openId":"OID1","unionId":"U1","avatarUrl":null,"displayName":"Maker",)"
    R"("username":null,"bioDescription":null,"isVerified":false,"followerCount":12,)"
    R"("followingCount":null,"likesCount":null,"videoCount":null},"recentVideos":[{"videoId":)"
    R"("v1","title":"First","videoDescription":null,"coverImageUrl":null,"shareUrl":null,)"
    R"("durationSecs":15,"createdAtUnix":1700000000,"viewCount":3,"likeCount":null,)"
    R"("commentCount":null,"shareCount":null}],"cachedAtUnix":)";

// Keeps what the tests share: the fake server's answers, the lines of the latest driver run and
// the answers of all runs. State passes from one command to the next through the keyring and the
// data folder, as each driver process ends with its command.
class TikTokDriver : public driver::KeyringDriverTest {
  protected:
    TikTokDriver() : KeyringDriverTest("brindlecove-tiktok-e2e", {kTokens}) {}

    void SetUp() override {
        KeyringDriverTest::SetUp();
        // The page keeps the user's cloud session in the encrypted local store.
        const auto saved =
            run_one("secure_local_store_save", {{"namespace", "cloud_auth_session"},
                                                {"value", json{{"token", kCloudSession}}.dump()}});
        // Without the cloud session the broker and renewal tests would fail for a reason of their
        // own, so the set-up stops here and shows the answer.
        ASSERT_EQ(saved["ok"], true) << saved;
        // Neither file holds a real certificate or key. They give the two TLS paths in env()
        // something to point to.
        std::ofstream(dir_.path() / "cert.pem") << "certificate";
        std::ofstream(dir_.path() / "key.pem") << "key";
    }
    // The search for secrets runs after every test, over the data folder and all the answers seen.
    // A new secret constant must be added to this list, or nothing looks for it.
    void TearDown() override {
        KeyringDriverTest::TearDown();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kCloudSession, kBrokeredToken, kBrokeredRefresh, kStoredToken,
                         kStoredRefresh, kLocalToken, kLocalRefresh, kClientSecret},
             .texts = seen_});
    }

    // Built again for each driver run, so a change of secret_ in the middle of a test takes effect
    // with the next command.
    std::vector<std::string> env() const {
        std::map<std::string, std::string> set = {
            {"BRINDLECOVE_LOG", "trace"},
            {"TIKTOK_CLIENT_KEY", "tt-key-1"},
            {"TIKTOK_OAUTH_TLS_CERT_PATH", (dir_.path() / "cert.pem").string()},
            {"TIKTOK_OAUTH_TLS_KEY_PATH", (dir_.path() / "key.pem").string()}};
        set.emplace("TIKTOK_CLIENT_SECRET", secret_);
        return driver::environment(
            {"TIKTOK", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"}, set);
    }

    // One command in a driver run of its own; its answer, and every other line in `lines_`.
    ordered_json run_one(const std::string& command, json args = json::object()) {
        json line = driver::call(command, std::move(args));
        // One command per process means the id needs no counting, and the answers compared as
        // whole text can rely on "id":0.
        line["id"] = 0;
        const auto output = driver::run(flags(), line.dump() + "\n", env());
        EXPECT_TRUE(driver::exited_cleanly(output.status));
        ordered_json answer;
        // Replaced and not appended: lines_with() speaks only of the latest command.
        lines_ = output.lines;
        for (const auto& text : output.lines) {
            // Parsing with exceptions off turns a line that isn't JSON into a discarded value,
            // which is_object() then rejects. Events are objects too, but only the answer carries
            // an id.
            auto object = ordered_json::parse(text, nullptr, false);
            if (object.is_object() && object.contains("id"))
                answer = object;
        }
        // Kept across all runs of the test for the search in TearDown.
        seen_.push_back(answer.dump());
        return answer;
    }
    // Counts lines that contain the text, so two occurrences in one line count once.
    std::size_t lines_with(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& line : lines_)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    // Writes the keyring entry directly, as if an earlier session had left it, which lets a test
    // choose the expiry without signing in.
    void store_set(const std::string& token, std::int64_t expires_at) {
        ASSERT_TRUE(keyring_.store(kTokens, ordered_json{{"access_token", token},
                                                         {"refresh_token", kStoredRefresh},
                                                         {"expires_at", expires_at},
                                                         {"scope", "user.info.basic,video.list"}}
                                                .dump()));
    }
    // Two layers come back from the lookup: a keyring that fails is reported as a test failure,
    // while an entry that isn't there is a plain nullopt.
    std::optional<std::string> stored_set() {
        auto stored = keyring_.lookup(kTokens);
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }

    void serve_tiktok() {
        server_.on("GET", kUserInfo, {.body = kUserBody});
        server_.on("POST", kVideoList, {.body = kVideosBody});
    }
    // The broker: the request is created, its first claim is still pending, the second carries
    // the token set, as when the user finishes the cloud's sign-in page in the browser.
    void serve_broker(std::int64_t expires_at) {
        server_.on("POST", "/api/v1/oauth-broker/requests",
                   CannedResponse{.body = R"({"requestId":"req-1","authorizeUrl":)"
                                          R"("https://api.brindlecove.com/authorize/req-1",)"
                                          R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
        server_.on("POST", kClaimPath, [this, expires_at](const auto&) {
            // Handlers run outside the test's own flow, so the counter is changed under the lock.
            std::lock_guard lock(mutex_);
            // The comparison uses the value before the increment: the first claim sees 0 and gets
            // 202, every later one sees at least 1 and gets the set. A driver that gave up after
            // one pending answer would fail the sign-in.
            if (claims_++ == 0)
                return CannedResponse{.status = 202};
            return CannedResponse{.body = json{{"provider", "tiktok"},
                                               {"tokenSet",
                                                {{"accessToken", kBrokeredToken},
                                                 {"refreshToken", kBrokeredRefresh},
                                                 {"expiresAtUnix", expires_at},
                                                 {"scope", "user.info.basic,video.list"}}}}
                                              .dump()};
        });
    }

    std::vector<std::string> seen_;
    std::vector<std::string> lines_;
    std::string secret_ = " ";  // blank: no client secret
    std::mutex mutex_;
    // Not reset between commands, so a second sign-in within one test would get its set at the
    // first claim.
    int claims_ = 0;
};

TEST_F(TikTokDriver, SignInStoresTheBrokeredSetAndDisconnectForgetsIt) {
    // Kept as the cloud gives it, no margin: expiring soon from the start, and good for as long
    // as ctest lets a test run, however slowly the machine goes.
    const std::int64_t expires_at =
        now_unix() + brindlecove::connectors::framework::token::kExpiringSoonSecs;
    serve_tiktok();
    serve_broker(expires_at);

    // The driver runs on the real clock, so the time it stores can't be known exactly, only held
    // between a reading before and one after.
    const std::int64_t before = now_unix();
    const auto login = run_one("tiktok_login");
    const std::int64_t after = now_unix();
    ASSERT_EQ(login["ok"], true) << login;
    const std::int64_t cached_at = login["value"]["cachedAtUnix"].get<std::int64_t>();
    EXPECT_GE(cached_at, before);
    EXPECT_LE(cached_at, after);
    const std::string details = kDetailsHead + std::to_string(cached_at) + "}";
    // Compared as text and not as parsed JSON, so the order of the members and the nulls count as
    // well.
    EXPECT_EQ(login["value"].dump(), details);
    // The browser was handed a one-time address of the driver's, never the cloud's address.
    EXPECT_EQ(lines_with("https://api.brindlecove.com/authorize/req-1"), 0u);
    EXPECT_EQ(lines_with(R"({"openUrl":"http://127.0.0.1:)"), 1u);
    const auto opening = server_.requests_to("/api/v1/oauth-broker/requests");
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0].body, R"({"provider":"tiktok"})");

    EXPECT_EQ(stored_set(), R"({"access_token":")" + std::string(kBrokeredToken) +
                                R"(","refresh_token":")" + kBrokeredRefresh + R"(","expires_at":)" +
                                std::to_string(expires_at) +
                                R"(,"scope":"user.info.basic,video.list"})");
    // The file holds the same text as the answer, wrapped in "details".
    EXPECT_EQ(driver::read_file(data() / "tiktok_cache.json"), R"({"details":)" + details + "}");
    // The map pairs the connector with the open_id that the first read returned.
    EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"), R"({"tiktok":"OID1"})");

    const auto user = server_.requests_to(kUserInfo);
    // One request to each endpoint: the sign-in does the first sync itself and doesn't repeat it.
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].method, "GET");
    EXPECT_TRUE(user[0].query().starts_with("fields=open_id%2Cunion_id%2C")) << user[0].query();
    const auto list = server_.requests_to(kVideoList);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].method, "POST");
    EXPECT_TRUE(list[0].query().starts_with("fields=id%2Ctitle%2C")) << list[0].query();
    EXPECT_EQ(list[0].body, R"({"max_count":20})");
    for (const auto& request : {user[0], list[0]})
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kBrokeredToken);

    // A new process gives the same text, so it can only have come from what the sign-in left on
    // disk.
    EXPECT_EQ(run_one("tiktok_cached_snapshot")["value"].dump(), details);

    // The connector interface lists TikTok right after YouTube, byte-exact.
    const auto listed = run_one("connector_list");
    ASSERT_EQ(listed["ok"], true) << listed;
    std::size_t youtube = 0;
    for (std::size_t i = 0; i < listed["value"].size(); ++i)
        if (listed["value"][i]["id"] == "youtube")
            youtube = i;
    // at() throws when YouTube is the last entry, so a TikTok missing from the end of the list
    // fails here instead of reading past it.
    EXPECT_EQ(listed["value"].at(youtube + 1).dump(),
              ordered_json(brindlecove::connectors::tiktok::manifest()).dump());

    const auto health = run_one("connector_health", {{"connectorId", "tiktok"}});
    ASSERT_EQ(health["ok"], true) << health;
    EXPECT_EQ(health["value"]["connectionState"], "connected");
    // The expiry was set exactly kExpiringSoonSecs ahead, and time has only passed since, so what
    // remains is at or below that limit.
    EXPECT_EQ(health["value"]["tokenExpiryState"], "expiring_soon");
    EXPECT_EQ(health["value"]["configPresent"], true);
    EXPECT_EQ(health["value"]["cacheState"], "fresh");

    const auto synced = run_one("connector_sync", {{"connectorId", "tiktok"}});
    ASSERT_EQ(synced["ok"], true) << synced;
    // One video in kVideosBody, hence a count of one.
    EXPECT_EQ(synced["value"]["countsByType"].dump(), R"({"recent_videos":1})");
    const auto restored = run_one("connector_restore", {{"connectorId", "tiktok"}});
    ASSERT_EQ(restored["ok"], true) << restored;
    EXPECT_EQ(restored["value"]["label"], "Maker");
    // Nothing up to here, neither the sign-in nor the syncs, may have asked the cloud for its
    // workspaces.
    EXPECT_EQ(server_.requests_to("/api/v1/workspaces").size(), 0u);

    // The second round finds nothing left to remove and must still answer with success and leave
    // the same state.
    for (int round = 0; round < 2; ++round) {
        const auto disconnected = run_one("tiktok_disconnect");
        EXPECT_EQ(disconnected.dump(), R"({"id":0,"ok":true,"value":null})");
        EXPECT_FALSE(stored_set());
        EXPECT_FALSE(fs::exists(data() / "tiktok_cache.json"));
        // The pairing is taken out, but the file itself stays as an empty object.
        EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"), "{}");
    }
    EXPECT_EQ(run_one("tiktok_sync")["error"].dump(),
              R"({"kind":"NotConnected","message":"No TikTok session is stored."})");
    // The disconnect removed the cache with the set, so no earlier snapshot is shown to a user who
    // is signed out.
    EXPECT_EQ(run_one("tiktok_cached_snapshot")["value"], nullptr);
    const auto restored_out = run_one("connector_restore", {{"connectorId", "tiktok"}});
    EXPECT_EQ(restored_out["value"].dump(), R"({"connected":false,"label":null})");
}

TEST_F(TikTokDriver, AFailingFirstSyncKeepsTheBrokeredSet) {
    serve_broker(now_unix() + 3600);
    // The sign-in succeeds and only the read that follows is refused, so the set is already stored
    // when the 401 arrives.
    server_.on("GET", kUserInfo, CannedResponse{.status = 401});
    EXPECT_EQ(run_one("tiktok_login")["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"TikTok access was denied. )"
              R"(Please reconnect."})");
    // A 401 on a later sync forgets the set, as the last test shows; straight after a sign-in the
    // new set stays.
    const auto kept = stored_set();
    ASSERT_TRUE(kept);
    EXPECT_EQ(json::parse(*kept)["access_token"], kBrokeredToken);
    EXPECT_FALSE(fs::exists(data() / "tiktok_cache.json"));
    // Paired with no account: the set's account is not read yet.
    EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"), R"({"tiktok":""})");
}

TEST_F(TikTokDriver, AnExpiredSetIsRenewedLocallyOnlyWithTheSecret) {
    serve_tiktok();
    server_.on("GET", "/api/v1/workspaces", CannedResponse{.status = 503});
    // Expired five seconds ago, so the sync has to renew before it can read anything.
    store_set(kStoredToken, now_unix() - 5);
    const std::string stored = *stored_set();
    // The stored set's account, as its first read paired it.
    fs::create_directories(data());
    std::ofstream(data() / "cloud_identity_map.json") << R"({"tiktok":"OID1"})";

    // secret_ is still blank here, which leaves the cloud as the only road to a renewal.
    const auto refused = run_one("tiktok_sync");
    EXPECT_EQ(refused["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Reconnect required: the Brindlecove )"
              R"(cloud could not refresh your tiktok session (the cloud could not be reached). )"
              R"(Reconnect tiktok to continue."})");
    EXPECT_EQ(stored_set(), stored);
    // With no client secret TikTok's token endpoint isn't tried, and the expired token isn't used
    // for a read either.
    EXPECT_EQ(server_.requests_to(kTokenPath).size(), 0u);
    EXPECT_EQ(server_.requests_to(kUserInfo).size(), 0u);

    // From the next command on env() carries a real secret, which opens the local road.
    secret_ = kClientSecret;
    // The answer names no scope. The renewed set must keep the one it had, as checked below.
    server_.on("POST", kTokenPath,
               {.body = json{{"access_token", kLocalToken},
                             {"expires_in", 86400},
                             {"refresh_token", kLocalRefresh},
                             {"open_id", "OID1"}}
                            .dump()});
    const std::int64_t before = now_unix();
    const auto synced = run_one("tiktok_sync");
    const std::int64_t after = now_unix();
    ASSERT_EQ(synced["ok"], true) << synced;
    const auto token = server_.requests_to(kTokenPath);
    ASSERT_EQ(token.size(), 1u);
    // The exact form body: the client's credentials and the stored refresh token travel here, and
    // so no Authorization header is expected.
    EXPECT_EQ(token[0].body, std::string("client_key=tt-key-1&client_secret=") + kClientSecret +
                                 "&grant_type=refresh_token&refresh_token=" + kStoredRefresh);
    EXPECT_FALSE(token[0].header("Authorization"));
    EXPECT_EQ(lines_with(R"({"event":"connector-local-token-refresh","payload":"tiktok"})"), 1u);
    const auto renewed = json::parse(*stored_set());
    EXPECT_EQ(renewed["access_token"], kLocalToken);
    EXPECT_EQ(renewed["refresh_token"], kLocalRefresh);
    EXPECT_EQ(renewed["scope"], "user.info.basic,video.list");
    // Sixty seconds are taken off the lifetime that TikTok grants: 86400 becomes 86340 after the
    // moment of renewal, which lies between the two clock readings.
    EXPECT_GE(renewed["expires_at"].get<std::int64_t>(), before + 86400 - 60);
    EXPECT_LE(renewed["expires_at"].get<std::int64_t>(), after + 86400 - 60);
    EXPECT_EQ(server_.requests_to(kUserInfo).back().header("Authorization"),
              std::string("Bearer ") + kLocalToken);

    // The renewed token is good for almost a day, yet this command renews again; the count of two
    // shows that it doesn't stop at a valid set.
    const auto forced = run_one("tiktok_refresh_token");
    EXPECT_EQ(forced.dump(), R"({"id":0,"ok":true,"value":null})");
    EXPECT_EQ(server_.requests_to(kTokenPath).size(), 2u);

    // TikTok's invalid_grant forgets the set.
    server_.on("POST", kTokenPath, {.status = 400, .body = R"({"error":"invalid_grant"})"});
    EXPECT_EQ(run_one("tiktok_refresh_token")["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Your TikTok authorization has )"
              R"(expired or was revoked. Please reconnect."})");
    EXPECT_FALSE(stored_set());
}

TEST_F(TikTokDriver, TikToksRefusalForgetsOnlyTheSet) {
    serve_tiktok();
    store_set(kStoredToken, now_unix() + 3600);
    // Fills the cache and pairs the account, so there is something for the refusal below to leave
    // alone.
    ASSERT_EQ(run_one("tiktok_try_restore")["ok"], true);
    const std::string cache = driver::read_file(data() / "tiktok_cache.json");

    // The body isn't JSON, so the status alone has to be enough to recognise the refusal.
    server_.on("GET", kUserInfo, CannedResponse{.status = 401, .body = "<html>"});
    EXPECT_EQ(run_one("tiktok_sync")["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"TikTok access was denied. )"
              R"(Please reconnect."})");
    EXPECT_FALSE(stored_set());
    // The last snapshot and the pairing survive, unlike after a disconnect.
    EXPECT_EQ(driver::read_file(data() / "tiktok_cache.json"), cache);
    EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"), R"({"tiktok":"OID1"})");

    // The Open API's rate limit, through the connector interface.
    store_set(kStoredToken, now_unix() + 3600);
    // No error status is set, so the limit shows only in the code in the body, beside a user that
    // looks complete. Retry-After 0 is a value of its own and not a missing one: the message says
    // "0 seconds".
    server_.on("GET", kUserInfo,
               CannedResponse{.headers = {{"Retry-After", "0"}},
                              .body = R"({"data":{"user":{"open_id":"o","display_name":"d"}},)"
                                      R"("error":{"code":"rate_limit_exceeded","message":"m"}})"});
    EXPECT_EQ(run_one("connector_sync", {{"connectorId", "tiktok"}})["error"].dump(),
              R"({"kind":"RateLimited","message":"Rate limited by the provider. Retry after 0 )"
              R"(seconds."})");
    // Being rate limited says nothing against the token, so the set stays.
    EXPECT_TRUE(stored_set());
}

}  // namespace

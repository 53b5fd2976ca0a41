// End-to-end checks of the YouTube connector through the headless command driver: the real
// Secret Service of the private generation, and one loopback TLS server standing in for both
// Brindlecove Cloud (broker and token refresh) and Google's YouTube Data API under their real
// host names.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/identity_map.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::RecordedRequest;
using brindlecove::testing::driver::read_file;
using brindlecove::testing::driver::TempDir;
using nlohmann::json;
using nlohmann::ordered_json;

using brindlecove::testing::driver::now_unix;

const brindlecove::platform::SecretEntry kTokens =
    brindlecove::testing::driver::token_entry("youtube");

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kCloudSession = "cloud-session-5f1e";
constexpr const char* kBrokeredAccess = "ya29.brokered-access-71c";
constexpr const char* kBrokeredRefresh = "1//brokered-refresh-9d2";
constexpr const char* kRenewedAccess = "ya29.cloud-renewed-3b8";
constexpr const char* kStaleAccess = "ya29.stale-access-c40";
constexpr const char* kStoredRefresh = "1//stored-refresh-e77";
constexpr const char* kClientSecret = "GOCSPX-local-secret-a19";
constexpr const char* kLocalAccess = "ya29.locally-renewed-0f5";

// One driver process, called one command at a time: each call waits for its own answer, so a
// later call sees what an earlier one left behind. Lines that are not answers (events, the
// addresses the application opens) are kept, and an opened address is handed to `on_open_url`
// as the user's browser would receive it.
class Driver {
  public:
    Driver(const std::vector<std::string>& flags, const std::vector<std::string>& env)
        : driver_(flags, env) {}
    ~Driver() { EXPECT_TRUE(driver_.finish()); }

    std::function<void(const std::string&)> on_open_url;

    // Sends one call and answers its answer line ({"id","ok","value"|"error"}).
    ordered_json call(const std::string& command, json args = json::object()) {
        return answer(send(command, std::move(args)));
    }
    // Sends one call without waiting for its answer; answers its id.
    int send(const std::string& command, json args = json::object()) {
        const int id = next_id_++;
        driver_.send(id, command, std::move(args));
        return id;
    }
    // The answer line of call `id`; answers of other calls read meanwhile wait for theirs.
    ordered_json answer(int id) {
        for (;;) {
            if (auto kept = pending_.find(id); kept != pending_.end()) {
                answers.push_back(kept->second);
                pending_.erase(kept);
                return answers.back();
            }
            auto object = read_object(std::chrono::seconds(60));
            if (!object) {
                ADD_FAILURE() << "no answer to call " << id;
                return {};
            }
            if (object->contains("openUrl")) {
                opened.push_back((*object)["openUrl"].get<std::string>());
                if (on_open_url)
                    on_open_url(opened.back());
            } else if (object->contains("event")) {
                events.push_back(*object);
            } else if (object->contains("id") && (*object)["id"].is_number_integer()) {
                pending_.insert_or_assign((*object)["id"].get<int>(), *object);
            }
        }
    }

    std::vector<std::string> opened;
    std::vector<ordered_json> events;
    std::vector<ordered_json> answers;

  private:
    // The next line that is a JSON object; the others are passed over.
    std::optional<ordered_json> read_object(std::chrono::milliseconds limit) {
        for (;;) {
            const auto line = driver_.read_line(limit);
            if (!line)
                return std::nullopt;
            auto object = ordered_json::parse(*line, nullptr, false);
            if (object.is_object())
                return object;
        }
    }

    brindlecove::testing::driver::Session driver_;
    int next_id_ = 0;
    std::map<int, ordered_json> pending_;
};

// What the fake Google answers for the signed-in channel.
constexpr const char* kSnippetBody =
    R"({"etag":"etag-channel-1","items":[{"id":"UCchan1","snippet":{"title":"Brindle Tests",)"
    R"("description":"A channel","customUrl":"@brindletests","publishedAt":"2020-01-02T03:04:05Z",)"
    R"("thumbnails":{"default":{"url":"https://yt3.example/d.jpg"},"high":{"url":"https://yt3.example/h.jpg"}}},)"
    R"("contentDetails":{"relatedPlaylists":{"uploads":"UUchan1"}}}]})";
constexpr const char* kStatisticsBody =
    R"({"items":[{"statistics":{"subscriberCount":"1200","videoCount":"2","viewCount":"34567",)"
    R"("hiddenSubscriberCount":false}}]})";
constexpr const char* kUploadsBody =
    R"({"etag":"etag-uploads-1","nextPageToken":"more","items":[)"
    R"({"snippet":{"title":"First","publishedAt":"2024-01-01T00:00:00Z","thumbnails":{"medium":{"url":"https://i.example/v1m.jpg"}}},)"
    R"("contentDetails":{"videoId":"vid1","videoPublishedAt":"2024-01-01T00:00:01Z"}},)"
    R"({"snippet":{"title":"Without a video id"},"contentDetails":{}},)"
    R"({"snippet":{"title":"Second","publishedAt":"2024-02-01T00:00:00Z"},"contentDetails":{"videoId":"vid2"}}]})";
constexpr const char* kVideoStatisticsBody =
    R"({"items":[{"id":"vid1","statistics":{"viewCount":"100","likeCount":"7","commentCount":"3"}},)"
    R"({"id":"vid2","statistics":{"viewCount":"50"}}]})";

// The snapshot the page receives for those answers, synced at `cached_at`.
std::string expected_snapshot(std::int64_t cached_at) {
    return R"({"channelId":"UCchan1","title":"Brindle Tests","customUrl":"@brindletests",)"
           R"("description":"A channel","thumbnailUrl":"https://yt3.example/h.jpg",)"
           R"("subscriberCount":1200,"videoCount":2,"viewCount":34567,)"
           R"("publishedAt":"2020-01-02T03:04:05Z","recentVideos":[)"
           R"({"videoId":"vid1","title":"First","thumbnailUrl":"https://i.example/v1m.jpg",)"
           R"("publishedAt":"2024-01-01T00:00:01Z","viewCount":100,"likeCount":7,"commentCount":3},)"
           R"({"videoId":"vid2","title":"Second","thumbnailUrl":null,)"
           R"("publishedAt":"2024-02-01T00:00:00Z","viewCount":50,"likeCount":null,"commentCount":null}],)"
           R"("cachedAtUnix":)" +
           std::to_string(cached_at) + "}";
}

class YoutubeDriverTest : public brindlecove::testing::driver::KeyringDriverTest {
  protected:
    YoutubeDriverTest() : KeyringDriverTest("brindlecove-youtube-e2e", {kTokens}) {}

    void SetUp() override {
        KeyringDriverTest::SetUp();
        serve_google();
    }

    std::unique_ptr<Driver> start_driver(std::map<std::string, std::string> extra_env = {}) {
        // Everything is logged, so that a secret at any level would be found.
        std::map<std::string, std::string> set = {
            {"GOOGLE_YOUTUBE_CLIENT_ID", "test-client.apps.example"}, {"BRINDLECOVE_LOG", "trace"}};
        set.insert(extra_env.begin(), extra_env.end());
        auto driver = std::make_unique<Driver>(
            flags(), brindlecove::testing::driver::environment(
                         {"GOOGLE_YOUTUBE", "YOUTUBE", "CLOUD_API_URL", "BRINDLECOVE_LOG"}, set));
        // The page keeps the user's cloud session in the encrypted local store.
        const auto saved = driver->call("secure_local_store_save",
                                        {{"namespace", "cloud_auth_session"},
                                         {"value", json{{"token", kCloudSession}}.dump()}});
        EXPECT_EQ(saved.dump(), R"({"id":0,"ok":true,"value":null})");
        return driver;
    }

    // The Data API: answers for `accepted_token` only; 304 to a matching If-None-Match.
    void serve_google() {
        server_.on("GET", "/youtube/v3/channels", [this](const RecordedRequest& r) {
            if (auto refused = refusal(r))
                return *refused;
            if (r.query().starts_with("part=statistics"))
                return CannedResponse{.body = kStatisticsBody};
            if (r.header("If-None-Match") == std::optional<std::string>("etag-channel-1"))
                return CannedResponse{.status = 304};
            return CannedResponse{.body = kSnippetBody};
        });
        server_.on("GET", "/youtube/v3/playlistItems", [this](const RecordedRequest& r) {
            if (auto refused = refusal(r))
                return *refused;
            if (r.header("If-None-Match") == std::optional<std::string>("etag-uploads-1"))
                return CannedResponse{.status = 304};
            return CannedResponse{.body = kUploadsBody};
        });
        server_.on("GET", "/youtube/v3/videos", [this](const RecordedRequest& r) {
            if (auto refused = refusal(r))
                return *refused;
            return CannedResponse{.body = kVideoStatisticsBody};
        });
    }

    std::optional<CannedResponse> refusal(const RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        if (google_answer_)
            return google_answer_;
        if (r.header("Authorization") != "Bearer " + accepted_token_)
            return CannedResponse{.status = 401};
        return std::nullopt;
    }

    void accept_token(std::string token) {
        std::lock_guard lock(mutex_);
        accepted_token_ = std::move(token);
    }
    void google_answers(std::optional<CannedResponse> answer) {
        std::lock_guard lock(mutex_);
        google_answer_ = std::move(answer);
    }

    // The broker: the sign-in request is claimed once the user has visited its page.
    void serve_broker(std::int64_t expires_at) {
        server_.on(
            "POST", "/api/v1/oauth-broker/requests",
            CannedResponse{
                .body =
                    R"({"requestId":"req-1","authorizeUrl":"https://api.brindlecove.com/authorize/req-1",)"
                    R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
        server_.on("GET", "/authorize/req-1", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex_);
            consented_ = true;
            consent_.notify_all();
            return CannedResponse{.body = "signed in", .content_type = "text/plain"};
        });
        server_.on(
            "POST", "/api/v1/oauth-broker/requests/req-1/claim",
            [this, expires_at](const RecordedRequest&) {
                std::unique_lock lock(mutex_);
                if (!consent_.wait_for(lock, std::chrono::seconds(10),
                                       [this] { return consented_; }))
                    return CannedResponse{.status = 202};
                return CannedResponse{
                    .body = json{{"provider", "youtube"},
                                 {"tokenSet",
                                  {{"accessToken", kBrokeredAccess},
                                   {"refreshToken", kBrokeredRefresh},
                                   {"expiresAtUnix", expires_at},
                                   {"scope", "https://www.googleapis.com/auth/youtube.readonly"}}}}
                                .dump()};
            });
    }

    // The cloud's token refresh: one workspace holding the channel as a platform identity.
    void serve_cloud_refresh() {
        server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
        server_.on(
            "GET", "/api/v1/workspaces/ws-1/platform-identities",
            CannedResponse{.body = R"([{"provider":"youtube","providerAccountId":"UCchan1"}])"});
        // The stored set's account, as its first read paired it.
        pair_with("youtube", "UCchan1");
        server_.on("POST", "/api/v1/platform-identities/refresh-tokens",
                   CannedResponse{.body = json{{"tokens",
                                                {{{"tokenKind", "access"},
                                                  {"token", kRenewedAccess},
                                                  {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                              .dump()});
    }

    void store_tokens(const std::string& text) { ASSERT_TRUE(keyring_.store(kTokens, text)); }
    std::optional<std::string> stored_tokens() {
        auto stored = keyring_.lookup(kTokens);
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }

    // No secret of the run in the log files, the diagnostics export or any error the page
    // received. Called once the driver has ended, so that its logs are complete.
    void expect_no_secret_leaked(std::unique_ptr<Driver> driver) {
        // The export as the page would fetch it now, with this run's recent errors.
        const std::string diagnostics = driver->call("connector_diagnostics").dump();
        const std::vector<ordered_json> answers = driver->answers;
        driver.reset();
        EXPECT_NE(brindlecove::testing::driver::log_text(data()).find("starting Brindlecove"),
                  std::string::npos);
        brindlecove::testing::SecretScan scan{.data_dir = data(), .texts = {diagnostics}};
        for (const auto& answer : answers)
            if (answer.contains("error"))
                scan.texts.push_back(answer["error"].dump());
        scan.secrets = {kCloudSession, kBrokeredAccess, kBrokeredRefresh, kRenewedAccess,
                        kStaleAccess,  kStoredRefresh,  kClientSecret,    kLocalAccess};
        brindlecove::testing::expect_no_secret_leaked(scan);
    }

    std::mutex mutex_;
    std::condition_variable consent_;
    bool consented_ = false;
    std::string accepted_token_ = kBrokeredAccess;
    std::optional<CannedResponse> google_answer_;
};

TEST_F(YoutubeDriverTest, SignInSyncsTheChannelAndTheFrameworkSeesIt) {
    const std::int64_t expires_at = now_unix() + 3600;
    serve_broker(expires_at);
    auto driver = start_driver();
    // The user completes the cloud's sign-in page in the browser.
    driver->on_open_url = [this](const std::string& url) {
        auto client = server_.client_factory().client();
        ASSERT_TRUE(client);
        brindlecove::support::http::Request visit;
        visit.url = url;
        ASSERT_TRUE(client->send(visit));
    };

    const std::int64_t before = now_unix();
    const auto login = driver->call("youtube_login");
    const std::int64_t after = now_unix();
    ASSERT_EQ(login["ok"], true) << login;
    const std::int64_t cached_at = login["value"]["cachedAtUnix"].get<std::int64_t>();
    EXPECT_GE(cached_at, before);
    EXPECT_LE(cached_at, after);
    EXPECT_EQ(login["value"].dump(), expected_snapshot(cached_at));
    EXPECT_EQ(driver->opened,
              std::vector<std::string>{"https://api.brindlecove.com/authorize/req-1"});

    // The broker was asked for youtube with the cloud session; the brokered set is stored as
    // the cloud gave it.
    const auto opening = server_.requests_to("/api/v1/oauth-broker/requests");
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0].body, R"({"provider":"youtube"})");
    EXPECT_EQ(opening[0].header("Authorization"), "Bearer " + std::string(kCloudSession));
    EXPECT_EQ(stored_tokens(),
              R"({"access_token":"ya29.brokered-access-71c","refresh_token":)"
              R"("1//brokered-refresh-9d2","expires_at":)" +
                  std::to_string(expires_at) +
                  R"(,"scope":"https://www.googleapis.com/auth/youtube.readonly"})");

    // The four Data API requests, in their order, with the access token.
    std::vector<std::string> targets;
    for (const auto& r : server_.requests()) {
        if (r.path.starts_with("/youtube/")) {
            targets.push_back(r.target);
            EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kBrokeredAccess));
            EXPECT_EQ(r.header("If-None-Match"), std::nullopt);
        }
    }
    EXPECT_EQ(targets,
              (std::vector<std::string>{
                  "/youtube/v3/channels?part=snippet%2CcontentDetails&mine=true",
                  "/youtube/v3/channels?part=statistics&mine=true",
                  "/youtube/v3/playlistItems?part=snippet%2CcontentDetails&playlistId=UUchan1&"
                  "maxResults=10",
                  "/youtube/v3/videos?part=statistics&id=vid1%2Cvid2"}));

    // The cache file and the identity map.
    EXPECT_EQ(read_file(data() / "youtube_cache.json"),
              R"({"channel_etag":"etag-channel-1","uploads_playlist_id":"UUchan1",)"
              R"("playlist_etag":"etag-uploads-1","details":)" +
                  expected_snapshot(cached_at) + "}");
    EXPECT_EQ(brindlecove::cloud::identity_map::lookup(data(), "youtube"), "UCchan1");

    // The cached snapshot answers the same record without any request.
    const std::size_t requests_so_far = server_.request_count();
    const auto cached = driver->call("youtube_cached_snapshot");
    EXPECT_EQ(cached["value"].dump(), expected_snapshot(cached_at));
    EXPECT_EQ(server_.request_count(), requests_so_far);

    // The connector framework sees the same connector, after Facebook, Instagram and Threads.
    const auto list = driver->call("connector_list");
    ASSERT_TRUE(list["value"].is_array()) << list;
    ASSERT_GE(list["value"].size(), 4u);
    EXPECT_EQ(list["value"][3]["id"], "youtube");
    EXPECT_EQ(list["value"][3]["displayName"], "YouTube");

    const auto health = driver->call("connector_health", {{"connectorId", "youtube"}});
    EXPECT_EQ(health["value"].dump(),
              R"({"connectorId":"youtube","connectionState":"connected",)"
              R"("lastSuccessfulSyncUnix":)" +
                  std::to_string(cached_at) + R"(,"lastAttemptedSyncUnix":)" +
                  std::to_string(cached_at) +
                  R"(,"lastSafeErrorCode":null,"tokenExpiryState":"valid","configPresent":true,)"
                  R"("cacheState":"fresh","implementationVersion":"v2_native"})");

    // A framework sync asks again with the cached ETags and gets 304 for both.
    const std::size_t before_sync = server_.request_count();
    const std::int64_t sync_started = now_unix();
    const auto sync = driver->call("connector_sync", {{"connectorId", "youtube"}});
    const std::int64_t sync_ended = now_unix();
    ASSERT_EQ(sync["ok"], true) << sync;
    const auto& result = sync["value"];
    const std::int64_t started = result["startedAtUnix"];
    const std::int64_t completed = result["completedAtUnix"];
    EXPECT_GE(started, sync_started);
    EXPECT_LE(completed, sync_ended);
    EXPECT_EQ(result.dump(),
              R"({"connectorId":"youtube","startedAtUnix":)" + std::to_string(started) +
                  R"(,"completedAtUnix":)" + std::to_string(completed) +
                  R"(,"success":true,"partial":false,"countsByType":{"recent_videos":2},)"
                  R"("warnings":[],"safeErrorCode":null,"lastSuccessfulSyncUnix":)" +
                  std::to_string(completed) +
                  R"(,"suggestedNextRetryUnix":null,"rateLimit":null})");
    const auto all = server_.requests();
    std::vector<std::pair<std::string, std::optional<std::string>>> conditional;
    for (std::size_t i = before_sync; i < all.size(); ++i)
        conditional.emplace_back(all[i].path, all[i].header("If-None-Match"));
    EXPECT_EQ(conditional, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                               {"/youtube/v3/channels", "etag-channel-1"},
                               {"/youtube/v3/channels", std::nullopt},
                               {"/youtube/v3/playlistItems", "etag-uploads-1"},
                               {"/youtube/v3/videos", std::nullopt}}));

    expect_no_secret_leaked(std::move(driver));
}

TEST_F(YoutubeDriverTest, ExpiredTokenRenewsThroughTheCloudAndARefusalForgetsTheSignIn) {
    serve_cloud_refresh();
    accept_token(kRenewedAccess);
    store_tokens(R"({"access_token":"ya29.stale-access-c40","refresh_token":)"
                 R"("1//stored-refresh-e77","expires_at":1000,"scope":"stored scope"})");
    auto driver = start_driver();

    // Renewed through the cloud: its access token and expiry, the stored refresh token and
    // scope; no local renewal, so no event for the page.
    const auto renewed = driver->call("youtube_sync");
    ASSERT_EQ(renewed["ok"], true) << renewed;
    EXPECT_EQ(renewed["value"]["channelId"], "UCchan1");
    EXPECT_EQ(stored_tokens(),
              R"({"access_token":"ya29.cloud-renewed-3b8","refresh_token":"1//stored-refresh-e77",)"
              R"("expires_at":4070908740,"scope":"stored scope"})");
    const auto refresh = server_.requests_to("/api/v1/platform-identities/refresh-tokens");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].body, R"({"provider":"youtube","providerAccountId":"UCchan1"})");
    EXPECT_EQ(refresh[0].header("Authorization"), "Bearer " + std::string(kCloudSession));
    EXPECT_TRUE(server_.requests_to("/token").empty());
    EXPECT_TRUE(driver->events.empty());

    // The set the renewal started from is stored again (as a disconnect and a new sign-in can
    // leave it): the next renewal asks the cloud again instead of answering the last one's set.
    store_tokens(R"({"access_token":"ya29.stale-access-c40","refresh_token":)"
                 R"("1//stored-refresh-e77","expires_at":1000,"scope":"stored scope"})");
    const auto again_renewed = driver->call("youtube_refresh_token");
    EXPECT_EQ(again_renewed["ok"], true) << again_renewed;
    EXPECT_EQ(server_.requests_to("/api/v1/platform-identities/refresh-tokens").size(), 2u);
    EXPECT_EQ(json::parse(stored_tokens().value_or("{}"))["access_token"], kRenewedAccess);

    // Rate limited: the answer names the wait, and the sign-in stays.
    google_answers(CannedResponse{.status = 429, .headers = {{"Retry-After", "120"}}});
    const auto limited = driver->call("youtube_sync");
    EXPECT_EQ(
        limited["error"].dump(),
        R"({"kind":"RateLimited","message":"Rate limited by the provider. Retry after 120 seconds."})");
    EXPECT_TRUE(stored_tokens().has_value());

    // Google refuses the token: the sign-in is forgotten, the last snapshot stays cached.
    google_answers(CannedResponse{.status = 401});
    const auto refused = driver->call("youtube_sync");
    EXPECT_EQ(
        refused["error"].dump(),
        R"({"kind":"AuthorizationRequired","message":"YouTube access was denied. Please reconnect."})");
    EXPECT_EQ(stored_tokens(), std::nullopt);
    const auto again = driver->call("youtube_sync");
    EXPECT_EQ(again["error"].dump(),
              R"({"kind":"NotConnected","message":"No YouTube session is stored."})");
    const auto cached = driver->call("youtube_cached_snapshot");
    EXPECT_EQ(cached["value"]["channelId"], "UCchan1");

    // Disconnecting removes the cache files and the pairing; a second time still succeeds.
    EXPECT_EQ(driver->call("youtube_disconnect")["value"], nullptr);
    EXPECT_FALSE(fs::exists(data() / "youtube_cache.json"));
    EXPECT_EQ(brindlecove::cloud::identity_map::lookup(data(), "youtube"), std::nullopt);
    const auto twice = driver->call("youtube_disconnect");
    EXPECT_EQ(twice["ok"], true) << twice;
    EXPECT_EQ(twice["value"], nullptr);
    const auto health = driver->call("connector_health", {{"connectorId", "youtube"}});
    EXPECT_EQ(health["value"]["connectionState"], "disconnected");
    EXPECT_EQ(health["value"]["cacheState"], "empty");

    expect_no_secret_leaked(std::move(driver));
}

// Files that are there but cannot be read (a folder in place of each) are no missing files: the
// cache's readers answer which and the command that keeps what it holds, and the renewal, which
// cannot tell whose account the set is, asks the cloud for nothing and keeps the stored set.
TEST_F(YoutubeDriverTest, FilesThatAreThereButCannotBeReadAreNeverReadAsEmpty) {
    serve_cloud_refresh();
    const std::string stored =
        R"({"access_token":"ya29.stale-access-c40","refresh_token":)"
        R"("1//stored-refresh-e77","expires_at":1000,"scope":"stored scope"})";
    store_tokens(stored);
    // A folder in place of each file (the pairing the fixture records among them).
    fs::remove(data() / "cloud_identity_map.json");
    for (const char* name :
         {"youtube_cache.json", "youtube_extras_cache.json", "cloud_identity_map.json"})
        fs::create_directory(data() / name);
    auto driver = start_driver();

    const std::string cache = (data() / "youtube_cache.json").string();
    const std::string refused = fmt::format(
        "could not use '{0}': Is a directory; to move it out of the way (nothing is lost), "
        "run:\nmv -T -n -- '{0}' '{0}.old'",
        cache);
    const auto snapshot = driver->call("youtube_cached_snapshot");
    EXPECT_EQ(snapshot["ok"], false) << snapshot;
    EXPECT_EQ(snapshot["error"]["message"], refused) << snapshot;
    const auto health = driver->call("connector_health", {{"connectorId", "youtube"}});
    EXPECT_EQ(health["error"]["kind"], "StorageUnavailable") << health;
    EXPECT_EQ(health["error"]["message"], refused) << health;

    const auto refreshed = driver->call("youtube_refresh_token");
    EXPECT_EQ(refreshed["error"]["kind"], "AuthorizationRequired") << refreshed;
    EXPECT_NE(refreshed.dump().find("record of its accounts cannot be used"), std::string::npos)
        << refreshed;
    EXPECT_TRUE(server_.requests_to("/api/v1/platform-identities/refresh-tokens").empty());
    EXPECT_TRUE(server_.requests_to("/api/v1/workspaces").empty());
    EXPECT_EQ(stored_tokens(), stored);

    expect_no_secret_leaked(std::move(driver));
}

TEST_F(YoutubeDriverTest, WithoutACloudSessionTheExpiredSetIsKeptAndTheUserAskedToReconnect) {
    store_tokens(R"({"access_token":"ya29.stale-access-c40","expires_at":1000,"scope":"s"})");
    auto driver = start_driver();
    EXPECT_EQ(driver->call("secure_local_store_clear", {{"namespace", "cloud_auth_session"}})["ok"],
              true);

    const auto refreshed = driver->call("youtube_refresh_token");
    EXPECT_EQ(refreshed["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Reconnect required: the Brindlecove )"
              R"(cloud could not refresh your youtube session (you are not signed in to )"
              R"(Brindlecove on this device). Reconnect youtube to continue."})");
    // The refusal came from this desktop alone, and the stored set is left in place.
    EXPECT_EQ(server_.request_count(), 0u);
    EXPECT_TRUE(stored_tokens().has_value());
    const auto restore = driver->call("connector_restore", {{"connectorId", "youtube"}});
    EXPECT_EQ(restore["error"]["kind"], "TokenExpired");
    EXPECT_EQ(server_.request_count(), 0u);

    expect_no_secret_leaked(std::move(driver));
}

TEST_F(YoutubeDriverTest, LoginWhoseFirstSyncIsRefusedKeepsTheNewSignIn) {
    serve_broker(now_unix() + 3600);
    google_answers(CannedResponse{.status = 401});
    auto driver = start_driver();
    driver->on_open_url = [this](const std::string&) {
        std::lock_guard lock(mutex_);
        consented_ = true;
        consent_.notify_all();
    };

    const auto login = driver->call("youtube_login");
    EXPECT_EQ(
        login["error"].dump(),
        R"({"kind":"AuthorizationRequired","message":"YouTube access was denied. Please reconnect."})");
    EXPECT_TRUE(stored_tokens().has_value());

    // No snapshot was written; an unreadable cache file reads as none too.
    EXPECT_EQ(driver->call("youtube_cached_snapshot")["value"], nullptr);
    std::ofstream(data() / "youtube_cache.json") << R"({"details":{"channelId":"UC1"}})";
    const auto unreadable = driver->call("youtube_cached_snapshot");
    EXPECT_EQ(unreadable["ok"], true);
    EXPECT_EQ(unreadable["value"], nullptr);

    // The slot was released: a second sign-in is not refused by the coordinator.
    google_answers(std::nullopt);
    const auto again = driver->call("youtube_login");
    ASSERT_EQ(again["ok"], true) << again;
    EXPECT_EQ(again["value"]["channelId"], "UCchan1");

    expect_no_secret_leaked(std::move(driver));
}

TEST_F(YoutubeDriverTest, WithTheClientSecretAnUnavailableCloudFallsBackToGoogle) {
    server_.on("GET", "/api/v1/workspaces", CannedResponse{.status = 503});
    server_.on(
        "POST", "/token",
        CannedResponse{.body = json{{"access_token", kLocalAccess}, {"expires_in", 3600}}.dump()});
    accept_token(kLocalAccess);
    store_tokens(R"({"access_token":"ya29.stale-access-c40","refresh_token":)"
                 R"("1//stored-refresh-e77","expires_at":1000,"scope":"stored scope"})");
    auto driver = start_driver({{"GOOGLE_YOUTUBE_CLIENT_SECRET", kClientSecret}});

    const std::int64_t before = now_unix();
    const auto refreshed = driver->call("youtube_refresh_token");
    EXPECT_EQ(refreshed.dump(), R"({"id":1,"ok":true,"value":null})");
    const auto token = server_.requests_to("/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].body,
              "client_id=test-client.apps.example&refresh_token=1%2F%2Fstored-"
              "refresh-e77&grant_type=refresh_token&client_secret=" +
                  std::string(kClientSecret));
    const auto stored = json::parse(stored_tokens().value_or("{}"));
    EXPECT_EQ(stored["access_token"], kLocalAccess);
    EXPECT_EQ(stored["refresh_token"], kStoredRefresh);
    EXPECT_GE(stored["expires_at"].get<std::int64_t>(), before + 3540);
    EXPECT_LE(stored["expires_at"].get<std::int64_t>(), now_unix() + 3540);

    // The page is told once, so that it uploads the renewed credential to the cloud again.
    const auto synced = driver->call("youtube_sync");
    EXPECT_EQ(synced["ok"], true) << synced;
    ASSERT_EQ(driver->events.size(), 1u);
    EXPECT_EQ(driver->events[0].dump(),
              R"({"event":"connector-local-token-refresh","payload":"youtube"})");

    expect_no_secret_leaked(std::move(driver));
}

// A disconnect while a sync waits on Google, or while its renewal waits on the cloud, ends the
// generation: the late sync answers NotConnected and leaves no token set, cache or pairing behind.
TEST_F(YoutubeDriverTest, ADisconnectDuringASlowSyncOrRenewalLeavesNothingBehind) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        const char* method;
        const char* slow;  // the request whose answer comes only after the disconnect
        std::int64_t expires_at;
        const char* accepted;  // the access token Google accepts
    };
    const std::vector<Case> cases = {
        {"sync", "GET", "/youtube/v3/videos", now_unix() + 3600, kStaleAccess},
        {"renewal", "POST", "/api/v1/platform-identities/refresh-tokens", 1000, kRenewedAccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_google();
        serve_cloud_refresh();
        accept_token(c.accepted);
        store_tokens(json{
            {"access_token", kStaleAccess},
            {"refresh_token", kStoredRefresh},
            {"expires_at", c.expires_at},
            {"scope",
             "s"}}.dump());
        const std::string slow = c.slow;
        const std::size_t before = server_.requests_to(slow).size();
        server_.on(c.method, slow,
                   CannedResponse{.body = slow == "/youtube/v3/videos"
                                              ? std::string(kVideoStatisticsBody)
                                              : json{{"tokens",
                                                      {{{"tokenKind", "access"},
                                                        {"token", kRenewedAccess},
                                                        {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                                    .dump(),
                                  .delay = 1500ms});

        auto driver = start_driver();
        const int sync = driver->send("youtube_sync");
        for (int i = 0; i < 500 && server_.requests_to(slow).size() == before; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(server_.requests_to(slow).size(), before + 1);
        EXPECT_EQ(driver->call("youtube_disconnect").dump(), R"({"id":2,"ok":true,"value":null})");
        EXPECT_EQ(driver->answer(sync)["error"].dump(),
                  R"({"kind":"NotConnected","message":"No YouTube session is stored."})");
        EXPECT_EQ(stored_tokens(), std::nullopt);
        EXPECT_FALSE(fs::exists(data() / "youtube_cache.json"));
        EXPECT_EQ(brindlecove::cloud::identity_map::lookup(data(), "youtube"), std::nullopt);
        expect_no_secret_leaked(std::move(driver));
    }
}

TEST_F(YoutubeDriverTest, WithoutADataDirectoryTheCommandsThatNeedItAnswerTheResolverError) {
    Driver driver(brindlecove::testing::driver::route_to(server_, {"--no-data-dir"}),
                  brindlecove::testing::driver::environment());
    const std::string unresolved =
        R"({"kind":"Other","message":"failed to resolve the app data directory: could not )"
        R"(resolve the application data directory"})";
    for (const char* command : {"youtube_cached_snapshot", "youtube_sync", "youtube_try_restore",
                                "youtube_login", "youtube_disconnect"})
        EXPECT_EQ(driver.call(command)["error"].dump(), unresolved) << command;
    // The renewal needs no directory: it finds nothing stored.
    EXPECT_EQ(driver.call("youtube_refresh_token")["error"].dump(),
              R"({"kind":"NotConnected","message":"No YouTube session is stored."})");
    EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace

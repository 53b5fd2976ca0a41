// The Instagram sign-in, sync, renewal and disconnect end to end through the headless driver:
// the real keyring of the private session, holding the Facebook Pages connector's primary Page
// token as that connector writes it, and one loopback TLS server standing in for both
// Brindlecove Cloud (broker and token refresh) and graph.facebook.com under their real names.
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
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/instagram/registration.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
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

// The entry the driver writes its token set to. The tests also read and write it directly, to seed
// a state or to check what a command left.
const brindlecove::platform::SecretEntry kTokens = driver::token_entry("instagram");
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
constexpr const char* kExchangePath = "/v21.0/oauth/access_token";
constexpr const char* kClaimPath = "/api/v1/oauth-broker/requests/req-1/claim";

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kCloudSession = "cloud-session-ig-3c7";
// Each source of a token has a text of its own, so an Authorization header or a stored entry shows
// which step supplied the token in use.
constexpr const char* kBrokeredToken = "IGQV-brokered-user-a41";
constexpr const char* kBrokeredRefresh = "IGQV-brokered-refresh-0e9";
constexpr const char* kStoredToken = "IGQV-stored-user-5b2";
constexpr const char* kExchangedToken = "IGQV-exchanged-user-d18";
constexpr const char* kCloudToken = "IGQV-cloud-user-f62";
constexpr const char* kPageToken = "EAAB-page-token-P1-71f";
constexpr const char* kAppSecret = "ig-app-secret-e05";

constexpr const char* kNotice =
    "No Facebook Page you manage has a linked Instagram professional account. In the Instagram "
    "app, convert your account to a Professional (Business or Creator) account and link it to a "
    "Facebook Page, then reconnect.";

// Seeds the keyring and the server, starts the driver with flags and environment, then checks its
// answer, its files, the keyring and the requests received. Answers are collected along the way so
// that the end of each test can search them for secrets.
class InstagramDriver : public driver::KeyringDriverTest {
  protected:
    InstagramDriver()
        : KeyringDriverTest("brindlecove-instagram-e2e", {kTokens, {kPageService, "page_token"}}) {}

    // The base class is set up first because saving the session already runs the driver. The save
    // goes through the driver's own command, so the later runs find it in the form they expect.
    void SetUp() override {
        KeyringDriverTest::SetUp();
        // The page keeps the user's cloud session in the encrypted local store.
        const auto saved =
            run_one("secure_local_store_save", {{"namespace", "cloud_auth_session"},
                                                {"value", json{{"token", kCloudSession}}.dump()}});
        ASSERT_EQ(saved["ok"], true) << saved;
    }
    // Runs after each test, so each scenario is also a leak check over the data directory and the
    // collected answers. A test that talks to the driver without run_one has to add its answers to
    // seen_ itself to have them searched.
    void TearDown() override {
        KeyringDriverTest::TearDown();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kCloudSession, kBrokeredToken, kBrokeredRefresh, kStoredToken,
                         kExchangedToken, kCloudToken, kPageToken, kAppSecret},
             .texts = seen_});
    }

    // Built again for each run, so changing configured_ or secret_ in the middle of a test affects
    // the next driver start. Trace logging makes the leak check cover the most detailed log
    // output.
    std::vector<std::string> env() const {
        std::map<std::string, std::string> set = {{"BRINDLECOVE_LOG", "trace"}};
        if (configured_)
            set.emplace("INSTAGRAM_META_APP_ID", "ig-app-1");
        if (secret_)
            set.emplace("INSTAGRAM_META_APP_SECRET", kAppSecret);
        return driver::environment(
            {"INSTAGRAM", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"}, set);
    }

    // One command in a driver run of its own; its answer, and every other line in `lines_`.
    ordered_json run_one(const std::string& command, json args = json::object()) {
        json line = driver::call(command, std::move(args));
        // One command per run needs no distinct ids. The fixed 0 is why whole answers can be
        // compared with text that begins with "id":0.
        line["id"] = 0;
        const auto output = driver::run(flags(), line.dump() + "\n", env());
        EXPECT_TRUE(driver::exited_cleanly(output.status));
        ordered_json answer;
        // Replaced on each run, so lines_with counts only in the output of the latest command.
        lines_ = output.lines;
        for (const auto& text : output.lines) {
            // With exceptions turned off, a line that is not JSON gives a discarded value and is
            // passed over. Events are objects without an id, so they are not mistaken for the
            // answer. If no line has an id, the answer stays null.
            auto object = ordered_json::parse(text, nullptr, false);
            if (object.is_object() && object.contains("id"))
                answer = object;
        }
        seen_.push_back(answer.dump());
        return answer;
    }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    std::size_t lines_with(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& line : lines_)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    // The primary Page token exactly as the Facebook Pages connector stores it.
    void store_page_token() {
        ASSERT_TRUE(keyring_.store({kPageService, "page_token"},
                                   json{{"page_id", "P1"}, {"access_token", kPageToken}}.dump()));
    }
    void store_token(const std::string& token, std::int64_t expires_at) {
        // The ordered type writes access_token, expires_at and scope in this order, the same order
        // the tests expect from the driver's own writes.
        ASSERT_TRUE(keyring_.store(kTokens, ordered_json{{"access_token", token},
                                                         {"expires_at", expires_at},
                                                         {"scope", "instagram_basic"}}
                                                .dump()));
    }
    // Separates two outcomes: a keyring that cannot be read fails the test, while an entry that
    // does not exist is an empty result.
    std::optional<std::string> stored_token() {
        auto stored = keyring_.lookup(kTokens);
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }

    // The three answers form a chain: the Page list names IG1, and that id is part of the next two
    // paths. Members left out here, such as the biography, appear as null in the expected details.
    void serve_graph() {
        server_.on("GET", "/v21.0/me/accounts",
                   {.body = R"({"data":[{"id":"P1","instagram_business_account":{"id":"IG1"}}]})"});
        server_.on("GET", "/v21.0/IG1",
                   {.body = R"({"id":"IG1","username":"maker","name":"Maker",)"
                            R"("followers_count":12,"website":"https://maker.example"})"});
        server_.on("GET", "/v21.0/IG1/media",
                   {.body = R"({"data":[{"id":"m1","caption":"hi","media_type":"IMAGE",)"
                            R"("media_url":"https://cdn/m1","permalink":"https://ig/p/m1",)"
                            R"("timestamp":"2026-01-01T00:00:00+0000","like_count":3,)"
                            R"("comments_count":1}]})"});
    }
    // The broker: the request is created, its first claim is still pending, the second carries
    // the token set, as when the user finishes the cloud's sign-in page in the browser.
    void serve_broker(std::int64_t expires_at) {
        server_.on("POST", "/api/v1/oauth-broker/requests",
                   CannedResponse{.body = R"({"requestId":"req-1","authorizeUrl":)"
                                          R"("https://api.brindlecove.com/authorize/req-1",)"
                                          R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
        server_.on("POST", kClaimPath, [this, expires_at](const auto&) {
            // The handler runs while the test itself is waiting for the driver, so the counter it
            // changes is guarded.
            std::lock_guard lock(mutex_);
            // The first claim sees 0 and answers 202, which the driver takes as not finished yet;
            // the next sees 1 and gets the tokens.
            if (claims_++ == 0)
                return CannedResponse{.status = 202};
            return CannedResponse{.body = json{{"provider", "instagram"},
                                               {"tokenSet",
                                                {{"accessToken", kBrokeredToken},
                                                 {"refreshToken", kBrokeredRefresh},
                                                 {"expiresAtUnix", expires_at},
                                                 {"scope", "instagram_basic"}}}}
                                              .dump()};
        });
    }
    // The cloud cannot be reached for the token refresh.
    void cloud_unavailable() {
        // Listing the workspaces comes before the refresh request, so failing it is enough to make
        // the whole cloud renewal fail.
        server_.on("GET", "/api/v1/workspaces", CannedResponse{.status = 503});
    }

    // The texts handed to the leak check at the end of the test.
    std::vector<std::string> seen_;
    std::vector<std::string> lines_;
    // Whether the next driver run is given the app id.
    bool configured_ = true;
    // Whether the next driver run is given the app secret, without which a token cannot be
    // extended locally.
    bool secret_ = false;
    std::mutex mutex_;
    // Claims answered so far. A test that signs in more than once has to set it back to 0, or the
    // pending answer is skipped.
    int claims_ = 0;
};

// Ends just before the timestamp, which is not known until the command has run; the test appends
// the number and the closing brace.
constexpr const char* kDetailsHead =
    R"({"profile":{"instagramUserId":"IG1","username":"maker","name":"Maker","biography":null,)"
    R"("profilePictureUrl":null,"followersCount":12,"followsCount":null,"mediaCount":null,)"
    R"("website":"https://maker.example"},"recentMedia":[{"mediaId":"m1","caption":"hi",)"
    R"("mediaType":"IMAGE","mediaUrl":"https://cdn/m1","thumbnailUrl":null,)"
    R"("permalink":"https://ig/p/m1","timestamp":"2026-01-01T00:00:00+0000","likeCount":3,)"
    R"("commentsCount":1}],"permissionNotice":null,"cachedAtUnix":)";

// Follows one account through its whole life: sign-in, snapshot, listing, renewal through the
// cloud and disconnect. The steps depend on each other, since each run starts from the files and
// keyring entries of the one before.
TEST_F(InstagramDriver, SignInFindsTheLinkedAccountAndDisconnectForgetsIt) {
    // Two days ahead: inside the renewal window, yet the first sync uses the token as given.
    const std::int64_t expires_at = now_unix() + 2 * 86400;
    store_page_token();
    serve_graph();
    serve_broker(expires_at);

    // The driver stamps the cache with its own clock, so the value can only be bounded by readings
    // taken before and after the run.
    const std::int64_t before = now_unix();
    const auto login = run_one("instagram_login");
    const std::int64_t after = now_unix();
    ASSERT_EQ(login["ok"], true) << login;
    const std::int64_t cached_at = login["value"]["cachedAtUnix"].get<std::int64_t>();
    EXPECT_GE(cached_at, before);
    EXPECT_LE(cached_at, after);
    const std::string details = kDetailsHead + std::to_string(cached_at) + "}";
    // Comparing the full text also fixes the order of the members and the nulls for fields the
    // Graph left out.
    EXPECT_EQ(login["value"].dump(), details);
    // The browser was handed a one-time address of the driver's, never the cloud's address.
    EXPECT_EQ(lines_with("https://api.brindlecove.com/authorize/req-1"), 0u);
    EXPECT_EQ(lines_with(R"({"openUrl":"http://127.0.0.1:)"), 1u);
    // One pending claim and one that carried the tokens.
    EXPECT_EQ(server_.requests_to(kClaimPath).size(), 2u);
    const auto opening = server_.requests_to("/api/v1/oauth-broker/requests");
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0].body, R"({"provider":"instagram"})");

    // The brokered expiry unchanged, the refresh token dropped, no renewal.
    EXPECT_EQ(stored_token(), R"({"access_token":")" + std::string(kBrokeredToken) +
                                  R"(","expires_at":)" + std::to_string(expires_at) +
                                  R"(,"scope":"instagram_basic"})");
    // A renewal through the cloud would have begun by listing the workspaces, so no such request
    // means none was tried.
    EXPECT_EQ(server_.requests_to("/api/v1/workspaces").size(), 0u);
    // The file wraps the same text the command returned in a "details" member.
    EXPECT_EQ(driver::read_file(data() / "instagram_cache.json"), R"({"details":)" + details + "}");
    EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"), R"({"instagram":"IG1"})");

    // The Graph reads, with the Instagram token only.
    const auto search = server_.requests_to("/v21.0/me/accounts");
    ASSERT_EQ(search.size(), 1u);
    // The comma between the field names arrives percent-encoded as %2C.
    EXPECT_EQ(search[0].query(), "fields=id%2Cinstagram_business_account&limit=100");
    // One request per path shows that the sign-in reads the account once. The header shows that
    // the Page token, which is also in the keyring, is not used for these reads.
    for (const char* path : {"/v21.0/me/accounts", "/v21.0/IG1", "/v21.0/IG1/media"}) {
        ASSERT_EQ(server_.requests_to(path).size(), 1u) << path;
        EXPECT_EQ(server_.requests_to(path)[0].header("Authorization"),
                  std::string("Bearer ") + kBrokeredToken);
    }

    // A separate process gives the same text, so it must come from the file and not from memory.
    const auto cached = run_one("instagram_cached_snapshot");
    EXPECT_EQ(cached["value"].dump(), details);

    // The connector interface lists Instagram second, byte-exact, and sees the generation.
    const auto listed = run_one("connector_list");
    ASSERT_EQ(listed["ok"], true) << listed;
    EXPECT_EQ(listed["value"].at(0)["id"], "facebook");
    EXPECT_EQ(listed["value"].at(1).dump(),
              ordered_json(brindlecove::connectors::instagram::manifest()).dump());
    const auto restored = run_one("connector_status", {{"connectorId", "instagram"}});
    ASSERT_EQ(restored["ok"], true) << restored;

    // The next sync renews the token, which expires within three days, through the cloud: the
    // account the cache names, the new token stored with the scope kept.
    server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
    server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
               CannedResponse{.body = R"([{"provider":"instagram","providerAccountId":"IG1"}])"});
    // The stored set's account, as its first read paired it.
    pair_with("instagram", "IG1");
    server_.on("POST", "/api/v1/platform-identities/refresh-tokens",
               CannedResponse{.body = json{{"tokens",
                                            {{{"tokenKind", "access"},
                                              {"token", kCloudToken},
                                              {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                          .dump()});
    const auto synced = run_one("instagram_sync");
    ASSERT_EQ(synced["ok"], true) << synced;
    const auto refreshes = server_.requests_to("/api/v1/platform-identities/refresh-tokens");
    ASSERT_EQ(refreshes.size(), 1u);
    // The refresh names the provider and the account, and sends no token along.
    EXPECT_EQ(json::parse(refreshes[0].body),
              (json{{"provider", "instagram"}, {"providerAccountId", "IG1"}}));
    // 2099-01-01T00:00:00Z is 4070908800 in Unix time. The stored expiry is 60 seconds earlier,
    // 4070908740, so a renewed token counts as expired a minute early. The expiry brokered at
    // sign-in was kept without this margin.
    EXPECT_EQ(stored_token(), R"({"access_token":")" + std::string(kCloudToken) +
                                  R"(","expires_at":4070908740,"scope":"instagram_basic"})");
    // The last profile read already carries the new token, so the renewal finished before the
    // Graph was asked.
    EXPECT_EQ(server_.requests_to("/v21.0/IG1").back().header("Authorization"),
              std::string("Bearer ") + kCloudToken);
    // This event marks an extension made with the app secret. Its absence confirms that the cloud
    // did the renewal.
    EXPECT_EQ(lines_with("connector-local-token-refresh"), 0u);

    // The second round finds nothing left to remove and must give the same answer. The pairing
    // file itself stays, holding an empty object.
    for (int round = 0; round < 2; ++round) {
        const auto disconnected = run_one("instagram_disconnect");
        EXPECT_EQ(disconnected.dump(), R"({"id":0,"ok":true,"value":null})");
        EXPECT_FALSE(stored_token());
        EXPECT_FALSE(fs::exists(data() / "instagram_cache.json"));
        EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"), "{}");
    }
    // The Pages connector's token is not Instagram's to remove.
    auto page = keyring_.lookup({kPageService, "page_token"});
    // Both layers are checked: the lookup worked, and the entry exists.
    EXPECT_TRUE(page && *page);
    const auto signed_out = run_one("instagram_sync");
    EXPECT_EQ(signed_out["error"].dump(),
              R"({"kind":"NotConnected","message":"No Instagram session is stored."})");
}

TEST_F(InstagramDriver, WithoutAPageTokenTheNoticeIsAPartialSync) {
    // Thirty days is well outside the three-day window, so no renewal adds a request and the count
    // of zero below holds.
    store_token(kStoredToken, now_unix() + 30 * 86400);
    const auto synced = run_one("instagram_sync");
    ASSERT_EQ(synced["ok"], true) << synced;
    EXPECT_EQ(synced["value"]["profile"], nullptr);
    EXPECT_EQ(synced["value"]["recentMedia"], json::array());
    // The notice is part of a successful answer, not an error, so callers have to look at this
    // member to tell the user what to do.
    EXPECT_EQ(synced["value"]["permissionNotice"], kNotice);
    EXPECT_EQ(server_.request_count(), 0u);
    EXPECT_FALSE(fs::exists(data() / "cloud_identity_map.json"));

    // The same state seen through the general connector interface: still a success, but marked
    // partial, with the notice as its only warning and a count of zero media.
    const auto counted = run_one("connector_sync", {{"connectorId", "instagram"}});
    ASSERT_EQ(counted["ok"], true) << counted;
    EXPECT_EQ(counted["value"]["success"], true);
    EXPECT_EQ(counted["value"]["partial"], true);
    EXPECT_EQ(counted["value"]["countsByType"].dump(), R"({"recent_media":0})");
    EXPECT_EQ(counted["value"]["warnings"], json::array({kNotice}));
    EXPECT_EQ(server_.request_count(), 0u);
}

// A byte that is not UTF-8 in a caption costs that character only; in a refusal's message it
// leaves the refusal as it is.
TEST_F(InstagramDriver, ABadByteInACaptionReadsAsAReplacementCharacter) {
    store_page_token();
    serve_graph();
    store_token(kStoredToken, now_unix() + 30 * 86400);
    // E9 alone and F0 9F 98 without its fourth byte are both incomplete UTF-8, and each becomes
    // one U+FFFD. The header claims iso-8859-1, where E9 would be a valid letter, so the expected
    // caption also shows that the declared charset is not applied.
    server_.on("GET", "/v21.0/IG1/media",
               {.body = "{\"data\":[{\"id\":\"m1\",\"caption\":\"caf\xE9 \xF0\x9F\x98!\","
                        "\"media_type\":\"IMAGE\",\"permalink\":\"https://ig/p/m1\","
                        "\"timestamp\":\"2026-01-01T00:00:00+0000\"}]}",
                .content_type = "application/json; charset=iso-8859-1"});
    const auto synced = run_one("instagram_sync");
    ASSERT_EQ(synced["ok"], true) << synced;
    EXPECT_EQ(synced["value"]["recentMedia"].at(0)["caption"], "caf\uFFFD \uFFFD!");
    // The cache is parsed here, which would throw if the bad bytes had been written to the file
    // unchanged.
    const auto cache = json::parse(driver::read_file(data() / "instagram_cache.json"));
    EXPECT_EQ(cache["details"]["recentMedia"].at(0)["caption"], "caf\uFFFD \uFFFD!");

    // Only the profile answer changes. The bad byte sits in the message while the code 190 stays
    // readable, and that is enough for the refusal to be recognised.
    server_.on(
        "GET", "/v21.0/IG1",
        CannedResponse{.status = 400,
                       .body = "{\"error\":{\"message\":\"Session expir\xE9\",\"code\":190}}"});
    const auto refused = run_one("instagram_sync");
    EXPECT_EQ(refused["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Your Instagram authorization has )"
              R"(expired or was revoked. Please reconnect."})");
    EXPECT_FALSE(stored_token());
}

TEST_F(InstagramDriver, MetasRefusalForgetsTheToken) {
    store_page_token();
    serve_graph();
    store_token(kStoredToken, now_unix() + 30 * 86400);
    server_.on("GET", "/v21.0/IG1",
               CannedResponse{.status = 400,
                              .body = R"({"error":{"message":"Session expired","code":190}})"});
    // The user sees a fixed text; the Graph's own "Session expired" is not passed on.
    const auto refused = run_one("instagram_sync");
    EXPECT_EQ(refused["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Your Instagram authorization has )"
              R"(expired or was revoked. Please reconnect."})");
    EXPECT_FALSE(stored_token());
    // With the token gone the next sync stops at once with a different kind, so the two failures
    // can be told apart.
    EXPECT_EQ(run_one("instagram_sync")["error"]["kind"], "NotConnected");

    store_token(kStoredToken, now_unix() + 30 * 86400);
    // A 403 with no error body is also a refusal, with wording of its own. It is reached here
    // through the restore command, which drops the token just as a sync does.
    server_.on("GET", "/v21.0/IG1", CannedResponse{.status = 403});
    const auto denied = run_one("instagram_try_restore");
    EXPECT_EQ(denied["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Instagram access was denied. )"
              R"(Please reconnect."})");
    EXPECT_FALSE(stored_token());
}

// Runs the same due token twice, first without and then with the app secret, while the cloud fails
// both times. Only the second run may reach the exchange.
TEST_F(InstagramDriver, ADueTokenIsExtendedLocallyOnlyWithTheAppSecret) {
    store_page_token();
    serve_graph();
    cloud_unavailable();
    // The driver runs a day before the stored token expires.
    constexpr std::int64_t kExpiresAt = 1'900'000'000;
    store_token(kStoredToken, kExpiresAt);
    // Sets the clock the driver runs with. The token then has 86400 seconds left, inside the
    // window of three days or 259200 seconds, so a sync has to renew it first.
    clock_at_ = kExpiresAt - 86400;
    // Kept as text so that the failed renewal can be shown to leave the entry unchanged byte for
    // byte.
    const std::string stored = *stored_token();
    pair_with("instagram", "IG1");

    const auto refused = run_one("instagram_sync");
    EXPECT_EQ(refused["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Reconnect required: the Brindlecove )"
              R"(cloud could not refresh your instagram session (the cloud could not be )"
              R"(reached). Reconnect instagram to continue."})");
    EXPECT_EQ(stored_token(), stored);
    EXPECT_EQ(server_.requests_to(kExchangePath).size(), 0u);
    // The refused renewal ends the sync before the Graph is asked, although the old token would
    // still have been valid for a day.
    EXPECT_EQ(server_.requests_to("/v21.0/me/accounts").size(), 0u);

    // Takes effect with the next run, which builds its environment again.
    secret_ = true;
    server_.on("GET", kExchangePath,
               {.body = json{{"access_token", kExchangedToken}, {"expires_in", 5184000}}.dump()});
    // The driver's clock from its start to its end.
    const std::int64_t started = now_unix();
    const auto synced = run_one("instagram_sync");
    const std::int64_t before = *clock_at_;
    // The driver's clock moves on from its set start, so the upper bound adds the real seconds
    // that passed, plus one for rounding to whole seconds.
    const std::int64_t after = *clock_at_ + (now_unix() - started) + 1;
    ASSERT_EQ(synced["ok"], true) << synced;
    const auto exchanges = server_.requests_to(kExchangePath);
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].query(),
              std::string("grant_type=fb_exchange_token&client_id=ig-app-1&") +
                  "client_secret=" + kAppSecret + "&fb_exchange_token=" + kStoredToken);
    // The exchange carries the old token in its query, so no bearer header is sent as well.
    EXPECT_FALSE(exchanges[0].header("Authorization"));
    EXPECT_EQ(lines_with("connector-local-token-refresh"), 1u);
    // The closing quote is part of the search, so member names such as "instagramUserId" in the
    // answer do not count.
    EXPECT_EQ(lines_with(R"("instagram")"), 1u);
    const auto renewed = json::parse(*stored_token());
    EXPECT_EQ(renewed["access_token"], kExchangedToken);
    EXPECT_EQ(renewed["scope"], "instagram_basic");
    // The lower bound is 1899913600 + 5184000 - 60 = 1905097540: the driver's start time plus the
    // granted 60 days, less the one-minute margin.
    EXPECT_GE(renewed["expires_at"].get<std::int64_t>(), before + 5184000 - 60);
    EXPECT_LE(renewed["expires_at"].get<std::int64_t>(), after + 5184000 - 60);
    EXPECT_EQ(server_.requests_to("/v21.0/IG1").back().header("Authorization"),
              std::string("Bearer ") + kExchangedToken);

    // The token just stored has about 60 days left, far outside the window, so this second
    // exchange shows that the command renews without looking at the expiry.
    const auto forced = run_one("instagram_refresh_token");
    EXPECT_EQ(forced.dump(), R"({"id":0,"ok":true,"value":null})");
    EXPECT_EQ(server_.requests_to(kExchangePath).size(), 2u);
}

// A disconnect while a call waits on the network ends its generation: the sync waiting on the
// Graph, the renewal waiting on the cloud and the sign-in waiting on the broker answer
// NotConnected once their answer comes, and leave no token set, cache or pairing behind.
TEST_F(InstagramDriver, ADisconnectDuringASlowCallLeavesNoTokenCacheOrPairing) {
    // One row per place where a command can be waiting when the user disconnects. The sign-in
    // needs two requests because its first claim is answered at once and only the second is held
    // back. The renewal's stored token has one day left, which brings it into the window.
    struct Case {
        const char* name;
        const char* command;
        const char* slow;           // the request whose answer comes only after the disconnect
        std::size_t slow_requests;  // how many of those have arrived once it is waiting
        std::int64_t expires_in;    // of the stored set; none is stored for the sign-in
    };
    const std::vector<Case> cases = {
        {"sync", "instagram_sync", "/v21.0/IG1/media", 1, 30 * 86400},
        {"renewal", "instagram_sync", "/api/v1/platform-identities/refresh-tokens", 1, 86400},
        {"sign-in", "instagram_login", kClaimPath, 2, 0},
    };
    const std::string cloud_tokens = json{{"tokens",
                                           {{{"tokenKind", "access"},
                                             {"token", kCloudToken},
                                             {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                         .dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must start from the same state. A cache, pairing or token from the previous
        // row would make the checks at the end meaningless; removing a file that does not exist is
        // no error.
        clear_entries();
        fs::remove(data() / "instagram_cache.json");
        fs::remove(data() / "cloud_identity_map.json");
        // Back to zero so that the sign-in again gets its pending answer first.
        claims_ = 0;
        store_page_token();
        serve_graph();
        serve_broker(now_unix() + 30 * 86400);
        server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
        server_.on(
            "GET", "/api/v1/workspaces/ws-1/platform-identities",
            CannedResponse{.body = R"([{"provider":"instagram","providerAccountId":"IG1"}])"});
        // The stored set's account, as its first read paired it.
        pair_with("instagram", "IG1");
        server_.on("POST", "/api/v1/platform-identities/refresh-tokens",
                   CannedResponse{.body = cloud_tokens});
        if (c.expires_in != 0)
            store_token(kStoredToken, now_unix() + c.expires_in);
        // The slow answer: the one the call waits on when the user disconnects.
        const std::string slow = c.slow;
        // Replaces the quick answer registered above for this one path, so the command gets
        // through its earlier steps without delay and stops exactly here.
        if (slow == "/v21.0/IG1/media") {
            server_.on("GET", slow, {.body = R"({"data":[]})", .delay = 1500ms});
        } else if (slow == kClaimPath) {
            server_.on("POST", slow, [this](const auto&) {
                std::lock_guard lock(mutex_);
                // Only the claim that carries the tokens is delayed; a delay on the pending one
                // would hold the sign-in at an earlier point.
                if (claims_++ == 0)
                    return CannedResponse{.status = 202};
                return CannedResponse{.body = json{{"provider", "instagram"},
                                                   {"tokenSet",
                                                    {{"accessToken", kBrokeredToken},
                                                     {"expiresAtUnix", now_unix() + 30 * 86400},
                                                     {"scope", "instagram_basic"}}}}
                                                  .dump(),
                                      .delay = 1500ms};
            });
        } else {
            server_.on("POST", slow, {.body = cloud_tokens, .delay = 1500ms});
        }

        // Both commands have to reach the same running driver, so this test keeps one open and
        // does not use run_one.
        driver::Conversation run(flags(), env());
        run.send(0, c.command);
        // Waits in steps of 10 ms, up to 500 of them or about five seconds, until the slow request
        // has arrived. Disconnecting earlier could hit the command before it waits on the network.
        for (int i = 0; i < 500 && server_.requests_to(slow).size() < c.slow_requests; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(server_.requests_to(slow).size(), c.slow_requests);
        // Answered while command 0 is still outstanding. The delay of 1.5 seconds leaves room for
        // the disconnect to finish before the slow answer arrives.
        const auto disconnected = run.call(1, "instagram_disconnect");
        seen_.push_back(disconnected.dump());
        EXPECT_EQ(disconnected["ok"], true) << disconnected;
        auto late = run.answer(0);
        seen_.push_back(late.dump());
        // The late answer itself was a success, so this error can only come from the command
        // noticing that its session has ended.
        EXPECT_EQ(late["error"].dump(),
                  R"({"kind":"NotConnected","message":"No Instagram session is stored."})");
        EXPECT_FALSE(stored_token());
        EXPECT_FALSE(fs::exists(data() / "instagram_cache.json"));
        // Looks only for the provider's name, so an otherwise empty map in the file is accepted.
        const std::string pairs = driver::read_file(data() / "cloud_identity_map.json");
        EXPECT_EQ(pairs.find("instagram"), std::string::npos) << pairs;
    }
}

TEST_F(InstagramDriver, HealthNeedsTheAppIdAndSignInsTakeTurns) {
    // Seeded by hand with the time 1000. That number comes back as the last sync time below, and
    // its age is why the cache is reported as stale.
    std::ofstream(data() / "instagram_cache.json")
        << R"({"details":{"profile":null,"recentMedia":[],"permissionNotice":"n",)"
           R"("cachedAtUnix":1000}})";
    store_token(kStoredToken, now_unix() + 30 * 86400);
    // A token is stored, yet without the app id health reports not_configured and no_token, while
    // the cache is still described.
    configured_ = false;
    const auto health = run_one("connector_health", {{"connectorId", "instagram"}});
    EXPECT_EQ(health["value"].dump(),
              R"({"connectorId":"instagram","connectionState":"not_configured",)"
              R"("lastSuccessfulSyncUnix":1000,"lastAttemptedSyncUnix":1000,)"
              R"("lastSafeErrorCode":null,"tokenExpiryState":"no_token","configPresent":false,)"
              R"("cacheState":"stale","implementationVersion":"v2_native"})");

    // While a YouTube sign-in waits for the user, Instagram's is refused naming it.
    server_.on("POST", "/api/v1/oauth-broker/requests",
               CannedResponse{.body = R"({"requestId":"req-1","authorizeUrl":)"
                                      R"("https://api.brindlecove.com/authorize/req-1",)"
                                      R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
    // Claims stay pending for good, so the YouTube sign-in keeps the slot until it is cancelled.
    server_.on("POST", kClaimPath, CannedResponse{.status = 202});
    // The commands share one driver process, because the second sign-in has to meet the first
    // while it is still running.
    driver::Session session(flags(), env());
    session.send(1, "youtube_login");
    // Reading this line first makes sure the YouTube sign-in is under way before Instagram's is
    // sent.
    const auto opened = session.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(opened);
    EXPECT_NE(opened->find("https://api.brindlecove.com/authorize/req-1"), std::string::npos);
    session.send(2, "instagram_login");
    std::optional<ordered_json> refusal;
    // Other output may come before the refusal, so lines are skipped until one has id 2. Each read
    // is limited to 30 seconds, and a missing line ends the test instead of leaving it waiting.
    while (!refusal) {
        const auto line = session.read_line(std::chrono::seconds(30));
        ASSERT_TRUE(line);
        auto object = ordered_json::parse(*line, nullptr, false);
        if (object.is_object() && object.value("id", -1) == 2)
            refusal = object;
    }
    EXPECT_EQ((*refusal)["error"].dump(),
              R"({"kind":"Other","message":"a youtube authorization flow is already in )"
              R"(progress; finish or cancel it before starting another"})");
    // This answer did not go through run_one, so it is added by hand for the leak check.
    seen_.push_back(refusal->dump());
    // Ends the YouTube sign-in, which would otherwise still be waiting on a claim that never
    // completes when the session is finished.
    session.send(3, "oauth_broker_cancel");
    EXPECT_TRUE(session.finish());
    // The token seeded at the start is still there: neither the health check nor the refused
    // sign-in removed it.
    EXPECT_EQ(stored_token().has_value(), true);
}

}  // namespace

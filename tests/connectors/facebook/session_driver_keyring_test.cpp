// The Facebook sign-in, sync, renewal and disconnect end to end through the headless driver:
// the real keyring of the private session, and one loopback TLS server standing in for both
// Brindlecove Cloud (broker and token refresh) and graph.facebook.com. Each command runs in a
// driver run of its own, so that a later one sees what an earlier one left behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using nlohmann::json;

constexpr const char* kUserService = "com.brindlecove.desktop.facebook";
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
constexpr const char* kExchangePath = "/v21.0/oauth/access_token";

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kCloudSession = "cloud-session-fb-41a";
constexpr const char* kBrokeredToken = "EAAB-brokered-user-7c2";
constexpr const char* kStoredToken = "EAAB-stored-user-19e";
constexpr const char* kExchangedToken = "EAAB-exchanged-user-5d0";
constexpr const char* kPageToken = "EAAB-page-token-P1-8f3";
constexpr const char* kAppSecret = "fb-app-secret-b62";

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class FacebookSessionDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_items();
        fs::create_directories(data());
        serve_graph();
        // The page keeps the user's cloud session in the encrypted local store.
        const auto saved =
            run_one("secure_local_store_save", {{"namespace", "cloud_auth_session"},
                                                {"value", json{{"token", kCloudSession}}.dump()}});
        ASSERT_EQ(saved["ok"], true) << saved;
    }
    void TearDown() override {
        clear_items();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kCloudSession, kBrokeredToken, kStoredToken, kExchangedToken, kPageToken,
                         kAppSecret},
             .texts = seen_});
    }
    void clear_items() {
        (void)keyring_.clear({kUserService, "oauth_tokens"});
        for (const char* account : {"page_token", "page_token:P1"})
            (void)keyring_.clear({kPageService, account});
    }

    fs::path data() const { return dir_.path() / "data"; }
    bool exists(const char* file) const { return fs::exists(data() / file); }

    // One command in a driver run of its own; its answer, and every other line in `lines_`.
    json run_one(const std::string& command, json args = json::object()) {
        json line = driver::call(command, std::move(args));
        line["id"] = 0;
        std::map<std::string, std::string> set = {{"FACEBOOK_PAGE_APP_ID", "app-1"},
                                                  {"BRINDLECOVE_LOG", "trace"}};
        if (secret_)
            set.emplace("FACEBOOK_PAGE_APP_SECRET", kAppSecret);
        const auto output = driver::run(
            driver::route_to(server_, {"--data-dir", data().string(), "--config-dir",
                                       (dir_.path() / "config").string()}),
            line.dump() + "\n",
            driver::environment(
                {"FACEBOOK", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"}, set));
        EXPECT_TRUE(driver::exited_cleanly(output.status));
        json answer;
        lines_ = output.lines;
        for (const auto& text : output.lines) {
            auto object = json::parse(text, nullptr, false);
            if (object.is_object() && object.contains("id"))
                answer = object;
        }
        seen_.push_back(answer.dump());
        return answer;
    }
    std::size_t lines_with(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& line : lines_)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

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

    void store_user_token(const std::string& token, std::int64_t expires_at) {
        ASSERT_TRUE(keyring_.store(
            {kUserService, "oauth_tokens"},
            json{{"access_token", token}, {"expires_at", expires_at}, {"scope", "s"}}.dump()));
    }
    std::optional<json> stored_user_token() {
        auto stored = keyring_.lookup({kUserService, "oauth_tokens"});
        EXPECT_TRUE(stored);
        if (!stored || !*stored)
            return std::nullopt;
        return json::parse(**stored);
    }
    bool page_token_stored(const char* account) {
        auto stored = keyring_.lookup({kPageService, account});
        return stored && *stored;
    }

    // The cloud's token refresh: one workspace with the Facebook account; the refresh answers
    // `refresh`.
    void serve_cloud_refresh(CannedResponse refresh) {
        server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   CannedResponse{.body = R"([{"provider":"facebook","providerAccountId":"U1"}])"});
        server_.on("POST", "/api/v1/platform-identities/refresh-tokens", std::move(refresh));
    }

    driver::TempDir dir_{"brindlecove-facebook-session-e2e"};
    FakeServer server_;
    brindlecove::platform::linux_layer::SecretServiceBackend keyring_;
    std::vector<std::string> seen_;
    std::vector<std::string> lines_;
    bool secret_ = false;
};

TEST_F(FacebookSessionDriver, SignInStoresTheSessionAndDisconnectForgetsIt) {
    const std::int64_t expires_at = now_unix() + 5000;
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

    const auto login = run_one("facebook_login");
    ASSERT_EQ(login["ok"], true) << login;
    EXPECT_EQ(login["value"]["pageId"], "P1");
    EXPECT_EQ(stored_user_token(), (json{{"access_token", kBrokeredToken},
                                         {"expires_at", expires_at},
                                         {"scope", "pages_show_list"}}));
    EXPECT_TRUE(page_token_stored("page_token"));
    EXPECT_TRUE(page_token_stored("page_token:P1"));
    EXPECT_EQ(driver::read_file(data() / "facebook_pulled_pages.json"), R"(["P1"])");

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
    store_user_token(kStoredToken, now_unix() + 100);
    server_.on("GET", "/api/v1/workspaces", CannedResponse{.status = 404});
    server_.on("GET", kExchangePath,
               {.body = json{{"access_token", kExchangedToken}, {"expires_in", 7200}}.dump()});

    const std::int64_t before = now_unix();
    const auto synced = run_one("facebook_sync");
    const std::int64_t after = now_unix();
    ASSERT_EQ(synced["ok"], true) << synced;
    const auto exchanges = server_.requests_to(kExchangePath);
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].query(), std::string("grant_type=fb_exchange_token&client_id=app-1&") +
                                        "client_secret=" + kAppSecret +
                                        "&fb_exchange_token=" + kStoredToken);
    EXPECT_FALSE(exchanges[0].header("Authorization"));
    const auto stored = stored_user_token();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["access_token"], kExchangedToken);
    EXPECT_GE((*stored)["expires_at"].get<std::int64_t>(), before + 7200 - 60);
    EXPECT_LE((*stored)["expires_at"].get<std::int64_t>(), after + 7200 - 60);
    EXPECT_EQ(lines_with("connector-local-token-refresh"), 1u);
    // The refresh ran with the exchanged token.
    const auto permissions = server_.requests_to("/v21.0/me/permissions");
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0].header("Authorization"), std::string("Bearer ") + kExchangedToken);
}

TEST_F(FacebookSessionDriver, ACloudRefusalAsksForAReconnectAndKeepsTheToken) {
    secret_ = true;
    store_user_token(kStoredToken, now_unix() + 100);
    serve_cloud_refresh(CannedResponse{.status = 409});

    const auto synced = run_one("facebook_sync");
    ASSERT_EQ(synced["ok"], false) << synced;
    EXPECT_EQ(synced["error"]["kind"], "AuthorizationRequired");
    EXPECT_EQ(synced["error"]["message"],
              "Reconnect required: the Brindlecove cloud could not refresh your facebook session "
              "(the provider no longer accepts the saved sign in). Reconnect facebook to "
              "continue.");
    EXPECT_EQ((*stored_user_token())["access_token"], kStoredToken);
    EXPECT_EQ(server_.requests_to(kExchangePath).size(), 0u);
    EXPECT_EQ(server_.requests_to("/v21.0/me/permissions").size(), 0u);
    EXPECT_EQ(lines_with("connector-local-token-refresh"), 0u);
}

TEST_F(FacebookSessionDriver, ARefusedUserTokenLeavesAPageOnlySession) {
    store_user_token(kStoredToken, now_unix() + 30 * 86400);
    const json page_token = {{"page_id", "P1"}, {"access_token", kPageToken}};
    ASSERT_TRUE(keyring_.store({kPageService, "page_token"}, page_token.dump()));
    ASSERT_TRUE(keyring_.store({kPageService, "page_token:P1"}, page_token.dump()));
    server_.on("GET", "/v21.0/me/permissions", CannedResponse{.status = 401});

    const auto refused = run_one("facebook_sync");
    ASSERT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused["error"]["kind"], "AuthorizationRequired");
    EXPECT_FALSE(stored_user_token());
    EXPECT_TRUE(page_token_stored("page_token"));
    EXPECT_TRUE(page_token_stored("page_token:P1"));

    const std::size_t sent = server_.request_count();
    const auto page_only = run_one("facebook_sync");
    ASSERT_EQ(page_only["ok"], true) << page_only;
    EXPECT_EQ(page_only["value"]["pageId"], "P1");
    EXPECT_EQ(server_.requests_to("/v21.0/me/permissions").size(), 1u);
    EXPECT_EQ(server_.requests_to("/v21.0/me/accounts").size(), 0u);
    EXPECT_GT(server_.request_count(), sent);

    // The connector interface sees the same session, Facebook first among the connectors.
    const auto listed = run_one("connector_list");
    ASSERT_EQ(listed["ok"], true) << listed;
    EXPECT_EQ(listed["value"].at(0)["id"], "facebook");
    const auto counted = run_one("connector_sync", {{"connectorId", "facebook"}});
    ASSERT_EQ(counted["ok"], true) << counted;
    EXPECT_EQ(counted["value"]["countsByType"], (json{{"managed_pages", 1}}));

    const std::size_t before_refresh = server_.request_count();
    const auto refreshed = run_one("facebook_refresh_token");
    EXPECT_EQ(refreshed["ok"], true) << refreshed;
    EXPECT_TRUE(refreshed["value"].is_null());
    EXPECT_EQ(server_.request_count(), before_refresh);
}

}  // namespace

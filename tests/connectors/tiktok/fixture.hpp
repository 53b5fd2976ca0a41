/*
 * Builds the world a TikTok test runs in and tears it down again. SetUp installs the in-memory
 * secrets and the scratch directory as the process's services, then resets the environment to a
 * known state. A test next seeds a token set and canned answers through the helpers, and passes
 * `http_` and `clock_` to the code it exercises. Afterwards it reads the outcome back from the
 * same secret store and from the requests `server_` recorded.
 */
#pragma once

// What the TikTok unit tests share: an in-memory secret store, a data directory, a fake clock
// and one loopback TLS server standing in for open.tiktokapis.com and Brindlecove Cloud, with
// the settings of a configured build (an http redirect address, so no TLS files are needed, and
// no client secret unless a test sets it).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/identity_map.hpp"
#include "connectors/tiktok/cache.hpp"
#include "runtime/local_store.hpp"
#include "runtime/services.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::tiktok::testing {

// A set stored with `kNow - 1` has expired by the fake clock but not by the system's, so a renewal
// test also shows which clock was read.
inline constexpr std::int64_t kNow = 2'000'000'000;  // later than the real clock for years
inline constexpr const char* kService = "com.brindlecove.desktop.tiktok";
inline constexpr const char* kUserInfo = "/v2/user/info/";
inline constexpr const char* kVideoList = "/v2/video/list/";
inline constexpr const char* kToken = "/v2/oauth/token/";
inline constexpr const char* kCloudRefresh = "/api/v1/platform-identities/refresh-tokens";

// `OID1` must stay equal to the account that serve_cloud_refresh pairs and lists.
inline constexpr const char* kUserBody =
    R"({"data":{"user":{"open_id":"OID1","display_name":"Maker","follower_count":7}},)"
    R"("error":{"code":"ok","message":""}})";
// The second video has only an id, so a sync must accept entries without a title or counts.
inline constexpr const char* kVideosBody =
    R"({"data":{"videos":[{"id":"v1","title":"First","view_count":3},{"id":"v2"}]},)"
    R"("error":{"code":"ok","message":""}})";

class TikTokTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_.emplace(
            runtime::Services{.secrets = secrets_,
                              .data_dir = dir_.path(),
                              .account_readers = {{"tiktok", &cache::cached_account}}});
        // Clearing comes first because the list includes the two variables set below; values from
        // the developer's shell would otherwise reach the tests.
        for (const char* name : kVariables)
            ::unsetenv(name);
        ::setenv("TIKTOK_CLIENT_KEY", "ck-1", 1);
        ::setenv("TIKTOK_OAUTH_REDIRECT_URI", "http://localhost:53686/callback", 1);
    }
    void TearDown() override {
        // Ends the services while `dir_` still exists; left to member destruction, `dir_` would go
        // first, being declared later.
        services_.reset();
        for (const char* name : kVariables)
            ::unsetenv(name);
    }

    void store_tokens(std::int64_t expires_at, std::optional<std::string> refresh = "ref",
                      const std::string& token = "tok") {
        nlohmann::ordered_json set{{"access_token", token},
                                   {"refresh_token", nullptr},
                                   {"expires_at", expires_at},
                                   {"scope", "user.info.basic,video.list"}};
        // Without a refresh token the key stays present as JSON null, rather than being left out.
        if (refresh)
            set["refresh_token"] = *refresh;
        secrets_->put(kService, "oauth_tokens", set.dump());
    }
    // Empty means the set was forgotten. The raw JSON lets tests compare whole sets, and malformed
    // text throws, failing the test.
    std::optional<nlohmann::json> stored_tokens() const {
        auto stored = secrets_->get(kService, "oauth_tokens");
        if (!stored)
            return std::nullopt;
        return nlohmann::json::parse(*stored);
    }
    void serve_account() {
        server_.on("GET", kUserInfo, {.body = kUserBody});
        server_.on("POST", kVideoList, {.body = kVideosBody});
    }
    // A signed-in desktop whose cloud answers the token refresh with `refresh`.
    void serve_cloud_refresh(const brindlecove::testing::CannedResponse& refresh) {
        ::setenv("CLOUD_API_URL", "https://api.brindlecove.com", 1);
        // A failed ASSERT_TRUE returns from this helper only; the calling test carries on with the
        // failure recorded.
        ASSERT_TRUE(runtime::local_store::save(dir_.path(), "cloud_auth_session",
                                               R"({"token":"cloud-session"})"));
        cloud::identity_map::record(dir_.path(), "tiktok", "OID1");
        server_.on("GET", "/api/v1/workspaces", {.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   {.body = R"([{"provider":"tiktok","providerAccountId":"OID1"}])"});
        server_.on("POST", kCloudRefresh, refresh);
    }

    // SetUp and TearDown clear just these names, so a variable newly set by a test belongs here
    // too, or it leaks into later tests.
    static constexpr const char* kVariables[] = {"TIKTOK_CLIENT_KEY",
                                                 "TIKTOK_CLIENT_SECRET",
                                                 "TIKTOK_OAUTH_REDIRECT_PORT",
                                                 "TIKTOK_OAUTH_REDIRECT_URI",
                                                 "TIKTOK_OAUTH_TLS_CERT_PATH",
                                                 "TIKTOK_OAUTH_TLS_KEY_PATH",
                                                 "CLOUD_API_URL"};

    // Shared with the installed services, so a test can inspect the store or make it fail while
    // the connector uses it.
    std::shared_ptr<brindlecove::testing::MemorySecretBackend> secrets_ =
        std::make_shared<brindlecove::testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    brindlecove::testing::TempDir dir_{"brindlecove-tiktok"};
    brindlecove::testing::FakeServer server_;
    brindlecove::testing::FakeClock clock_{kNow};
    // Must stay declared after `server_`, since members are initialised in declaration order and
    // this one calls into it.
    support::http::ClientFactory http_ = server_.client_factory();
};

}  // namespace brindlecove::connectors::tiktok::testing

/*
 * Gives each test a private set of runtime services and an environment with a known app id, then
 * removes both afterwards. Tests seed secrets and canned server answers through the helpers, run
 * connector code with the shared HTTP factory and clock, and read the results back from the same
 * store and directory. The helpers write secrets directly, without going through the connector, so
 * a test can begin from any stored state. Environment variables are process-wide, which is why
 * setup clears what an earlier test may have left as well as setting its own.
 */
#pragma once

// What the Instagram unit tests share: an in-memory secret store, a data directory, a fake clock
// and one loopback TLS server standing in for graph.facebook.com and Brindlecove Cloud, with
// the settings of a configured build (no app secret unless a test sets it).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/identity_map.hpp"
#include "connectors/instagram/cache.hpp"
#include "runtime/local_store.hpp"
#include "runtime/services.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::instagram::testing {

inline constexpr std::int64_t kNow = 2'000'000'000;  // later than the real clock for years
inline constexpr const char* kService = "com.brindlecove.desktop.instagram";
inline constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
inline constexpr const char* kAccounts = "/v21.0/me/accounts";
inline constexpr const char* kProfile = "/v21.0/IG1";
inline constexpr const char* kMedia = "/v21.0/IG1/media";
inline constexpr const char* kExchange = "/v21.0/oauth/access_token";

class InstagramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The services get the same secret store object that the test holds, so secrets put in
        // later, or failures switched on later, are seen by the code under test.
        services_.emplace(
            runtime::Services{.secrets = secrets_,
                              .data_dir = dir_.path(),
                              .account_readers = {{"instagram", &cache::cached_account}}});
        ::setenv("INSTAGRAM_META_APP_ID", "app-1", 1);
        ::unsetenv("INSTAGRAM_META_APP_SECRET");
        ::unsetenv("INSTAGRAM_OAUTH_REDIRECT_PORT");
        ::unsetenv("CLOUD_API_URL");
    }
    void TearDown() override {
        // Members are destroyed in reverse order of declaration, so without this reset the
        // services would outlive dir_, whose path they were given.
        services_.reset();
        ::unsetenv("INSTAGRAM_META_APP_ID");
        ::unsetenv("INSTAGRAM_META_APP_SECRET");
        ::unsetenv("CLOUD_API_URL");
    }

    void store_tokens(std::int64_t expires_at, const std::string& token = "tok") {
        // The ordered type keeps the members in the order written here. The expiry is stored
        // exactly as passed, with no safety margin taken off.
        secrets_->put(kService, "oauth_tokens",
                      nlohmann::ordered_json{
                          {"access_token", token}, {"expires_at", expires_at}, {"scope", "s"}}
                          .dump());
    }
    std::optional<nlohmann::json> stored_tokens() const {
        auto stored = secrets_->get(kService, "oauth_tokens");
        if (!stored)
            return std::nullopt;
        // Parsing lets tests compare members without depending on their order in the stored text.
        // Text that is not JSON throws and so fails the test.
        return nlohmann::json::parse(*stored);
    }
    void store_page(const std::string& page_id) {
        secrets_->put(kPageService, "page_token",
                      nlohmann::json{{"page_id", page_id}, {"access_token", "page-tok"}}.dump());
    }
    // The Page P1 links IG1, whose profile and two media the Graph serves.
    void serve_linked_account() {
        // P0 comes first and has no linked account, so a search that simply took the first Page
        // would not reach IG1.
        server_.on("GET", kAccounts,
                   {.body = R"({"data":[{"id":"P0"},{"id":"P1","instagram_business_account":)"
                            R"({"id":"IG1"}}]})"});
        server_.on("GET", kProfile,
                   {.body = R"({"id":"IG1","username":"maker","name":null,"followers_count":7})"});
        // The second item has no like count, which lets tests check that an absent number becomes
        // null and not zero.
        server_.on("GET", kMedia,
                   {.body = R"({"data":[{"id":"m1","media_type":"IMAGE","permalink":"https://p/1",)"
                            R"("timestamp":"2026-01-01T00:00:00+0000","like_count":3},)"
                            R"({"id":"m2","media_type":"VIDEO","permalink":"https://p/2",)"
                            R"("timestamp":"2026-01-02T00:00:00+0000"}]})"});
    }
    // A signed-in desktop whose cloud answers the token refresh with `refresh`.
    void serve_cloud_refresh(const brindlecove::testing::CannedResponse& refresh) {
        ::setenv("CLOUD_API_URL", "https://api.brindlecove.com", 1);
        // A failed assertion here returns from this helper only; the calling test goes on with its
        // failure recorded.
        ASSERT_TRUE(runtime::local_store::save(dir_.path(), "cloud_auth_session",
                                               R"({"token":"cloud-session"})"));
        // The recorded pairing names the same account as the workspace's identity list below, so
        // the refresh can find a workspace for it.
        cloud::identity_map::record(dir_.path(), "instagram", "IG1");
        server_.on("GET", "/api/v1/workspaces", {.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   {.body = R"([{"provider":"instagram","providerAccountId":"IG1"}])"});
        server_.on("POST", "/api/v1/platform-identities/refresh-tokens", refresh);
    }

    std::shared_ptr<brindlecove::testing::MemorySecretBackend> secrets_ =
        std::make_shared<brindlecove::testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    brindlecove::testing::TempDir dir_{"brindlecove-instagram"};
    brindlecove::testing::FakeServer server_;
    brindlecove::testing::FakeClock clock_{kNow};
    // Its initializer calls server_, so it has to be declared after it.
    support::http::ClientFactory http_ = server_.client_factory();
};

}  // namespace brindlecove::connectors::instagram::testing

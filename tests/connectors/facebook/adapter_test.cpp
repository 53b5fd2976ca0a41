// The Facebook Pages adapter of the connector framework: its health from local state (the
// primary Page token, the user token, the cache's newest record), its error mapping, a restore
// without a generation and a sync's count of managed Pages, over an in-memory secret store and a
// loopback graph.facebook.com.

#include "connectors/facebook/adapter.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/graph_fixture.hpp"
#include "connectors/facebook/registration.hpp"

namespace brindlecove::connectors::facebook::adapter {
namespace {

using connectors::framework::error::ConnectorError;
using connectors::framework::error::ConnectorErrorKind;
using connectors::framework::health::CacheState;
using connectors::framework::health::TokenExpiryState;
using connectors::framework::sync::SyncState;
using types::FacebookError;
using types::FacebookErrorKind;
using types::FacebookKind;
using types::FacebookPageKind;

// The helpers below put items under these two service names. The adapter reads the same store, so
// a name that differed from the one it looks up would show as a missing token.
constexpr const char* kUserService = "com.brindlecove.desktop.facebook";
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";

// Test state reaches the adapter through what it reads: the environment, the secret backend, the
// cache directory and the clock. Each test gets a new fixture object, so nothing held in members
// carries over, but environment variables belong to the process and need explicit cleanup.
class FacebookAdapterTest : public GraphFixture {
  protected:
    // The app id alone makes the configuration count as present. The secret is unset so that a
    // value from the developer's shell cannot change the outcome.
    void SetUp() override {
        GraphFixture::SetUp();
        ::setenv("FACEBOOK_PAGE_APP_ID", "app-1", 1);
        ::unsetenv("FACEBOOK_PAGE_APP_SECRET");
    }
    void TearDown() override {
        ::unsetenv("FACEBOOK_PAGE_APP_ID");
        GraphFixture::TearDown();
    }

    // Builds a new adapter on each call over the same directory, coordinator and clock, so a later
    // call sees what a test has stored since only through those and the secret store.
    std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> adapter() {
        return build(
            {dir(), coordinator_,
             std::make_shared<const support::http::ClientFactory>(server_.client_factory())},
            clock_);
    }
    std::int64_t now() const { return clock_.unix_seconds(); }
    // Takes an absolute time in Unix seconds, not a lifetime.
    void store_user(std::int64_t expires_at) {
        backend_->put(kUserService, "oauth_tokens",
                      R"({"access_token":"u","expires_at":)" + std::to_string(expires_at) +
                          R"(,"scope":"s"})");
    }
    void store_primary() {
        backend_->put(kPageService, "page_token", R"({"page_id":"P","access_token":"p"})");
    }
    // Writes two records 500 seconds apart so that the newest and the oldest give different
    // answers. With the newest 86,399 seconds old, the other is 86,899 and would already be stale.
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    void cache_records(std::int64_t newest) {
        types::FacebookCache cache;
        cache.accounts["A"] =
            types::FacebookAccountRecord{.page_id = "A", .cached_at_unix = newest - 500};
        cache.accounts["B"] =
            types::FacebookAccountRecord{.page_id = "B", .cached_at_unix = newest};
        ASSERT_TRUE(cache::save(dir(), cache));
    }

    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_ =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
};

// The Page token decides whether there is a connection: a user token with a day left is still
// NoToken without it, and a Page token alone is Valid. Once both exist, the user token's time left
// sets the state, with 301 seconds still Valid, 300 ExpiringSoon and 0 Expired.
TEST_F(FacebookAdapterTest, TokenStatesFollowThePageTokenAndTheUserTokensExpiry) {
    struct Case {
        bool primary;
        std::optional<std::int64_t> user_left;  // seconds until the user token expires
        TokenExpiryState token;
        SyncState connection;
    };
    const Case cases[] = {
        {false, 86'400, TokenExpiryState::NoToken, SyncState::Disconnected},
        {true, std::nullopt, TokenExpiryState::Valid, SyncState::Connected},
        {true, 301, TokenExpiryState::Valid, SyncState::Connected},
        {true, 300, TokenExpiryState::ExpiringSoon, SyncState::Connected},
        {true, 0, TokenExpiryState::Expired, SyncState::ReauthenticationRequired},
    };
    for (const auto& c : cases) {
        // Each row starts with an empty store. Otherwise the first row's user token would still be
        // there in the second, which expects none.
        services_.reset();
        backend_ = std::make_shared<testing::MemorySecretBackend>();
        services_.emplace(runtime::Services{.secrets = backend_});
        if (c.primary)
            store_primary();
        if (c.user_left)
            store_user(now() + *c.user_left);
        const auto health = adapter()->health();
        EXPECT_EQ(health.token_expiry_state, c.token) << c.primary << c.user_left.value_or(-1);
        EXPECT_EQ(health.connection_state, c.connection);
        EXPECT_TRUE(health.config_present);
        EXPECT_EQ(health.connector_id, "facebook");
    }
}

// A record counts as fresh up to 86,399 seconds and as stale from 86,400. The last sync and the
// last attempt both come from the newest record's time.
TEST_F(FacebookAdapterTest, CacheAgeIsTheNewestRecordsAndSettingsComeFirst) {
    EXPECT_EQ(adapter()->health().cache_state, CacheState::Empty);
    EXPECT_FALSE(adapter()->health().last_successful_sync_unix);

    cache_records(now() - 86'399);
    auto health = adapter()->health();
    EXPECT_EQ(health.cache_state, CacheState::Fresh);
    EXPECT_EQ(health.last_successful_sync_unix, now() - 86'399);
    EXPECT_EQ(health.last_attempted_sync_unix, now() - 86'399);
    cache_records(now() - 86'400);
    EXPECT_EQ(adapter()->health().cache_state, CacheState::Stale);

    // The Page token is present, so NotConfigured and NoToken below can only come from the missing
    // app id, which is judged before the tokens. The cache state does not depend on the settings
    // and stays Stale.
    store_primary();
    ::unsetenv("FACEBOOK_PAGE_APP_ID");
    health = adapter()->health();
    EXPECT_EQ(health.connection_state, SyncState::NotConfigured);
    EXPECT_EQ(health.token_expiry_state, TokenExpiryState::NoToken);
    EXPECT_FALSE(health.config_present);
    EXPECT_EQ(health.cache_state, CacheState::Stale);
}

// Several kinds share one target, so the message is what still tells them apart:
// AuthorizationRequired and PageTokenInvalid both become TokenExpired. The comparison covers kind
// and text together.
TEST_F(FacebookAdapterTest, ErrorsMapByKindWithTheirMessage) {
    const std::pair<FacebookKind, ConnectorErrorKind> table[] = {
        {FacebookErrorKind::NotConnected, ConnectorErrorKind::NotConnected},
        {FacebookErrorKind::AuthorizationRequired, ConnectorErrorKind::TokenExpired},
        {FacebookErrorKind::ConfigMissing, ConnectorErrorKind::NotConfigured},
        {FacebookErrorKind::Cancelled, ConnectorErrorKind::AuthenticationCancelled},
        {FacebookErrorKind::Network, ConnectorErrorKind::ApiUnavailable},
        {FacebookErrorKind::PermissionMissing, ConnectorErrorKind::PermissionMissing},
        {FacebookPageKind::NoManagedPages, ConnectorErrorKind::Internal},
        {FacebookPageKind::TargetPageNotFound, ConnectorErrorKind::Internal},
        {FacebookPageKind::PageTokenUnavailable, ConnectorErrorKind::PermissionMissing},
        {FacebookPageKind::PageTokenInvalid, ConnectorErrorKind::TokenExpired},
        {FacebookErrorKind::RateLimited, ConnectorErrorKind::RateLimited},
        {FacebookErrorKind::Other, ConnectorErrorKind::Internal},
    };
    for (const auto& [from, to] : table)
        EXPECT_EQ(to_connector_error(FacebookError{from, "text"}), (ConnectorError{to, "text"}));
}

// Having no session is a successful answer, not an error, and it is reached without any request to
// Graph.
TEST_F(FacebookAdapterTest, RestoreWithoutASessionIsADisconnectedState) {
    auto state = adapter()->try_restore();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->connected);
    EXPECT_FALSE(state->label);
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(FacebookAdapterTest, ASyncCountsTheManagedPages) {
    // The expiry counts from the system clock, not from now(), and lies 30 days or 2,592,000
    // seconds ahead.
    store_user(std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               30 * 86'400);
    server_.on("GET", "/v21.0/me/permissions",
               {.body = R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
                        R"({"permission":"pages_read_engagement","status":"granted"}]})"});
    server_.on("GET", "/v21.0/me/accounts",
               {.body = R"({"data":[{"id":"A","name":"A","access_token":"a","tasks":["X"]},)"
                        R"({"id":"B","name":"B","access_token":"b","tasks":["X"]}]})"});
    // Both Pages need their own profile and posts answers, since the sync reads each listed Page.
    // The posts are empty, so the expected 2 can only be Pages.
    for (const char* id : {"A", "B"}) {
        server_.on("GET", std::string("/v21.0/") + id,
                   {.body = std::string(R"({"id":")") + id + R"(","name":")" + id + R"("})"});
        server_.on("GET", std::string("/v21.0/") + id + "/posts", {.body = R"({"data":[]})"});
    }
    auto synced = adapter()->sync();
    ASSERT_TRUE(synced) << synced.error().message;
    EXPECT_EQ(synced->connector_id, "facebook");
    // The whole map is compared, so an additional count type would fail here too.
    EXPECT_EQ(synced->counts_by_type, (std::map<std::string, std::uint64_t>{{"managed_pages", 2}}));
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::adapter

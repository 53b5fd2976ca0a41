// The X adapter behind the connector interface: its manifest, its health from local state only,
// the sync report, the restore without a sign-in, the sign-in slot, and the error mapping.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/x/adapter.hpp"
#include "connectors/x/flow.hpp"
#include "x_fixture.hpp"

namespace brindlecove::connectors::x::adapter {
namespace {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using connectors::framework::sync::SyncState;
using types::XErrorKind;

// The expected sync report spells this instant out as 1700000000, and the health rows place token
// expiries and cache ages as offsets from it, so a change here must reach that text too.
constexpr std::int64_t kNow = 1'700'000'000;

class XAdapterTest : public XFixture {
  protected:
    // Each call builds a new adapter over the same directory, coordinator, local server and clock.
    // What a later adapter knows of an earlier one therefore comes through that shared state,
    // which is how the restore checks work after a sync.
    std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> adapter() {
        return build(
            {dir(), coordinator_,
             std::make_shared<const support::http::ClientFactory>(server_.client_factory())},
            clock_);
    }
    // cachedAtUnix sits inside details beside the profile, and the closing braces end details and
    // then the outer object. The stream is a temporary, so the file is flushed and closed when the
    // statement ends and an adapter can read it straight away.
    void write_cache(std::int64_t cached_at) {
        std::ofstream(cache_file())
            << R"({"details":{"profile":{"id":"1","name":"N","username":"u"},"recentPosts":[],)"
            << R"("cachedAtUnix":)" << cached_at << "}}";
    }

    // Shared with each adapter built here, so a slot the test takes is seen by the adapter.
    // GoogleTest makes a new fixture object per test, so no slot carries over from one test to the
    // next.
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_ =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
};

// The redirect port is set to 60000 first, yet the manifest must still report 53688: the
// advertised callback does not follow the environment.
TEST_F(XAdapterTest, CarriesTheXManifestWithItsFixedCallback) {
    ::setenv("X_OAUTH_REDIRECT_PORT", "60000", 1);
    // ordered_json keeps insertion order, so the text pins the order of the keys as well as their
    // values. The section sign is written as its UTF-8 bytes in an ordinary literal because raw
    // strings do not process escapes, and the 5 starts a new literal so that it is not read as a
    // further hex digit.
    EXPECT_EQ(nlohmann::ordered_json(adapter()->manifest()).dump(),
              R"({"id":"x","displayName":"X","description":"Profile and recent posts.",)"
              R"("iconId":"x","connectorVersion":1,"implementationVersion":"v2_native",)"
              R"("enabled":true,"oauthType":"authorization_code_pkce","requestedScopes":[],)"
              R"("callback":{"scheme":"https","port":53688,"path":"/callback"},)"
              R"("capabilities":{"readOnly":true,"write":false,"analytics":false,)"
              R"("pagination":false,"refreshToken":true},"productionReadiness":"production",)"
              R"("requiredConfigKeys":["X_CLIENT_ID"],"apiQuotaNotes":"X's API v2 has )"
              R"(metered/rate-limited endpoints; no client-side quota tracking exists yet (see )"
              "architecture audit, \xC2\xA7"
              R"(5).","privacyClassification":"third_party_data"})");
}

TEST_F(XAdapterTest, HealthComesFromTheSettingsTheStoredSetAndTheCache) {
    // The rows sit on the limits: 300 seconds left is ExpiringSoon and 301 is Valid, 0 left is
    // already Expired, and a cache aged 86399 seconds is Fresh while 86400 is Stale. The first row
    // stores a token good for an hour but expects NoToken, since without a client id the stored
    // set does not count, although the cache is still judged.
    const struct {
        const char* name;
        bool configured;
        std::optional<std::int64_t> left;  // none: nothing stored
        // None means that no cache file exists, which must read as Empty and not as Stale.
        std::optional<std::int64_t> cache_age;
        SyncState state;
        health::TokenExpiryState token;
        health::CacheState cache;
    } cases[] = {
        {"NoClientId", false, 3600, 10, SyncState::NotConfigured, health::TokenExpiryState::NoToken,
         health::CacheState::Fresh},
        {"NothingStored", true, std::nullopt, std::nullopt, SyncState::Disconnected,
         health::TokenExpiryState::NoToken, health::CacheState::Empty},
        {"ExpiringSoon", true, 300, 86'399, SyncState::Connected,
         health::TokenExpiryState::ExpiringSoon, health::CacheState::Fresh},
        {"Valid", true, 301, 86'400, SyncState::Connected, health::TokenExpiryState::Valid,
         health::CacheState::Stale},
        {"Expired", true, 0, std::nullopt, SyncState::ReauthenticationRequired,
         health::TokenExpiryState::Expired, health::CacheState::Empty},
    };
    // Tokens and cache outlive a row, so both are removed before the next is set up. Otherwise the
    // Expired row would find the cache left by Valid and report Stale instead of Empty.
    for (const auto& c : cases) {
        (void)backend_->clear({kService, kAccount});
        std::filesystem::remove(cache_file());
        if (c.configured)
            ::setenv("X_CLIENT_ID", "client-1", 1);
        else
            ::unsetenv("X_CLIENT_ID");
        if (c.left)
            store_tokens("tok", kNow + *c.left);
        if (c.cache_age)
            write_cache(kNow - *c.cache_age);
        // Built only after the environment, tokens and cache are in place, so the row holds
        // whether a setting is read at construction or in health().
        const auto h = adapter()->health();
        EXPECT_EQ(h.connector_id, "x") << c.name;
        EXPECT_EQ(h.connection_state, c.state) << c.name;
        EXPECT_EQ(h.token_expiry_state, c.token) << c.name;
        EXPECT_EQ(h.config_present, c.configured) << c.name;
        EXPECT_EQ(h.cache_state, c.cache) << c.name;
        // Both sync times are taken from the cache's own timestamp, even when the cache is stale
        // or no client id is set. With no cache, both are absent.
        const auto written = c.cache_age ? std::optional(kNow - *c.cache_age) : std::nullopt;
        EXPECT_EQ(h.last_successful_sync_unix, written) << c.name;
        EXPECT_EQ(h.last_attempted_sync_unix, written) << c.name;
    }
    // A missing certificate file is a setting that does not load.
    ::setenv("X_OAUTH_TLS_CERT_PATH", (dir() / "missing.pem").c_str(), 1);
    // X_CLIENT_ID is still set from the last row, so the certificate path alone turns
    // ReauthenticationRequired into NotConfigured.
    EXPECT_EQ(adapter()->health().connection_state, SyncState::NotConfigured);
    // Covers every health() call above, including the one with an expired token: asking for health
    // must not start a renewal.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(XAdapterTest, ASyncCountsTheRecentPosts) {
    serve_account();
    // The flows read the system clock; the adapter's own times come from the test's.
    store_tokens("tok", flow::now_unix() + 3600);
    auto result = adapter()->sync();
    ASSERT_TRUE(result) << result.error().message;
    // The start and end times are equal because the test's clock stands still between them. The
    // count of 2 is the number of posts the server hands out.
    EXPECT_EQ(nlohmann::ordered_json(*result).dump(),
              R"({"connectorId":"x","startedAtUnix":1700000000,"completedAtUnix":1700000000,)"
              R"("success":true,"partial":false,"countsByType":{"recent_posts":2},"warnings":[],)"
              R"("safeErrorCode":null,"lastSuccessfulSyncUnix":1700000000,)"
              R"("suggestedNextRetryUnix":null,"rateLimit":null})");
    // A new adapter restores the connection from what the sync left behind. Its label is the
    // username, not the display name.
    auto restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->connected);
    EXPECT_EQ(restored->label, "maker");
}

TEST_F(XAdapterTest, ARefusedRenewalIsTokenExpiredAndBrokenSettingsNotConfigured) {
    // One second past expiry by the system clock, so a sync has to renew the token before it can
    // read anything.
    store_tokens("tok", flow::now_unix() - 1);
    server_.on("POST", "/2/oauth2/token", {.status = 400, .body = R"({"error":"invalid_grant"})"});
    ::setenv("X_OAUTH_TLS_KEY_PATH", (dir() / "missing-key.pem").c_str(), 1);
    // The settings are checked before the renewal, so an unreadable key file ends the sync with no
    // request sent and the stored tokens intact. Once the path is repaired, the same set can be
    // tried again.
    auto result = adapter()->sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, error::ConnectorErrorKind::NotConfigured);
    EXPECT_TRUE(stored_tokens());
    EXPECT_EQ(server_.request_count(), 0u);

    ::setenv("X_OAUTH_TLS_KEY_PATH", key_.c_str(), 1);
    // With the key readable, the renewal reaches the server and is refused as invalid_grant. That
    // is final for this set, so the tokens are dropped and the user is told to reconnect.
    result = adapter()->sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              (error::ConnectorError{error::ConnectorErrorKind::TokenExpired,
                                     "Your X authorization has expired or was revoked. Please "
                                     "reconnect."}));
    EXPECT_FALSE(stored_tokens());

    // Having nothing stored is an ordinary answer for a restore, not an error: the call succeeds
    // with connected false and no label.
    auto restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->connected);
    EXPECT_FALSE(restored->label);
}

TEST_F(XAdapterTest, ConnectWaitsForNoOtherSignIn) {
    auto held = coordinator_->try_begin("threads");
    ASSERT_TRUE(held);
    // A slot held for another connector makes connect() return an error at once instead of
    // queueing. The message names the holder, here threads, so the user knows which sign-in to
    // finish or cancel.
    auto connected = adapter()->connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(),
              (error::ConnectorError{error::ConnectorErrorKind::Internal,
                                     "a threads authorization flow is already in progress; finish "
                                     "or cancel it before starting another"}));
}

// Two kinds change meaning on the way: AuthorizationRequired becomes TokenExpired, and Network
// becomes ApiUnavailable. The table does not discover new kinds, so a new XErrorKind needs its own
// row.
TEST(XAdapterErrors, MapEveryKindAndKeepTheMessage) {
    const struct {
        XErrorKind from;
        error::ConnectorErrorKind to;
    } cases[] = {
        {XErrorKind::NotConnected, error::ConnectorErrorKind::NotConnected},
        {XErrorKind::AuthorizationRequired, error::ConnectorErrorKind::TokenExpired},
        {XErrorKind::ConfigMissing, error::ConnectorErrorKind::NotConfigured},
        {XErrorKind::Cancelled, error::ConnectorErrorKind::AuthenticationCancelled},
        {XErrorKind::Network, error::ConnectorErrorKind::ApiUnavailable},
        {XErrorKind::Other, error::ConnectorErrorKind::Internal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_connector_error({c.from, "text"}), (error::ConnectorError{c.to, "text"}));
}

}  // namespace
}  // namespace brindlecove::connectors::x::adapter

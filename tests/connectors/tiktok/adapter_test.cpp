// The TikTok adapter of the connector framework: its manifest, its health from local state, its
// sync record, its label and its error mapping.

#include "connectors/tiktok/adapter.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/tiktok/registration.hpp"
#include "fixture.hpp"

namespace brindlecove::connectors::tiktok::adapter {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::CannedResponse;
using connectors::framework::error::ConnectorError;
using connectors::framework::error::ConnectorErrorKind;
using testing::kNow;
using types::TikTokError;
using types::TikTokErrorKind;

// Drives the adapter through its public calls and compares most results as whole JSON text. Each
// call to `adapter()` builds a fresh instance, so whatever one step leaves for the next must lie
// outside the adapter: in the secret store, in the cache file, or in the coordinator. The tests
// prepare that state with `store_tokens`, `cache_at` and canned server answers, then read it back
// through a new adapter. Where an operation must stay local, the server's request count is checked
// as well.
class TikTokAdapterTest : public testing::TikTokTest {
  protected:
    // The client factory is copied from the fixture's `http_` on every call, while the coordinator
    // is shared, so a sign-in begun on it is visible to adapters built later.
    std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> adapter() {
        return build({dir_.path(), coordinator_,
                      std::make_shared<const support::http::ClientFactory>(http_)},
                     clock_);
    }
    // Writes the smallest record by hand, with `cached_at` as the value that varies. The stream is
    // a temporary, so the file is flushed and closed at the end of the statement, before an
    // adapter can read it. Opening it this way also truncates an earlier record.
    void cache_at(std::int64_t cached_at) {
        std::ofstream(dir_ / cache::kCacheFile)
            << R"({"details":{"profile":{"openId":"O","displayName":"D"},"recentVideos":[],)"
               R"("cachedAtUnix":)"
            << cached_at << "}}";
    }

    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_ =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
};

TEST_F(TikTokAdapterTest, ManifestAsListed) {
    // `ordered_json` keeps insertion order, so the comparison pins the order of the keys as well
    // as their values.
    EXPECT_EQ(nlohmann::ordered_json(adapter()->manifest()).dump(),
              R"({"id":"tiktok","displayName":"TikTok","description":"Profile and recent )"
              R"(videos.","iconId":"tiktok","connectorVersion":1,"implementationVersion":)"
              R"("v2_native","enabled":true,"oauthType":"authorization_code_pkce_custom",)"
              R"("requestedScopes":[],"callback":{"scheme":"https","port":53686,)"
              R"("path":"/callback"},"capabilities":{"readOnly":true,"write":false,)"
              R"("analytics":false,"pagination":false,"refreshToken":true},)"
              R"("productionReadiness":"production","requiredConfigKeys":["TIKTOK_CLIENT_KEY"],)"
              R"("apiQuotaNotes":null,"privacyClassification":"third_party_data"})");
}

TEST_F(TikTokAdapterTest, HealthFromLocalStateAlone) {
    // Times are offsets from `kNow`, chosen on both sides of each limit. A token with 300 seconds
    // left is expiring soon and one with 301 is valid; a cache 86'399 seconds old is fresh and one
    // of 86'400, a full day, is stale. The unconfigured row shows that a missing client key hides
    // a valid token set, while the cache is still judged by its age.
    const struct {
        const char* name;
        bool configured;
        std::optional<std::int64_t> expires_in;  // none: nothing stored
        std::optional<std::int64_t> cached_ago;  // none: no cache
        const char* connection;
        const char* token;
        const char* cache;
    } cases[] = {
        {"nothing", true, {}, {}, "disconnected", "no_token", "empty"},
        {"unconfigured with a valid set", false, 3600, 10, "not_configured", "no_token", "fresh"},
        {"300 seconds left", true, 300, 86'399, "connected", "expiring_soon", "fresh"},
        {"301 seconds left", true, 301, 86'400, "connected", "valid", "stale"},
        {"at its expiry", true, 0, 0, "reauthentication_required", "expired", "fresh"},
    };
    for (const auto& c : cases) {
        (void)secrets_->clear({testing::kService, "oauth_tokens"});
        // The rows share one store and one directory, so both are emptied first; otherwise a row
        // that stores nothing would see the tokens or cache of the row before.
        fs::remove(dir_ / cache::kCacheFile);
        if (c.configured)
            ::setenv("TIKTOK_CLIENT_KEY", "ck-1", 1);
        else
            ::unsetenv("TIKTOK_CLIENT_KEY");
        // This tests whether a value is present, not whether it is nonzero: the row with 0 still
        // stores a set, whose expiry is exactly `kNow` and already counts as expired.
        if (c.expires_in)
            store_tokens(kNow + *c.expires_in);
        if (c.cached_ago)
            cache_at(kNow - *c.cached_ago);
        // Both sync times in the health record are expected to be the cache's own time, or null
        // when there is no cache.
        const std::string synced =
            c.cached_ago ? std::to_string(kNow - *c.cached_ago) : std::string("null");
        EXPECT_EQ(nlohmann::ordered_json(adapter()->health()).dump(),
                  std::string(R"({"connectorId":"tiktok","connectionState":")") + c.connection +
                      R"(","lastSuccessfulSyncUnix":)" + synced + R"(,"lastAttemptedSyncUnix":)" +
                      synced + R"(,"lastSafeErrorCode":null,"tokenExpiryState":")" + c.token +
                      R"(","configPresent":)" + (c.configured ? "true" : "false") +
                      R"(,"cacheState":")" + c.cache + R"(","implementationVersion":"v2_native"})")
            << c.name;
    }
    // Checked after all the rows, so not even an expired token set made the health check contact
    // the server.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TikTokAdapterTest, ErrorsMapByKindWithTheirMessage) {
    // Two pairs change their wording on the way: a required authorization becomes `TokenExpired`,
    // and a network failure becomes `ApiUnavailable`. The message must pass through unchanged.
    const std::pair<TikTokErrorKind, ConnectorErrorKind> table[] = {
        {TikTokErrorKind::NotConnected, ConnectorErrorKind::NotConnected},
        {TikTokErrorKind::AuthorizationRequired, ConnectorErrorKind::TokenExpired},
        {TikTokErrorKind::ConfigMissing, ConnectorErrorKind::NotConfigured},
        {TikTokErrorKind::Cancelled, ConnectorErrorKind::AuthenticationCancelled},
        {TikTokErrorKind::Network, ConnectorErrorKind::ApiUnavailable},
        {TikTokErrorKind::RateLimited, ConnectorErrorKind::RateLimited},
        {TikTokErrorKind::Other, ConnectorErrorKind::Internal},
    };
    for (const auto& [from, to] : table)
        EXPECT_EQ(to_connector_error(TikTokError{from, "text"}), (ConnectorError{to, "text"}));
}

TEST_F(TikTokAdapterTest, RestoreSyncAndDisconnect) {
    // With nothing stored, restoring succeeds and reports not connected, whereas syncing and
    // refreshing fail with `NotConnected`.
    const auto restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(nlohmann::ordered_json(*restored).dump(), R"({"connected":false,"label":null})");
    EXPECT_EQ(adapter()->sync().error().kind, ConnectorErrorKind::NotConnected);
    EXPECT_EQ(adapter()->refresh_token().error().kind, ConnectorErrorKind::NotConnected);

    store_tokens(kNow + 86400);
    server_.on("GET", testing::kUserInfo, {.body = testing::kUserBody});
    // A page without `videos` is still a full success: the count is 0 and `partial` stays false.
    server_.on("POST", testing::kVideoList, {.body = R"({"data":{},"error":{"code":"ok"}})"});
    auto synced = adapter()->sync();
    ASSERT_TRUE(synced) << synced.error().message;
    EXPECT_EQ(nlohmann::ordered_json(*synced).dump(),
              R"({"connectorId":"tiktok","startedAtUnix":2000000000,)"
              R"("completedAtUnix":2000000000,"success":true,"partial":false,)"
              R"("countsByType":{"recent_videos":0},"warnings":[],"safeErrorCode":null,)"
              R"("lastSuccessfulSyncUnix":2000000000,"suggestedNextRetryUnix":null,)"
              R"("rateLimit":null})");
    EXPECT_EQ(nlohmann::ordered_json(*adapter()->try_restore()).dump(),
              R"({"connected":true,"label":"Maker"})");

    // This replaces the earlier profile answer. A 401 must come back as `TokenExpired` and also
    // remove the stored tokens, although their expiry is still a day away.
    server_.on("GET", testing::kUserInfo, CannedResponse{.status = 401});
    EXPECT_EQ(adapter()->sync().error(),
              (ConnectorError{ConnectorErrorKind::TokenExpired,
                              std::string(types::messages::kAccessDenied)}));
    EXPECT_FALSE(stored_tokens());

    // The rejected sync removed the tokens, so a new set is stored to give the disconnect
    // something to delete.
    store_tokens(kNow + 86400);
    ASSERT_TRUE(adapter()->disconnect());
    // Disconnecting again with nothing left to delete must also succeed.
    ASSERT_TRUE(adapter()->disconnect());
    EXPECT_FALSE(stored_tokens());
    EXPECT_FALSE(fs::exists(dir_ / cache::kCacheFile));
    // From here the store refuses to clear, and the disconnect must report that rather than claim
    // success.
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto failed = adapter()->disconnect();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ConnectorErrorKind::Internal);
    EXPECT_TRUE(failed.error().message.starts_with("secure storage delete failed: "));
}

TEST_F(TikTokAdapterTest, ConnectWaitsForNoOtherSignIn) {
    // The other sign-in is begun directly on the shared coordinator. `connect` must then fail at
    // once, naming the connector that holds the flow, before any request is sent.
    auto other = coordinator_->try_begin("youtube");
    ASSERT_TRUE(other);
    EXPECT_EQ(adapter()->connect().error(),
              (ConnectorError{ConnectorErrorKind::Internal,
                              "a youtube authorization flow is already in progress; finish or "
                              "cancel it before starting another"}));
    EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace brindlecove::connectors::tiktok::adapter

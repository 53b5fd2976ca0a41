// The Instagram adapter of the connector framework: its manifest, its health from local state,
// its sync record (partial with the permission notice), its labels and its error mapping.

#include "connectors/instagram/adapter.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/instagram/registration.hpp"
#include "connectors/instagram/store.hpp"
#include "fixture.hpp"

namespace brindlecove::connectors::instagram::adapter {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::CannedResponse;
using connectors::framework::error::ConnectorError;
using connectors::framework::error::ConnectorErrorKind;
using testing::kNow;
using types::InstagramError;
using types::InstagramErrorKind;

// Each adapter() call builds a new object over the same directory, coordinator, HTTP factory and
// clock, so within a test state passes from call to call through stored secrets, files on disk,
// the coordinator and the server, not through the adapter itself.
class InstagramAdapterTest : public testing::InstagramTest {
  protected:
    // The factory is copied into a shared const object for the adapter, so the fixture's http_
    // stays usable by the test.
    std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> adapter() {
        return build({dir_.path(), coordinator_,
                      std::make_shared<const support::http::ClientFactory>(http_)},
                     clock_);
    }
    // Writes the file by hand instead of through cache::save, which lets a test pick any cache age
    // without a sync. The temporary stream closes at the end of the statement, so the whole text
    // is on disk before the adapter reads it.
    void cache_notice(std::int64_t cached_at) {
        std::ofstream(dir_ / cache::kCacheFile)
            << R"({"details":{"profile":null,"recentMedia":[],"permissionNotice":"n",)"
               R"("cachedAtUnix":)"
            << cached_at << "}}";
    }

    // Shared by all adapters of a test, so a sign-in begun directly on it also blocks an adapter
    // built later.
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_ =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
};

// The whole dump is compared, and ordered_json keeps insertion order, so a changed order of
// members or a null left out fails here as much as a changed value.
TEST_F(InstagramAdapterTest, ManifestAsListed) {
    EXPECT_EQ(nlohmann::ordered_json(adapter()->manifest()).dump(),
              R"({"id":"instagram","displayName":"Instagram","description":"Linked Instagram )"
              R"(Business/Creator account profile and recent media.","iconId":"instagram",)"
              R"("connectorVersion":1,"implementationVersion":"v2_native","enabled":true,)"
              R"("oauthType":"authorization_code_pkce","requestedScopes":[],)"
              R"("callback":{"scheme":"http","port":53683,"path":"/callback"},)"
              R"("capabilities":{"readOnly":true,"write":false,"analytics":false,)"
              R"("pagination":false,"refreshToken":false},"productionReadiness":"production",)"
              R"("requiredConfigKeys":["INSTAGRAM_META_APP_ID"],"apiQuotaNotes":null,)"
              R"("privacyClassification":"third_party_data"})");
}

// Health is worked out from the configuration, the stored token and the cache file. The rows sit
// on the edges: 300 seconds left is still expiring soon and 301 is valid; a cache 86,399 seconds
// old is fresh and one of 86,400 is stale. A cache stamped 5 seconds in the future also counts as
// fresh.
TEST_F(InstagramAdapterTest, HealthFromLocalStateAlone) {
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
        {"unconfigured with a valid token", false, 3600, 10, "not_configured", "no_token", "fresh"},
        {"300 seconds left", true, 300, 86'399, "connected", "expiring_soon", "fresh"},
        {"301 seconds left", true, 301, 86'400, "connected", "valid", "stale"},
        {"at its expiry", true, 0, -5, "reauthentication_required", "expired", "fresh"},
    };
    // The cases share one store and directory, so each one first removes the token and cache that
    // the case before it left.
    for (const auto& c : cases) {
        (void)store::delete_tokens();
        // Removing a file that is not there is no error for fs::remove, so the first case passes
        // here too.
        fs::remove(dir_ / cache::kCacheFile);
        ::setenv("INSTAGRAM_META_APP_ID", c.configured ? "app-1" : " ", 1);
        // An offset of 0 is a stored token that ends exactly now, which already counts as expired;
        // an empty optional stores nothing, which reads as no_token.
        if (c.expires_in)
            store_tokens(kNow + *c.expires_in);
        if (c.cached_ago)
            cache_notice(kNow - *c.cached_ago);
        // Both sync times come from the cache's own timestamp, so they are equal, and both are
        // null when there is no cache.
        const std::string synced =
            c.cached_ago ? std::to_string(kNow - *c.cached_ago) : std::string("null");
        EXPECT_EQ(nlohmann::ordered_json(adapter()->health()).dump(),
                  std::string(R"({"connectorId":"instagram","connectionState":")") + c.connection +
                      R"(","lastSuccessfulSyncUnix":)" + synced + R"(,"lastAttemptedSyncUnix":)" +
                      synced + R"(,"lastSafeErrorCode":null,"tokenExpiryState":")" + c.token +
                      R"(","configPresent":)" + (c.configured ? "true" : "false") +
                      R"(,"cacheState":")" + c.cache + R"(","implementationVersion":"v2_native"})")
            << c.name;
    }
    // Checked after the loop, so it covers all the cases: no state of token or cache makes health
    // go to the network.
    EXPECT_EQ(server_.request_count(), 0u);
}

// Both the new kind and the unchanged text are compared. Several names differ between the two
// sides: AuthorizationRequired becomes TokenExpired, Network becomes ApiUnavailable and Other
// becomes Internal.
TEST_F(InstagramAdapterTest, ErrorsMapByKindWithTheirMessage) {
    const std::pair<InstagramErrorKind, ConnectorErrorKind> table[] = {
        {InstagramErrorKind::NotConnected, ConnectorErrorKind::NotConnected},
        {InstagramErrorKind::AuthorizationRequired, ConnectorErrorKind::TokenExpired},
        {InstagramErrorKind::ConfigMissing, ConnectorErrorKind::NotConfigured},
        {InstagramErrorKind::Cancelled, ConnectorErrorKind::AuthenticationCancelled},
        {InstagramErrorKind::Network, ConnectorErrorKind::ApiUnavailable},
        {InstagramErrorKind::RateLimited, ConnectorErrorKind::RateLimited},
        {InstagramErrorKind::Other, ConnectorErrorKind::Internal},
    };
    for (const auto& [from, to] : table)
        EXPECT_EQ(to_connector_error(InstagramError{from, "text"}), (ConnectorError{to, "text"}));
}

// The steps build on each other and must keep their order: nothing stored, a token without a Page,
// a linked account, a refused token, and then disconnecting.
TEST_F(InstagramAdapterTest, RestoreSyncAndDisconnect) {
    // With nothing stored a restore still succeeds and says it is not connected, whereas sync and
    // refresh_token report NotConnected as an error.
    const auto restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(nlohmann::ordered_json(*restored).dump(), R"({"connected":false,"label":null})");
    EXPECT_EQ(adapter()->sync().error().kind, ConnectorErrorKind::NotConnected);
    EXPECT_EQ(adapter()->refresh_token().error().kind, ConnectorErrorKind::NotConnected);

    // No linked account: a partial success with the notice as its one warning.
    store_tokens(kNow + 30 * 86400);
    auto notice = adapter()->sync();
    ASSERT_TRUE(notice) << notice.error().message;
    // Start and completion are the same second because the test clock stands still, and the count
    // for recent_media is written even when it is 0.
    EXPECT_EQ(nlohmann::ordered_json(*notice).dump(),
              R"({"connectorId":"instagram","startedAtUnix":2000000000,)"
              R"("completedAtUnix":2000000000,"success":true,"partial":true,)"
              R"("countsByType":{"recent_media":0},"warnings":[")" +
                  std::string(types::messages::kPermissionNotice) +
                  R"("],"safeErrorCode":null,"lastSuccessfulSyncUnix":2000000000,)"
                  R"("suggestedNextRetryUnix":null,"rateLimit":null})");
    // A session with a notice but no profile counts as connected; its label falls back to the
    // display name.
    EXPECT_EQ(nlohmann::ordered_json(*adapter()->try_restore()).dump(),
              R"({"connected":true,"label":"Instagram"})");

    // The stored Page id is what the account search looks for, so both the Page and the served
    // answers are needed before a sync can be complete.
    store_page("P1");
    serve_linked_account();
    auto linked = adapter()->sync();
    ASSERT_TRUE(linked);
    EXPECT_FALSE(linked->partial);
    EXPECT_TRUE(linked->warnings.empty());
    EXPECT_EQ(linked->counts_by_type.at("recent_media"), 2u);
    // The label now comes from the profile that the sync just brought in.
    EXPECT_EQ(nlohmann::ordered_json(*adapter()->try_restore()).dump(),
              R"({"connected":true,"label":"maker"})");

    // Replaces the good profile answer with a refusal. The sync reports TokenExpired, and health
    // then says disconnected rather than reauthentication_required, as it does when no token is
    // stored.
    server_.on("GET", testing::kProfile, CannedResponse{.status = 401});
    EXPECT_EQ(adapter()->sync().error(),
              (ConnectorError{ConnectorErrorKind::TokenExpired,
                              std::string(types::messages::kAccessDenied)}));
    EXPECT_EQ(nlohmann::ordered_json(adapter()->health()).at("connectionState"), "disconnected");

    // The refused sync ended the session, so a token is stored again to give disconnect something
    // to remove.
    store_tokens(kNow + 30 * 86400);
    ASSERT_TRUE(adapter()->disconnect());
    // A second disconnect finds nothing left and must still succeed.
    ASSERT_TRUE(adapter()->disconnect());
    EXPECT_FALSE(stored_tokens());
    EXPECT_FALSE(fs::exists(dir_ / cache::kCacheFile));
    // A store that refuses the delete must surface as a failure, not as a finished disconnect.
    // Only the start of the message is checked, since the rest describes the store's own failure.
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto failed = adapter()->disconnect();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ConnectorErrorKind::Internal);
    EXPECT_TRUE(failed.error().message.starts_with("secure storage delete failed: "));
}

// connect gives up at once while another connector holds the coordinator, and its message names
// the holder.
TEST_F(InstagramAdapterTest, ConnectWaitsForNoOtherSignIn) {
    // Taken directly on the shared coordinator, as a different connector would do.
    auto other = coordinator_->try_begin("facebook_personal");
    ASSERT_TRUE(other);
    EXPECT_EQ(adapter()->connect().error(),
              (ConnectorError{ConnectorErrorKind::Internal,
                              "a facebook_personal authorization flow is already in progress; "
                              "finish or cancel it before starting another"}));
    // The refusal comes before any request is sent.
    EXPECT_EQ(server_.request_count(), 0u);
}

// Without a profile the label is the display name. With one, the user name is passed on as it
// stands, leading and inner spaces included.
TEST(InstagramLabelTest, TheUserNameOrTheDisplayName) {
    types::InstagramAccountDetails details;
    details.permission_notice = "n";
    EXPECT_EQ(label_of(details), "Instagram");
    details.profile = types::InstagramProfile{.instagram_user_id = "IG1", .username = " Ma ker"};
    EXPECT_EQ(label_of(details), " Ma ker");
}

}  // namespace
}  // namespace brindlecove::connectors::instagram::adapter

// The Spotify adapter of the connector framework: its health from local state at the expiry and
// freshness boundaries, its sync record with the snapshot's warnings, and its error mapping.

#include "connectors/spotify/adapter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "connectors/framework/health.hpp"
#include "connectors/spotify/cache.hpp"
#include "connectors/spotify/types.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::spotify::adapter {
namespace {

namespace json = support::json;
using connectors::framework::error::ConnectorError;
using connectors::framework::error::ConnectorErrorKind;
using connectors::framework::health::CacheState;
using connectors::framework::health::TokenExpiryState;
using connectors::framework::sync::SyncState;
using types::SpotifyError;
using types::SpotifyErrorKind;

// Checks the adapter that build() returns, using a fixed clock, a temporary data directory, an
// in-memory secret store and a loopback server. A test seeds the token set through store() and the
// snapshot through cache_at(), then asks a new adapter for its health or restored state. Expiries
// and ages are offsets from kNow, so the boundary cases are exact to the second. SetUp must run
// first, because the services and the process-wide environment variables come from there, and
// TearDown takes both away again.
constexpr std::int64_t kNow = 2'000'000'000;
// The adapter looks its token set up under this name, so a different value would make what store()
// writes invisible to it.
constexpr const char* kService = "com.brindlecove.desktop.spotify";

class SpotifyAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Built here rather than as an initializer, because services_ is declared before dir_ and
        // secrets_, which do not exist yet when services_ is constructed.
        services_.emplace(runtime::Services{.secrets = secrets_, .data_dir = dir_.path()});
        ::setenv("SPOTIFY_CLIENT_ID", "client", 1);
        ::setenv("SPOTIFY_SCOPES", "user-read-email", 1);
    }
    void TearDown() override {
        // Ends the services while dir_ and secrets_ are still alive. Left to the destructor,
        // services_ would go last, since it is declared first.
        services_.reset();
        ::unsetenv("SPOTIFY_CLIENT_ID");
        ::unsetenv("SPOTIFY_SCOPES");
    }

    // Builds a new adapter on each call, so what one call leaves for the next has to pass through
    // the data directory, the secret store or the shared coordinator.
    std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> adapter() {
        return build(
            {dir_.path(), coordinator_,
             std::make_shared<const support::http::ClientFactory>(server_.client_factory())},
            clock_);
    }
    // Takes an absolute time in Unix seconds, not a lifetime, and replaces the set stored before.
    void store(std::int64_t expires_at) {
        secrets_->put(kService, "oauth_tokens",
                      json::to_text(types::SpotifyTokenSet{"tok", "r", expires_at, "s"}));
    }
    // Saves a snapshot whose age is kNow minus the argument. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    void cache_at(std::int64_t cached_at) {
        types::SpotifyAccountDetails details;
        details.user_id = "u1";
        details.display_name = "User";
        details.cached_at_unix = cached_at;
        details.top_tracks.resize(2);
        ASSERT_TRUE(cache::save(dir_.path(), types::SpotifyCache{details}));
    }

    std::optional<runtime::ScopedServices> services_;
    testing::TempDir dir_{"brindlecove-spotify-adapter"};
    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    // Shared with the adapters, so a test can occupy the sign-in from outside.
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_ =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
    testing::FakeServer server_;
    testing::FakeClock clock_{kNow};
};

TEST_F(SpotifyAdapterTest, HealthAtTheExpiryAndFreshnessBoundaries) {
    struct Case {
        std::int64_t expires_in;
        std::int64_t cache_age;
        TokenExpiryState token;
        SyncState state;
        CacheState cache;
    };
    // Each limit belongs to the worse state: 301 seconds left is Valid but 300 is ExpiringSoon, an
    // age of 86'399 seconds is Fresh but 86'400 is Stale, and an expiry equal to now is Expired.
    // The last row also shows that a fresh cache does not hide an expired token.
    const Case cases[] = {
        {301, 86'399, TokenExpiryState::Valid, SyncState::Connected, CacheState::Fresh},
        {300, 86'400, TokenExpiryState::ExpiringSoon, SyncState::Connected, CacheState::Stale},
        {0, 0, TokenExpiryState::Expired, SyncState::ReauthenticationRequired, CacheState::Fresh},
    };
    for (const Case& c : cases) {
        store(kNow + c.expires_in);
        cache_at(kNow - c.cache_age);
        const auto health = adapter()->health();
        EXPECT_EQ(health.token_expiry_state, c.token) << c.expires_in;
        EXPECT_EQ(health.connection_state, c.state) << c.expires_in;
        EXPECT_EQ(health.cache_state, c.cache) << c.cache_age;
        // The last sync time comes from the snapshot's own timestamp, also when the token has
        // expired.
        EXPECT_EQ(health.last_successful_sync_unix, kNow - c.cache_age);
        EXPECT_TRUE(health.config_present);
    }

    // Without SPOTIFY_SCOPES the stored set is not even looked at.
    ::unsetenv("SPOTIFY_SCOPES");
    // The last row's expired set is still stored, so NoToken here cannot come from an empty store.
    const auto health = adapter()->health();
    EXPECT_EQ(health.connection_state, SyncState::NotConfigured);
    EXPECT_EQ(health.token_expiry_state, TokenExpiryState::NoToken);
    EXPECT_FALSE(health.config_present);
}

TEST_F(SpotifyAdapterTest, RestoreAnswersTheCachedNameWithoutARequest) {
    // With nothing stored the restore succeeds and reports "not connected"; it is not an error.
    auto restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->connected);
    EXPECT_EQ(restored->label, std::nullopt);

    store(kNow + 3600);
    cache_at(kNow);
    restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->connected);
    EXPECT_EQ(restored->label, "User");
    // Counts both restores, so neither the empty nor the connected one may reach the server.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SpotifyAdapterTest, ErrorsMapByTheTable) {
    const std::pair<SpotifyErrorKind, ConnectorErrorKind> table[] = {
        {SpotifyErrorKind::NotConnected, ConnectorErrorKind::NotConnected},
        {SpotifyErrorKind::AuthorizationRequired, ConnectorErrorKind::TokenExpired},
        {SpotifyErrorKind::ConfigMissing, ConnectorErrorKind::NotConfigured},
        {SpotifyErrorKind::Cancelled, ConnectorErrorKind::AuthenticationCancelled},
        {SpotifyErrorKind::Network, ConnectorErrorKind::ApiUnavailable},
        {SpotifyErrorKind::RateLimited, ConnectorErrorKind::RateLimited},
        {SpotifyErrorKind::Other, ConnectorErrorKind::Internal},
    };
    // Compares whole errors, so the message has to pass through unchanged along with the mapped
    // kind.
    for (const auto& [from, to] : table)
        EXPECT_EQ(to_connector_error(SpotifyError{from, "m"}), (ConnectorError{to, "m"}));
}

TEST_F(SpotifyAdapterTest, ConnectWhileAnotherSignInRunsAnswersTheCoordinator) {
    // Occupies the coordinator in the name of another connector; the adapter's message must then
    // name that holder.
    auto held = coordinator_->try_begin("youtube");
    ASSERT_TRUE(held);
    auto connected = adapter()->connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind, ConnectorErrorKind::Internal);
    EXPECT_NE(connected.error().message.find("youtube"), std::string::npos);
}

}  // namespace
}  // namespace brindlecove::connectors::spotify::adapter

// The YouTube adapter of the connector framework: its manifest, its health from local state,
// its sync record and its error mapping, over an in-memory secret store and a loopback TLS
// stand-in for Google.

#include "connectors/youtube/adapter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "connectors/youtube/registration.hpp"
#include "connectors/youtube/types.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::youtube::adapter {
namespace {

namespace fs = std::filesystem;
using brindlecove::connectors::youtube::types::YoutubeError;
using brindlecove::connectors::youtube::types::YoutubeErrorKind;
using brindlecove::testing::TempDir;
using connectors::framework::error::ConnectorError;
using connectors::framework::error::ConnectorErrorKind;
using testing::CannedResponse;

// The fixture's clock stands at this value, and token expiries and snapshot stamps are set
// relative to it. Because it lies ahead of real time, code that read the real clock instead of
// clock_ would take a token that ended at kNow - 1 for a valid one, and the expiry cases would
// fail.
constexpr std::int64_t kNow = 2'000'000'000;  // later than the real clock for years to come
// The fixture writes to the backend under this name directly, while the health test removes the
// same entry through secure_store under "youtube". Both must reach one entry, or a set stored for
// one case would leak into the next.
constexpr const char* kService = "com.brindlecove.desktop.youtube";

// Local state lives in dir_ and secrets_, not in an adapter object. A test can therefore build a
// new adapter for each call and still see what earlier calls left behind.
class YoutubeAdapterTest : public ::testing::Test {
  protected:
    std::optional<runtime::ScopedServices> services_;

    // The environment is shared by the whole process, so each test sets the client id and clears
    // the optional variables. A redirect port set in the developer's shell could otherwise change
    // the port that the manifest test expects.
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = secrets_});
        ::setenv("GOOGLE_YOUTUBE_CLIENT_ID", "client", 1);
        ::unsetenv("GOOGLE_YOUTUBE_CLIENT_SECRET");
        ::unsetenv("YOUTUBE_OAUTH_REDIRECT_PORT");
    }
    // services_ is declared first and members are destroyed in reverse order, so without this
    // reset the installed services would outlive the fixture's other members.
    void TearDown() override {
        services_.reset();
        ::unsetenv("GOOGLE_YOUTUBE_CLIENT_ID");
    }

    // Each call returns a new adapter over the same folder, coordinator, server and clock. What a
    // test sees across two calls therefore comes from stored state and not from memory inside one
    // adapter.
    std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> adapter() {
        return build(
            {dir_.path(), coordinator_,
             std::make_shared<const support::http::ClientFactory>(server_.client_factory())},
            clock_);
    }
    // Writes the stored form directly, with expires_at in Unix seconds. The refresh token is null,
    // so a set that has run out cannot be renewed and health must ask for a new sign-in.
    void store_tokens(std::int64_t expires_at) {
        secrets_->put(kService, "oauth_tokens",
                      R"({"access_token":"tok","refresh_token":null,"expires_at":)" +
                          std::to_string(expires_at) + R"(,"scope":"s"})");
    }
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before an adapter reads it.
    void cache_snapshot(std::int64_t cached_at) {
        std::ofstream(dir_ / "youtube_cache.json")
            << R"({"details":{"channelId":"UC1","title":"T","description":"","recentVideos":[],)"
               R"("cachedAtUnix":)"
            << cached_at << "}}";
    }
    // uploads_member is pasted into the channel item right after its snippet object, so it must be
    // empty or start with a comma. The handler captures it by value because it runs after this
    // call has returned. The statistics request goes to the same path and is told apart by the
    // start of its query.
    void serve_channel(const std::string& uploads_member) {
        server_.on("GET", "/youtube/v3/channels", [uploads_member](const auto& r) {
            if (r.query().starts_with("part=statistics"))
                return CannedResponse{.body = R"({"items":[]})"};
            return CannedResponse{.body =
                                      R"({"items":[{"id":"UC1","snippet":{"title":"My channel"})" +
                                      uploads_member + "}]}"};
        });
        server_.on("GET", "/youtube/v3/playlistItems",
                   CannedResponse{
                       .body = R"({"items":[{"snippet":{"title":"a"},)"
                               R"("contentDetails":{"videoId":"v1"}},)"
                               R"({"snippet":{"title":"b"},"contentDetails":{"videoId":"v2"}}]})"});
        // No details come back for either video, yet the sync test still counts both: the count
        // rests on the playlist items.
        server_.on("GET", "/youtube/v3/videos", CannedResponse{.body = R"({"items":[]})"});
    }

    TempDir dir_{"brindlecove-youtube-adapter"};
    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    // Shared with every adapter the fixture builds, which lets a test occupy the sign-in slot from
    // outside.
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_ =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
    testing::FakeServer server_;
    testing::FakeClock clock_{kNow};
};

// ordered_json keeps members in insertion order, so comparing the dumped text pins the order of
// the fields as well as their values.
TEST_F(YoutubeAdapterTest, ManifestAsListed) {
    EXPECT_EQ(
        nlohmann::ordered_json(adapter()->manifest()).dump(),
        R"({"id":"youtube","displayName":"YouTube","description":"Channel profile, subscriptions, )"
        R"(playlists, liked videos, and Creator Analytics.","iconId":"youtube",)"
        R"("connectorVersion":1,"implementationVersion":"v2_native","enabled":true,)"
        R"("oauthType":"authorization_code_pkce","requestedScopes":[],)"
        R"("callback":{"scheme":"http","port":53689,"path":"/callback"},)"
        R"("capabilities":{"readOnly":true,"write":false,"analytics":true,"pagination":true,)"
        R"("refreshToken":true},"productionReadiness":"production",)"
        R"("requiredConfigKeys":["GOOGLE_YOUTUBE_CLIENT_ID"],"apiQuotaNotes":"Google API quota )"
        R"(is shared across all YouTube Data/Analytics calls this app makes.",)"
        R"("privacyClassification":"third_party_data"})");
}

TEST_F(YoutubeAdapterTest, HealthFromLocalStateAlone) {
    struct Case {
        const char* name;
        bool configured;
        std::optional<std::int64_t> expires_in;  // none: nothing stored
        std::optional<std::int64_t> cached_ago;  // none: no snapshot
        const char* connection;
        const char* token;
        const char* cache;
    };
    // The cases sit on both sides of each limit. With 300 seconds left a token is expiring soon
    // and with 301 it is valid; with 0 left it has already expired. A snapshot is fresh at 86,399
    // seconds and stale at 86,400. A cached_ago of -5 puts the stamp five seconds ahead of the
    // clock, which still counts as fresh.
    const Case cases[] = {
        {"nothing", true, {}, {}, "disconnected", "no_token", "empty"},
        {"unconfigured with a valid set", false, 3600, 10, "not_configured", "no_token", "fresh"},
        {"300 seconds left", true, 300, 86'399, "connected", "expiring_soon", "fresh"},
        {"301 seconds left", true, 301, 86'400, "connected", "valid", "stale"},
        {"at its expiry", true, 0, -5, "reauthentication_required", "expired", "fresh"},
        {"past its expiry", true, -1, {}, "reauthentication_required", "expired", "empty"},
    };
    // Each round first clears the token and the snapshot, so a case sees only what it stores
    // itself. Both removals may find nothing, as in the first round, and that is fine.
    for (const Case& c : cases) {
        (void)runtime::secure_store::remove("youtube", "oauth_tokens");
        fs::remove(dir_ / "youtube_cache.json");
        if (c.configured)
            ::setenv("GOOGLE_YOUTUBE_CLIENT_ID", "client", 1);
        else
            ::setenv("GOOGLE_YOUTUBE_CLIENT_ID", " ", 1);
        // This tests whether a value is present, not whether it is nonzero: the "at its expiry"
        // case holds 0 and must still store a set.
        if (c.expires_in)
            store_tokens(kNow + *c.expires_in);
        if (c.cached_ago)
            cache_snapshot(kNow - *c.cached_ago);
        // With no separate sync record, both sync times are taken from the snapshot's stamp. A
        // snapshot 10 seconds old gives 1999999990 for both, and no snapshot gives null.
        const std::string synced =
            c.cached_ago ? std::to_string(kNow - *c.cached_ago) : std::string("null");
        EXPECT_EQ(nlohmann::ordered_json(adapter()->health()).dump(),
                  std::string(R"({"connectorId":"youtube","connectionState":")") + c.connection +
                      R"(","lastSuccessfulSyncUnix":)" + synced + R"(,"lastAttemptedSyncUnix":)" +
                      synced + R"(,"lastSafeErrorCode":null,"tokenExpiryState":")" + c.token +
                      R"(","configPresent":)" + (c.configured ? "true" : "false") +
                      R"(,"cacheState":")" + c.cache + R"(","implementationVersion":"v2_native"})")
            << c.name;
    }

    // A cache that is there but cannot be read (a folder in its place) counts as empty.
    ::setenv("GOOGLE_YOUTUBE_CLIENT_ID", "client", 1);
    // A valid token keeps the connection state out of the question, so only the unreadable cache
    // can affect the result.
    store_tokens(kNow + 3600);
    fs::remove(dir_ / "youtube_cache.json");
    fs::create_directory(dir_ / "youtube_cache.json");
    const auto unreadable = adapter()->health();
    EXPECT_EQ(unreadable.connection_state, connectors::framework::sync::SyncState::Connected);
    EXPECT_EQ(unreadable.cache_state, connectors::framework::health::CacheState::Empty);
    EXPECT_EQ(unreadable.last_successful_sync_unix, std::nullopt);

    // A stored set that does not parse counts as no token.
    secrets_->put(kService, "oauth_tokens", "{");
    EXPECT_EQ(adapter()->health().connection_state,
              connectors::framework::sync::SyncState::Disconnected);
    // Covers all the health calls above, the expired ones included: health must never try to renew
    // a token or ask Google.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(YoutubeAdapterTest, ErrorsMapByKindWithTheirMessage) {
    // The source kind can come from either of two enums, since NoChannel belongs to
    // YoutubeChannelKind. NoChannel and Other both become Internal, so only the message still
    // tells them apart.
    const std::pair<types::YoutubeKind, ConnectorErrorKind> table[] = {
        {YoutubeErrorKind::NotConnected, ConnectorErrorKind::NotConnected},
        {types::YoutubeChannelKind::NoChannel, ConnectorErrorKind::Internal},
        {YoutubeErrorKind::AuthorizationRequired, ConnectorErrorKind::TokenExpired},
        {YoutubeErrorKind::ConfigMissing, ConnectorErrorKind::NotConfigured},
        {YoutubeErrorKind::Cancelled, ConnectorErrorKind::AuthenticationCancelled},
        {YoutubeErrorKind::Network, ConnectorErrorKind::ApiUnavailable},
        {YoutubeErrorKind::RateLimited, ConnectorErrorKind::RateLimited},
        {YoutubeErrorKind::Other, ConnectorErrorKind::Internal},
    };
    for (const auto& [from, to] : table)
        EXPECT_EQ(to_connector_error(YoutubeError{from, "text"}), (ConnectorError{to, "text"}));
}

// The steps build on each other: the token stored midway and the latest server answers stay in
// force for the calls that follow, so their order matters.
TEST_F(YoutubeAdapterTest, RestoreSyncAndDisconnect) {
    // Having no stored sign-in is a normal answer for try_restore, but an error for sync and
    // refresh_token.
    const auto restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(nlohmann::ordered_json(*restored).dump(), R"({"connected":false,"label":null})");
    EXPECT_EQ(adapter()->sync().error().kind, ConnectorErrorKind::NotConnected);
    EXPECT_EQ(adapter()->refresh_token().error().kind, ConnectorErrorKind::NotConnected);

    store_tokens(kNow + 3600);
    serve_channel("");
    // Without contentDetails the channel names no uploads playlist, so the sync succeeds with 0
    // videos although the playlist route would answer two. Start and completion are equal because
    // the fake clock does not move.
    auto empty = adapter()->sync();
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(nlohmann::ordered_json(*empty).dump(),
              R"({"connectorId":"youtube","startedAtUnix":2000000000,"completedAtUnix":2000000000,)"
              R"("success":true,"partial":false,"countsByType":{"recent_videos":0},"warnings":[],)"
              R"("safeErrorCode":null,"lastSuccessfulSyncUnix":2000000000,)"
              R"("suggestedNextRetryUnix":null,"rateLimit":null})");

    // Registering the same paths again replaces the earlier answers. The channel now names an
    // uploads playlist, so its two items are counted.
    serve_channel(R"(,"contentDetails":{"relatedPlaylists":{"uploads":"UU1"}})");
    auto two = adapter()->sync();
    ASSERT_TRUE(two);
    EXPECT_EQ(two->counts_by_type.at("recent_videos"), 2u);
    const auto connected = adapter()->try_restore();
    ASSERT_TRUE(connected);
    EXPECT_EQ(nlohmann::ordered_json(*connected).dump(),
              R"({"connected":true,"label":"My channel"})");

    server_.on("GET", "/youtube/v3/channels", CannedResponse{.body = R"({"items":[]})"});
    EXPECT_EQ(adapter()->sync().error().kind, ConnectorErrorKind::Internal);
    // try_restore asks Google and does not settle for local state: the 401 comes through even
    // though earlier syncs succeeded.
    server_.on("GET", "/youtube/v3/channels", CannedResponse{.status = 401});
    EXPECT_EQ(adapter()->try_restore().error(),
              (ConnectorError{ConnectorErrorKind::TokenExpired,
                              "YouTube access was denied. Please reconnect."}));

    // The second call has nothing left to delete and must succeed all the same.
    ASSERT_TRUE(adapter()->disconnect());
    ASSERT_TRUE(adapter()->disconnect());
    EXPECT_FALSE(fs::exists(dir_ / "youtube_cache.json"));
    // From here the backend refuses deletion. disconnect must report that, since a sign-in the
    // user believes is gone could still be stored.
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto failed = adapter()->disconnect();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ConnectorErrorKind::Internal);
    EXPECT_TRUE(failed.error().message.starts_with("secure storage delete failed: "));
}

TEST_F(YoutubeAdapterTest, ConnectWaitsForNoOtherSignIn) {
    // Takes the shared coordinator's slot under another connector's name. connect must then fail
    // at once, and the name given here appears in its message.
    auto facebook = coordinator_->try_begin("facebook");
    ASSERT_TRUE(facebook);
    EXPECT_EQ(adapter()->connect().error(),
              (ConnectorError{ConnectorErrorKind::Internal,
                              "a facebook authorization flow is already in progress; finish or "
                              "cancel it before starting another"}));
    EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace brindlecove::connectors::youtube::adapter

// The Spotify flows over an in-memory secret store and a loopback TLS stand-in for the Web API.
// The cloud is not reachable here (no session), so an expired set asks the user to reconnect.

#include "connectors/spotify/flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cloud/identity_map.hpp"
#include "connectors/framework/json_file.hpp"
#include "connectors/spotify/cache.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::spotify::flow {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using testing::CannedResponse;
using testing::RecordedRequest;
using types::SpotifyErrorKind;
using types::SpotifyTokenSet;

// Runs the flows end to end: a sync reads the stored token set, fetches the snapshot, saves it as
// the cache and pairs the account in the identity map. The tests seed the secret store and then
// check what remains in the store, the cache file and the map. Two of them let a disconnect
// overtake a running request, once through a held profile answer and once from inside the token
// endpoint's handler. Expiries are relative to the real time, as the flows are called without a
// clock.
constexpr const char* kService = "com.brindlecove.desktop.spotify";

class SpotifyFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = secrets_, .data_dir = dir_.path()});
        // Runs when the request arrives, so a test can stop a sync halfway by holding the profile
        // back. With hold_profile_ false it answers at once.
        server_.on("GET", "/v1/me", [this](const RecordedRequest&) {
            if (hold_profile_)
                profile_released_.get_future().wait();
            return CannedResponse{.body = R"({"id":"u1","display_name":"User"})"};
        });
        for (const char* path : {"/v1/me/player/recently-played", "/v1/me/top/tracks",
                                 "/v1/me/top/artists", "/v1/me/tracks", "/v1/me/playlists"})
            server_.on("GET", path, {.body = R"({"items":[]})"});
        server_.on("GET", "/v1/me/player/currently-playing", {.status = 204});
    }

    void store(std::int64_t expires_at) {
        secrets_->put(kService, "oauth_tokens",
                      json::to_text(SpotifyTokenSet{"tok", "r", expires_at, "s"}));
    }
    static std::int64_t now() { return now_unix(); }

    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    testing::TempDir dir_{"brindlecove-spotify-flow"};
    testing::FakeServer server_;
    bool hold_profile_ = false;
    // A promise hands out its future only once, so a test can hold a single profile request.
    std::promise<void> profile_released_;
};

TEST_F(SpotifyFlowTest, NothingStoredIsNotConnected) {
    const auto http = server_.client_factory();
    // The three entry points give the same error when no set is stored.
    EXPECT_EQ(sync_full_details(dir_.path(), http).error(), types::not_connected());
    EXPECT_EQ(fetch_full_details_with_valid_token(dir_.path(), http).error(),
              types::not_connected());
    EXPECT_EQ(force_refresh(http).error(), types::not_connected());
}

TEST_F(SpotifyFlowTest, ATokenIsUsedUntilItsExpiryAndTheRestoreAnswersTheCache) {
    const auto http = server_.client_factory();
    // Two seconds left is enough for the token to be used as it is. The gap also keeps it from
    // running out between this line and the sync.
    store(now() + 2);
    auto synced = sync_full_details(dir_.path(), http);
    ASSERT_TRUE(synced) << synced.error().message;
    // The saved cache has to equal the returned snapshot in full.
    EXPECT_EQ(cache::load(dir_.path()).value(), synced);
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "spotify"), "u1");

    // Taken after the sync, so any request made by the restore would show as a difference.
    const std::size_t requests = server_.request_count();
    auto restored = fetch_full_details_with_valid_token(dir_.path(), http);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, *synced);
    EXPECT_EQ(server_.request_count(), requests);

    // At its expiry the token is renewed; without a cloud session that asks for a reconnect
    // and keeps the set.
    store(now());
    auto expired = sync_full_details(dir_.path(), http);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().kind, SpotifyErrorKind::AuthorizationRequired);
    EXPECT_TRUE(secrets_->get(kService, "oauth_tokens").has_value());
}

TEST_F(SpotifyFlowTest, ADisconnectDuringASyncLeavesNothingBehind) {
    const auto http = server_.client_factory();
    store(now() + 3600);
    // Set before the sync starts, so that its first request is already held.
    hold_profile_ = true;
    auto running =
        std::async(std::launch::async, [&] { return sync_full_details(dir_.path(), http); });
    // Once the profile request has arrived, the sync has read its token and is under way. Without
    // this wait the disconnect could come first, and the sync would fail merely because nothing
    // was stored.
    while (server_.requests_to("/v1/me").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(disconnect(dir_.path()));
    // Released only after the disconnect is complete, so the sync finishes against a state that
    // has changed. Without it running.get() would wait forever.
    profile_released_.set_value();

    auto late = running.get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), types::not_connected());
    // The sync's requests succeeded, yet it must write neither the cache nor the pairing once its
    // sign-in is gone.
    EXPECT_FALSE(fs::exists(dir_.path() / "spotify_cache.json"));
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "spotify"), std::nullopt);
    EXPECT_FALSE(secrets_->get(kService, "oauth_tokens").has_value());
}

TEST_F(SpotifyFlowTest, ARefusalForgetsTheSetButKeepsTheCache) {
    const auto http = server_.client_factory();
    store(now() + 3600);
    ASSERT_TRUE(sync_full_details(dir_.path(), http));
    // Kept as raw text, so the comparison below notices any rewrite of the file, even one with
    // equal content but a new timestamp.
    const std::string cached =
        *connectors::framework::json_file::read_text(dir_.path() / "spotify_cache.json").value();
    // Playlists is the last section, so the refusal comes after six good answers, and still none
    // of them reach the cache.
    server_.on("GET", "/v1/me/playlists", {.status = 401});
    auto refused = sync_full_details(dir_.path(), http);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpotifyErrorKind::AuthorizationRequired);
    EXPECT_FALSE(secrets_->get(kService, "oauth_tokens").has_value());
    EXPECT_EQ(connectors::framework::json_file::read_text(dir_.path() / "spotify_cache.json"),
              cached);

    // Disconnecting twice is fine.
    EXPECT_TRUE(disconnect(dir_.path()));
    // By now there is neither a token set nor a cache file to remove, and that still counts as
    // success.
    EXPECT_TRUE(disconnect(dir_.path()));
    EXPECT_FALSE(fs::exists(dir_.path() / "spotify_cache.json"));
}

// Spotify refuses the refresh token while the user disconnects and signs in again: the renewal
// that started before the disconnect deletes nothing, and the new sign-in stays.
TEST_F(SpotifyFlowTest, ARefusedRenewalOvertakenByADisconnectDeletesNoNewSignIn) {
    // Sets the variables the local renewal needs and unsets them in its destructor, so they are
    // also removed when an ASSERT returns early.
    struct Settings {
        Settings() {
            ::setenv("SPOTIFY_CLIENT_ID", "client", 1);
            ::setenv("SPOTIFY_SCOPES", "user-read-email", 1);
            ::setenv("SPOTIFY_CLIENT_SECRET", "secret", 1);
        }
        ~Settings() {
            for (const char* name :
                 {"SPOTIFY_CLIENT_ID", "SPOTIFY_SCOPES", "SPOTIFY_CLIENT_SECRET"})
                ::unsetenv(name);
        }
    } settings;
    // Both tokens differ from those in store(), so the last check can tell which sign-in survived.
    const SpotifyTokenSet signed_in_again{"tok-2", "r-2", now() + 3600, "s"};
    store(1000);
    // The handler runs while force_refresh() waits for its answer, which places the disconnect and
    // the new sign-in exactly between the request and the refusal.
    server_.on("POST", "/api/token", [&](const RecordedRequest&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        secrets_->put(kService, "oauth_tokens", json::to_text(signed_in_again));
        return CannedResponse{.status = 400, .body = R"({"error":"invalid_grant"})"};
    });
    auto refused = force_refresh(server_.client_factory());
    ASSERT_FALSE(refused);
    // The refusal concerns a sign-in that is already gone, so the answer is "not connected" and
    // not a request to reconnect.
    EXPECT_EQ(refused.error(), types::not_connected());
    EXPECT_EQ(server_.requests_to("/api/token").size(), 1u);
    const auto left = secrets_->get(kService, "oauth_tokens");
    ASSERT_TRUE(left);
    EXPECT_EQ(json::from_text<SpotifyTokenSet>(*left), signed_in_again);
}

}  // namespace
}  // namespace brindlecove::connectors::spotify::flow

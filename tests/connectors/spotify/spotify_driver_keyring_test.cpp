// The Spotify connector end to end through the headless driver: the real keyring of the private
// session, and one loopback TLS server standing in for Brindlecove Cloud (broker and token
// refresh), api.spotify.com and accounts.spotify.com under their real names. Each command runs
// in a driver run of its own, so that a later one sees what an earlier one left behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/identity_map.hpp"
#include "support/base64.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::RecordedRequest;
using nlohmann::json;
using nlohmann::ordered_json;

using driver::now_unix;

// The one keyring entry these tests touch directly: the fixture passes it to its base class,
// store_tokens plants a set in it before a driver run, and stored_tokens reads it back afterwards.
const brindlecove::platform::SecretEntry kTokens = driver::token_entry("spotify");

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kCloudSession = "cloud-session-sp-2c7";
// Also the starting value of accepted_, so a test that signs in through the broker, or stores this
// token itself, gets Web API answers without more setup.
constexpr const char* kBrokeredAccess = "BQ-brokered-access-4e1";
constexpr const char* kBrokeredRefresh = "AQ-brokered-refresh-88a";
// stale_set writes this value and kStoredRefresh out again inside its JSON text. The constants and
// that text must change together, or the leak scan in TearDown would search for tokens that no run
// uses.
constexpr const char* kStaleAccess = "BQ-stale-access-0d3";
constexpr const char* kStoredRefresh = "AQ-stored-refresh-b19";
// The cloud renewal test makes this the accepted token, so its sync succeeds only if the renewed
// token is the one sent to the Web API.
constexpr const char* kCloudAccess = "BQ-cloud-renewed-6f2";
constexpr const char* kLocalAccess = "BQ-locally-renewed-a70";
constexpr const char* kClientSecret = "spotify-client-secret-93c";

// Keyed by path without the query. The bodies have gaps whose filling snapshot() shows: the
// playing track has no album and becomes "Unknown Album", track t2 lists no artists and gets an
// empty array, the playlist owner's null name becomes "Unknown", and of the two profile images the
// first is taken.
const std::map<std::string, std::string> kWebApi = {
    {"/v1/me",
     R"({"id":"u1","display_name":"Brindle Listener","email":"l@example.com",)"
     R"("images":[{"url":"https://i.scdn.co/a.jpg"},{"url":"https://i.scdn.co/b.jpg"}],)"
     R"("product":"premium","followers":{"total":12},"external_urls":{"spotify":"https://open.spotify.com/user/u1"}})"},
    {"/v1/me/player/currently-playing",
     R"({"is_playing":true,"progress_ms":1500,"currently_playing_type":"track",)"
     R"("item":{"id":"t1","name":"Song","artists":[{"name":"A"},{"name":"B"}],"duration_ms":200000}})"},
    {"/v1/me/player/recently-played",
     R"({"items":[{"track":{"id":"t2","name":"Old","album":{"name":"LP","images":[]},"duration_ms":1},)"
     R"("played_at":"2024-05-01T10:00:00.123Z"}],"next":null})"},
    {"/v1/me/top/tracks", R"({"items":[]})"},
    {"/v1/me/top/artists",
     R"({"items":[{"id":"a1","name":"Artist","genres":["pop"],"images":[{"url":"https://i.scdn.co/ar.jpg"}],"popularity":3}]})"},
    {"/v1/me/tracks", R"({"items":[]})"},
    {"/v1/me/playlists",
     R"({"items":[{"id":"p1","name":"Mix","tracks":{"total":9},"owner":{"display_name":null}}]})"},
};

// The snapshot for those answers at `cached_at`, with `warnings` and the profile of `profile`.
std::string snapshot(std::int64_t cached_at, const std::string& warnings = "[]") {
    // Compared as text with dumps of ordered_json, so key order and the explicit nulls count as
    // much as the values. `warnings` is spliced in unquoted and must itself be the text of a JSON
    // array.
    return R"({"userId":"u1","displayName":"Brindle Listener","email":"l@example.com",)"
           R"("avatarUrl":"https://i.scdn.co/a.jpg","product":"premium","followersCount":12,)"
           R"("externalUrl":"https://open.spotify.com/user/u1","currentlyPlaying":)"
           R"({"isPlaying":true,"track":{"trackId":"t1","name":"Song","artistNames":["A","B"],)"
           R"("albumName":"Unknown Album","albumImageUrl":null,"durationMs":200000,"externalUrl":null},)"
           R"("progressMs":1500},"recentlyPlayed":[{"track":{"trackId":"t2","name":"Old",)"
           R"("artistNames":[],"albumName":"LP","albumImageUrl":null,"durationMs":1,"externalUrl":null},)"
           R"("playedAt":"2024-05-01T10:00:00.123Z"}],"topTracks":[],"topArtists":[{"artistId":"a1",)"
           R"("name":"Artist","imageUrl":"https://i.scdn.co/ar.jpg","genres":["pop"],"externalUrl":null}],)"
           R"("savedTracks":[],"playlists":[{"playlistId":"p1","name":"Mix","imageUrl":null,)"
           R"("tracksTotal":9,"ownerName":"Unknown","externalUrl":null}],"warnings":)" +
           warnings + R"(,"cachedAtUnix":)" + std::to_string(cached_at) + "}";
}

// The seven requests of one sync in the order they are sent. Tests compare the whole vector, so a
// retried, skipped or reordered section fails them just as a changed query parameter does.
const std::vector<std::string> kTargets = {
    "/v1/me",
    "/v1/me/player/currently-playing",
    "/v1/me/player/recently-played?limit=20",
    "/v1/me/top/tracks?limit=20&time_range=medium_term",
    "/v1/me/top/artists?limit=20&time_range=medium_term",
    "/v1/me/tracks?limit=20",
    "/v1/me/playlists?limit=20",
};

// A test first sets answers_, accepted_, scopes_ or secret_ and plants tokens or a cache, then
// calls run_one and looks at the answer, the keyring, the data directory and the server's request
// log. The keyring, server and data directory come from the base class and outlast the single
// runs, which is how one run sees the state left by another.
class SpotifyDriverTest : public driver::KeyringDriverTest {
  protected:
    SpotifyDriverTest() : KeyringDriverTest("brindlecove-spotify-e2e", {kTokens}) {}

    // Registers the Web API handlers, then stores a cloud session through the driver's own
    // command. One driver run has therefore already happened when a test body starts, and its
    // answer is the first entry of seen_.
    void SetUp() override {
        KeyringDriverTest::SetUp();
        for (const auto& [path, body] : kWebApi) {
            // The handler copies path and body but reaches answers_ and accepted_ through `this`,
            // so it reads them at each request. That is why a test can still change both after
            // SetUp has registered the handlers.
            server_.on("GET", path, [this, path = path, body = body](const RecordedRequest& r) {
                // A planted answer wins before the token is looked at, so a forced 500 or 403 is
                // sent whatever token the request carries.
                auto special = answers_.find(path);
                if (special != answers_.end())
                    return special->second;
                // Other tokens get 401. A sync that still sent the stale token after a renewal
                // would end here instead of receiving a body.
                if (r.header("Authorization") != "Bearer " + accepted_)
                    return CannedResponse{.status = 401};
                return CannedResponse{.body = body};
            });
        }
        // The stored value is a JSON document carried as a string, hence the inner dump().
        const auto saved =
            run_one("secure_local_store_save", {{"namespace", "cloud_auth_session"},
                                                {"value", json{{"token", kCloudSession}}.dump()}});
        ASSERT_EQ(saved["ok"], true) << saved;
    }
    // Runs the leak scan after each test over the data directory and over the answers collected in
    // seen_. A new secret constant has to be added to this list, or a leak of it goes unnoticed.
    void TearDown() override {
        KeyringDriverTest::TearDown();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kCloudSession, kBrokeredAccess, kBrokeredRefresh, kStaleAccess,
                         kStoredRefresh, kCloudAccess, kLocalAccess, kClientSecret},
             .texts = seen_});
    }

    // One command in a driver run of its own; its answer, and every other line in `lines_`.
    ordered_json run_one(const std::string& command, json args = json::object()) {
        json line = driver::call(command, std::move(args));
        // Each run gets a single request, so the fixed id cannot clash. It comes back in the
        // answer, which is why a whole answer can be compared as {"id":0,"ok":true,"value":null}.
        line["id"] = 0;
        std::map<std::string, std::string> set = {{"SPOTIFY_CLIENT_ID", "spotify-client"},
                                                  {"BRINDLECOVE_LOG", "trace"}};
        // Leaving the scopes out makes the connector count as not configured, which the health
        // test uses.
        if (scopes_)
            set.emplace("SPOTIFY_SCOPES", "user-read-email user-top-read");
        if (secret_)
            set.emplace("SPOTIFY_CLIENT_SECRET", kClientSecret);
        const auto output = driver::run(
            flags(), line.dump() + "\n",
            driver::environment(
                {"SPOTIFY", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"}, set));
        // EXPECT and not ASSERT, because the fatal form returns void and cannot be used in a
        // function with a result. After an unclean exit the lines are still read.
        EXPECT_TRUE(driver::exited_cleanly(output.status));
        ordered_json answer;
        lines_ = output.lines;
        for (const auto& text : output.lines) {
            // Parsing without exceptions turns a line that is not JSON into a discarded value,
            // which is_object() rejects. Event lines are objects but carry no id, so they are
            // passed over as well. If no line has an id, the answer stays null.
            auto object = ordered_json::parse(text, nullptr, false);
            if (object.is_object() && object.contains("id"))
                answer = object;
        }
        seen_.push_back(answer.dump());
        return answer;
    }
    bool printed(const std::string& text) const {
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The Web API targets asked since request number `from`.
    std::vector<std::string> web_api_targets(std::size_t from = 0) const {
        std::vector<std::string> targets;
        const auto all = server_.requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            // Broker and cloud paths begin with "/api/v1/" and so do not match this prefix; only
            // Web API requests remain.
            if (all[i].path.starts_with("/v1/")) {
                targets.push_back(all[i].target);
                // Reading the targets also checks their tokens. accepted_ must therefore still
                // hold the value it had when those requests were made.
                EXPECT_EQ(all[i].header("Authorization"), "Bearer " + accepted_);
            }
        }
        return targets;
    }

    // Answers both broker steps. The id req-1 from the first answer is part of the claim's path,
    // so a claim made under another id would not reach the second handler. `expires_at` is handed
    // over in Unix seconds and is expected in the keyring unchanged, without the 60 seconds that
    // the renewals take off.
    void serve_broker(std::int64_t expires_at) {
        server_.on("POST", "/api/v1/oauth-broker/requests",
                   CannedResponse{.body = R"({"requestId":"req-1","authorizeUrl":)"
                                          R"("https://api.brindlecove.com/authorize/req-1",)"
                                          R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
        // The granted scope is narrower than the two in SPOTIFY_SCOPES, so the stored set shows
        // that the scope of the answer is kept and not the configured one.
        server_.on("POST", "/api/v1/oauth-broker/requests/req-1/claim",
                   CannedResponse{.body = json{{"provider", "spotify"},
                                               {"tokenSet",
                                                {{"accessToken", kBrokeredAccess},
                                                 {"refreshToken", kBrokeredRefresh},
                                                 {"expiresAtUnix", expires_at},
                                                 {"scope", "user-read-email"}}}}
                                              .dump()});
    }
    // Lays out the path to a cloud renewal: the workspace list gives ws-1, its identities give the
    // Spotify account u1, and the refresh request names that account. The caller chooses only the
    // last answer. A second call replaces it, which the renewal test relies on to turn a success
    // into a 409.
    void serve_cloud(CannedResponse refresh) {
        server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   CannedResponse{.body = R"([{"provider":"spotify","providerAccountId":"u1"}])"});
        // The stored set's account, as its first read paired it.
        pair_with("spotify", "u1");
        server_.on("POST", "/api/v1/platform-identities/refresh-tokens", std::move(refresh));
    }

    // The fatal assertion leaves only this helper. After a failed store the calling test runs on,
    // already marked as failed.
    void store_tokens(const std::string& text) { ASSERT_TRUE(keyring_.store(kTokens, text)); }
    // The lookup result has two layers: the outer one tells whether the keyring could be read, the
    // inner one whether the entry exists. An unreadable keyring also returns nullopt but records a
    // failure first, so it cannot pass for a forgotten set.
    std::optional<std::string> stored_tokens() {
        auto stored = keyring_.lookup(kTokens);
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }
    // The default expiry of 1000 is a Unix time in 1970 and so long past. The key order is that of
    // the stored form, because a test compares the keyring with this text to show that a set was
    // left alone.
    std::string stale_set(std::int64_t expires_at = 1000) const {
        return R"({"access_token":"BQ-stale-access-0d3","refresh_token":"AQ-stored-refresh-b19",)"
               R"("expires_at":)" +
               std::to_string(expires_at) + R"(,"scope":"stored scope"})";
    }
    // The cache of an earlier sync, whose profile bore `name`.
    void write_cache(std::int64_t cached_at, const std::string& name = "Brindle Listener") {
        // Starts from the snapshot text and swaps only the display name. If snapshot() stopped
        // containing exactly this name, find would return npos and replace would throw
        // out_of_range.
        std::string details = snapshot(cached_at);
        const std::string live = R"("displayName":"Brindle Listener")";
        details.replace(details.find(live), live.size(), R"("displayName":")" + name + "\"");
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before a driver run reads it.
        std::ofstream(data() / "spotify_cache.json") << R"({"details":)" + details + "}";
    }

    std::map<std::string, CannedResponse> answers_;  // set before the driver runs
    // The single access token that the Web API handlers accept and that web_api_targets expects in
    // each request.
    std::string accepted_ = kBrokeredAccess;
    bool scopes_ = true;
    // Adds the client secret to the environment, with which the driver can renew at Spotify itself
    // when the cloud is unavailable.
    bool secret_ = false;
    // The answers of all runs of a test, kept for the leak scan in TearDown.
    std::vector<std::string> seen_;
    std::vector<std::string> lines_;
};

// Follows one sign-in through the three things it leaves behind, which are the token set, the
// cache file and the account pairing, then reads the cache back and finally disconnects.
TEST_F(SpotifyDriverTest, SignInStoresTheBrokeredSetAndCachesTheSnapshot) {
    const std::int64_t expires_at = now_unix() + 3600;
    serve_broker(expires_at);
    // Taken before the run and matched with a second reading after it, so cachedAtUnix is bounded
    // on both sides without a fixed clock.
    const std::int64_t before = now_unix();
    const auto login = run_one("spotify_login");
    ASSERT_EQ(login["ok"], true) << login;
    const std::int64_t cached_at = login["value"]["cachedAtUnix"].get<std::int64_t>();
    EXPECT_GE(cached_at, before);
    EXPECT_LE(cached_at, now_unix());
    EXPECT_EQ(login["value"].dump(), snapshot(cached_at));
    // The browser was handed a one-time address of the driver's, never the cloud's address.
    EXPECT_FALSE(printed("https://api.brindlecove.com/authorize/req-1"));
    EXPECT_TRUE(printed(R"({"openUrl":"http://127.0.0.1:)"));

    EXPECT_EQ(stored_tokens(), R"({"access_token":"BQ-brokered-access-4e1","refresh_token":)"
                               R"("AQ-brokered-refresh-88a","expires_at":)" +
                                   std::to_string(expires_at) + R"(,"scope":"user-read-email"})");
    EXPECT_EQ(web_api_targets(), kTargets);
    // The file is the login answer wrapped in a "details" key, byte for byte: compact, in the same
    // key order and with nothing after the closing brace.
    EXPECT_EQ(driver::read_file(data() / "spotify_cache.json"),
              R"({"details":)" + login["value"].dump() + "}");
    // u1 is the id in the /v1/me answer. Sign-in records the pairing itself, whereas tests that
    // plant a token set need pair_with for it.
    EXPECT_EQ(brindlecove::cloud::identity_map::lookup(data(), "spotify"), "u1");

    // An unchanged request count over the second run shows that the cached snapshot comes from
    // disk alone.
    const std::size_t requests = server_.request_count();
    const auto cached = run_one("spotify_cached_snapshot");
    EXPECT_EQ(cached["value"].dump(), snapshot(cached_at));
    EXPECT_EQ(server_.request_count(), requests);

    // Disconnect forgets all three, and a second time still succeeds.
    for (int round = 0; round < 2; ++round) {
        const auto disconnected = run_one("spotify_disconnect");
        EXPECT_EQ(disconnected["ok"], true) << disconnected;
        EXPECT_TRUE(disconnected["value"].is_null());
        EXPECT_EQ(stored_tokens(), std::nullopt);
        EXPECT_FALSE(fs::exists(data() / "spotify_cache.json"));
        EXPECT_EQ(brindlecove::cloud::identity_map::lookup(data(), "spotify"), std::nullopt);
    }
}

// Two of the seven sections fail, and the sync still succeeds as a partial one. Each failed
// section takes its value from the earlier cache and leaves a warning.
TEST_F(SpotifyDriverTest, FailedSectionsFallBackToTheCacheAndMakeThePartialSync) {
    // The token is the accepted one and has an hour left, so the sync needs no renewal and the
    // missing refresh token does no harm.
    store_tokens(R"({"access_token":"BQ-brokered-access-4e1","refresh_token":null,)"
                 R"("expires_at":)" +
                 std::to_string(now_unix() + 3600) + R"(,"scope":"s"})");
    // The cached name differs from the one in kWebApi, so the display name read later can only
    // have come from this cache.
    write_cache(1000, "Cached Listener");
    answers_["/v1/me"] = CannedResponse{.status = 500};
    answers_["/v1/me/top/artists"] =
        CannedResponse{.status = 429, .headers = {{"Retry-After", "30"}}};

    const auto sync = run_one("connector_sync", {{"connectorId", "spotify"}});
    ASSERT_EQ(sync["ok"], true) << sync;
    const auto& result = sync["value"];
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["partial"], true);
    // The warnings follow the order of the requests, profile before top_artists. The 30 of the
    // Retry-After header appears in the text of the second.
    EXPECT_EQ(result["warnings"].dump(),
              R"(["profile: Spotify Web API request to GET /v1/me failed with status 500 )"
              R"(Internal Server Error","top_artists: Rate limited by the provider. Retry after )"
              R"(30 seconds."])");
    // top_artists counts 1 although its request got a 429: the artist carried over from the cache
    // is counted. The profile and the current track have no entry here.
    EXPECT_EQ(result["countsByType"].dump(),
              R"({"playlists":1,"recently_played":1,"saved_tracks":0,"top_artists":1,)"
              R"("top_tracks":0})");
    // All seven targets appear once each, so neither a failed section nor a rate limit stops the
    // later requests or causes a retry.
    EXPECT_EQ(web_api_targets(), kTargets);

    // The cache holds the previous profile and top artists, and the two warnings in order.
    const auto cached = run_one("spotify_cached_snapshot");
    const auto& details = cached["value"];
    EXPECT_EQ(details["displayName"], "Cached Listener");
    EXPECT_EQ(details["topArtists"][0]["artistId"], "a1");
    // Here each warning is an object with section and message; the connector_sync result above
    // joins the two as "profile: ...".
    EXPECT_EQ(details["warnings"].dump(),
              R"([{"section":"profile","message":"Spotify Web API request to GET /v1/me failed )"
              R"(with status 500 Internal Server Error"},{"section":"top_artists","message":)"
              R"("Rate limited by the provider. Retry after 30 seconds."}])");
}

// A 401 or 403 is not treated like the failed sections of the partial sync: it fails the whole
// command. What happens to the token set depends on whether a sync or a sign-in met the refusal.
TEST_F(SpotifyDriverTest, ARefusedTokenIsForgottenButNotRightAfterSignIn) {
    // Playlists are the last section asked for, so the six before them have already been answered
    // when the refusal arrives, and still none of it may reach the cache.
    answers_["/v1/me/playlists"] = CannedResponse{.status = 403};
    store_tokens(R"({"access_token":"BQ-brokered-access-4e1","expires_at":)" +
                 std::to_string(now_unix() + 3600) + R"(,"scope":"s"})");
    write_cache(1000);
    const std::string cache_before = driver::read_file(data() / "spotify_cache.json");

    const auto refused = run_one("spotify_sync");
    EXPECT_EQ(refused["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Spotify access was denied. Please )"
              R"(reconnect."})");
    EXPECT_EQ(stored_tokens(), std::nullopt);
    EXPECT_EQ(driver::read_file(data() / "spotify_cache.json"), cache_before);
    // With the set gone, the next sync reports NotConnected and no longer AuthorizationRequired.
    EXPECT_EQ(run_one("spotify_sync")["error"]["kind"], "NotConnected");

    // The same refusal during sign-in keeps the fresh set.
    answers_["/v1/me/playlists"] = CannedResponse{.status = 401};
    serve_broker(now_unix() + 3600);
    const auto login = run_one("spotify_login");
    EXPECT_EQ(login["error"]["kind"], "AuthorizationRequired") << login;
    ASSERT_TRUE(stored_tokens().has_value());
    EXPECT_EQ(json::parse(*stored_tokens())["access_token"], kBrokeredAccess);
}

// The cloud is asked first and Spotify's own token endpoint not at all. That holds for a
// successful renewal and for a 409, even when the client secret would allow a local one.
TEST_F(SpotifyDriverTest, AnExpiredSetRenewsThroughTheCloudFirst) {
    // The extra pair of braces makes `tokens` an array holding one object rather than the object
    // itself.
    serve_cloud(CannedResponse{.body = json{{"tokens",
                                             {{{"tokenKind", "access"},
                                               {"token", kCloudAccess},
                                               {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                           .dump()});
    store_tokens(stale_set());
    accepted_ = kCloudAccess;
    const auto synced = run_one("spotify_sync");
    ASSERT_EQ(synced["ok"], true) << synced;
    // 2099-01-01T00:00:00Z is 4070908800, and the stored expiry is 60 seconds earlier. The cloud
    // sent only an access token, so the refresh token and the scope are carried over from the old
    // set.
    EXPECT_EQ(stored_tokens(), R"({"access_token":"BQ-cloud-renewed-6f2","refresh_token":)"
                               R"("AQ-stored-refresh-b19","expires_at":4070908740,)"
                               R"("scope":"stored scope"})");
    const auto asked = server_.requests_to("/api/v1/platform-identities/refresh-tokens");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body, R"({"provider":"spotify","providerAccountId":"u1"})");
    EXPECT_TRUE(server_.requests_to("/api/token").empty());
    EXPECT_FALSE(printed("connector-local-token-refresh"));

    // The cloud refuses the sign-in (409): a reconnect, and the set stays, also with the
    // client secret.
    secret_ = true;
    // Stored anew because the first half has replaced the expired set with a renewed one.
    store_tokens(stale_set());
    serve_cloud(CannedResponse{.status = 409});
    const auto rejected = run_one("spotify_refresh_token");
    EXPECT_EQ(rejected["error"]["kind"], "AuthorizationRequired");
    EXPECT_EQ(stored_tokens(), stale_set());
    EXPECT_TRUE(server_.requests_to("/api/token").empty());
}

// A 503 from the cloud opens the way to a local renewal, unlike the 409 in the previous test.
TEST_F(SpotifyDriverTest, WithTheClientSecretAnUnavailableCloudFallsBackToSpotify) {
    secret_ = true;
    server_.on("GET", "/api/v1/workspaces", CannedResponse{.status = 503});
    // The answer has neither refresh token nor scope. The old refresh token is kept, while the
    // scope comes from the configured SPOTIFY_SCOPES and not from the stored "stored scope".
    server_.on(
        "POST", "/api/token",
        CannedResponse{.body = json{{"access_token", kLocalAccess}, {"expires_in", 3600}}.dump()});
    store_tokens(stale_set());
    const std::int64_t before = now_unix();
    const auto refreshed = run_one("spotify_refresh_token");
    EXPECT_EQ(refreshed.dump(), R"({"id":0,"ok":true,"value":null})");
    const auto token = server_.requests_to("/api/token");
    ASSERT_EQ(token.size(), 1u);
    // The client id is absent from the form body because it travels with the secret in the Basic
    // header.
    EXPECT_EQ(token[0].body, "grant_type=refresh_token&refresh_token=AQ-stored-refresh-b19");
    EXPECT_EQ(token[0].header("Authorization"),
              "Basic " + brindlecove::support::base64::encode(std::string("spotify-client:") +
                                                              kClientSecret));
    const auto stored = json::parse(stored_tokens().value_or("{}"));
    EXPECT_EQ(stored["access_token"], kLocalAccess);
    EXPECT_EQ(stored["refresh_token"], kStoredRefresh);
    EXPECT_EQ(stored["scope"], "user-read-email user-top-read");
    // 3600 seconds of life less the same 60 give 3540, counted from some moment between `before`
    // and now.
    EXPECT_GE(stored["expires_at"].get<std::int64_t>(), before + 3540);
    EXPECT_LE(stored["expires_at"].get<std::int64_t>(), now_unix() + 3540);
    EXPECT_TRUE(printed(R"({"event":"connector-local-token-refresh","payload":"spotify"})"));

    // Spotify refuses the refresh token: the set is forgotten.
    store_tokens(stale_set());
    // Replaces the successful handler above. With invalid_grant Spotify declares the refresh token
    // dead, so the set is deleted, whereas the cloud's 409 left it in place.
    server_.on("POST", "/api/token",
               CannedResponse{.status = 400, .body = R"({"error":"invalid_grant"})"});
    const auto revoked = run_one("spotify_refresh_token");
    EXPECT_EQ(revoked["error"].dump(),
              R"({"kind":"AuthorizationRequired","message":"Your Spotify authorization has )"
              R"(expired or was revoked. Please reconnect."})");
    EXPECT_EQ(stored_tokens(), std::nullopt);
}

TEST_F(SpotifyDriverTest, HealthReadsOnlyLocalState) {
    // The return type deduces to a value, so the member is copied out before the temporary answer
    // it belongs to is destroyed.
    const auto health = [this] {
        return run_one("connector_health", {{"connectorId", "spotify"}})["value"];
    };
    // 300 seconds ahead counts as expiring soon and 3600, used further down, as valid. Time
    // passing before the read only shortens the rest, so a slow run cannot turn this case into the
    // valid one.
    store_tokens(stale_set(now_unix() + 300));
    // 86,400 seconds are 24 hours and already stale; the 82,800 used below are 23 hours and still
    // fresh.
    write_cache(now_unix() - 86'400);
    auto h = health();
    EXPECT_EQ(h["tokenExpiryState"], "expiring_soon");
    EXPECT_EQ(h["connectionState"], "connected");
    EXPECT_EQ(h["cacheState"], "stale");

    // Well clear of both windows, however long the test takes between the writes and the read.
    store_tokens(stale_set(now_unix() + 3600));
    write_cache(now_unix() - 82'800);
    h = health();
    EXPECT_EQ(h["tokenExpiryState"], "valid");
    EXPECT_EQ(h["cacheState"], "fresh");
    EXPECT_EQ(h["configPresent"], true);

    // The keyring still holds the set stored above. Without configuration, health reports no_token
    // all the same.
    scopes_ = false;
    h = health();
    EXPECT_EQ(h["connectionState"], "not_configured");
    EXPECT_EQ(h["tokenExpiryState"], "no_token");
    EXPECT_EQ(h["configPresent"], false);
    // The log covers the whole test, so the run in SetUp that saved the cloud session sent nothing
    // either.
    EXPECT_EQ(server_.requests().size(), 0u);
}

}  // namespace

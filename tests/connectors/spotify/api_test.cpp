// The Web API snapshot against a loopback TLS stand-in for api.spotify.com.

#include "connectors/spotify/api.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_server.hpp"

namespace brindlecove::connectors::spotify::api {
namespace {

using testing::CannedResponse;
using types::SpotifyAccountDetails;
using types::SpotifyErrorKind;
using types::SpotifySyncWarning;

// Fetches the account snapshot from a local server whose default answers let a sync succeed, so a
// test replaces only the answers it is about. The profile is asked first and the other six
// sections follow in a fixed order. A section that fails turns into a warning and falls back on
// the previous snapshot, while a refusal stops the sync. The tests watch this through the returned
// details, the warnings and the number of requests that arrived.
constexpr const char* kTrackItem = R"({"id":"t1","name":"Song","duration_ms":1,"album":null})";

class SpotifyApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The null display_name makes the snapshot use the id as the name, which the first test
        // checks.
        server.on("GET", "/v1/me", {.body = R"({"id":"u1","display_name":null})"});
        server.on("GET", "/v1/me/player/currently-playing", {.status = 204});
        // Registered without a query, although the requests carry one such as ?limit=20; the
        // server matches on the path alone.
        for (const char* path : {"/v1/me/player/recently-played", "/v1/me/top/tracks",
                                 "/v1/me/top/artists", "/v1/me/tracks", "/v1/me/playlists"})
            server.on("GET", path, {.body = R"({"items":[]})"});
    }

    // Without an argument there is no previous snapshot, so a failing profile has nothing to fall
    // back on.
    Result<SpotifyAccountDetails> sync(const std::optional<SpotifyAccountDetails>& previous = {}) {
        return fetch_account_details("tok", previous, server.client_factory());
    }

    testing::FakeServer server;
};

TEST_F(SpotifyApiTest, AsksTheSevenSectionsInOrderWithOnlyTheBearerToken) {
    auto details = sync();
    ASSERT_TRUE(details) << details.error().message;
    EXPECT_EQ(details->user_id, "u1");
    EXPECT_EQ(details->display_name, "u1");
    EXPECT_EQ(details->currently_playing, std::nullopt);
    EXPECT_TRUE(details->warnings.empty());
    // The fetch leaves the timestamp at 0; setting it is not its job.
    EXPECT_EQ(details->cached_at_unix, 0);
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) {
        targets.push_back(r.target);
        EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    }
    // Comparing the full list pins the order, the count and the query strings at once.
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/v1/me", "/v1/me/player/currently-playing",
                                        "/v1/me/player/recently-played?limit=20",
                                        "/v1/me/top/tracks?limit=20&time_range=medium_term",
                                        "/v1/me/top/artists?limit=20&time_range=medium_term",
                                        "/v1/me/tracks?limit=20", "/v1/me/playlists?limit=20"}));
}

TEST_F(SpotifyApiTest, FailedSectionsKeepThePreviousValuesWithOneWarningEach) {
    SpotifyAccountDetails previous;
    previous.user_id = "old";
    previous.display_name = "Old Name";
    previous.top_artists = {{"a", "Artist", std::nullopt, {}, std::nullopt}};
    previous.currently_playing = types::SpotifyCurrentlyPlaying{true, std::nullopt, 1};
    // An old warning that must not be carried over: saved_tracks succeeds this time, so it is
    // absent from the expected list below.
    previous.warnings = {{"saved_tracks", "from before"}};

    server.on("GET", "/v1/me", {.status = 500});
    // The blanks, the plus sign and the leading zero are accepted, and the wait is read as 30
    // seconds.
    server.on("GET", "/v1/me/top/artists", {.status = 429, .headers = {{"Retry-After", " +030 "}}});
    // The track has no id. The parser notices this at the item's closing brace, which is character
    // 38 of the body, hence the column in the warning.
    server.on("GET", "/v1/me/top/tracks", {.body = R"({"items":[{"name":"x","duration_ms":1}]})"});
    auto details = sync(previous);
    ASSERT_TRUE(details) << details.error().message;
    EXPECT_EQ(details->user_id, "old");
    EXPECT_EQ(details->display_name, "Old Name");
    EXPECT_EQ(details->top_artists, previous.top_artists);
    // 204 means nothing is playing, whatever the previous snapshot held.
    EXPECT_EQ(details->currently_playing, std::nullopt);
    // Flattened into pairs so that one comparison covers sections, texts and order. The warnings
    // follow the order of the requests, so top_tracks comes before top_artists.
    std::vector<std::pair<std::string, std::string>> warnings;
    for (const SpotifySyncWarning& w : details->warnings)
        warnings.emplace_back(w.section, w.message);
    EXPECT_EQ(warnings,
              (std::vector<std::pair<std::string, std::string>>{
                  {"profile",
                   "Spotify Web API request to GET /v1/me failed with status 500 Internal Server "
                   "Error"},
                  {"top_tracks",
                   "failed to parse the Spotify Web API response for GET /v1/me/top/tracks (HTTP "
                   "200 OK, expected TopTracksResponse): Data error at line 1, column 38"},
                  {"top_artists", "Rate limited by the provider. Retry after 30 seconds."}}));
    // Three failures still lead to seven requests: a failed section neither stops the later ones
    // nor is asked again.
    EXPECT_EQ(server.request_count(), 7u);

    // Without a previous snapshot the profile's failure ends the sync.
    auto failed = sync();
    // The profile still answers 500, so the same failure that was a warning above is now the
    // result.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, SpotifyErrorKind::Network);
}

TEST_F(SpotifyApiTest, ARefusalEndsTheSyncAtOnce) {
    server.on("GET", "/v1/me/tracks", {.status = 403});
    auto details = sync();
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().kind, SpotifyErrorKind::AuthorizationRequired);
    EXPECT_EQ(details.error().message, "Spotify access was denied. Please reconnect.");
    // Saved tracks is the sixth request, so the playlists are not asked after the 403.
    EXPECT_EQ(server.request_count(), 6u);
}

TEST_F(SpotifyApiTest, ParseFailuresNameTheirCategoryAndPosition) {
    // Columns count from 1 and mark where reading stopped. In the second body the object takes ten
    // characters and the blank one, so the stray x is column 12. In the third the repeated key
    // ends at column 14, and a repeated key is an error at this level. An empty body has column 0.
    const std::pair<CannedResponse, std::string> cases[] = {
        {{.body = ""}, "Eof error at line 1, column 0"},
        {{.body = R"({"id":"u"} x)"}, "Syntax error at line 1, column 12"},
        {{.body = R"({"id":"u","id":"v"})"}, "Data error at line 1, column 14"},
    };
    for (const auto& [answer, tail] : cases) {
        server.on("GET", "/v1/me", answer);
        // Called without a previous snapshot, so the parse failure comes back as the error and not
        // as a warning.
        auto failed = sync();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message,
                  "failed to parse the Spotify Web API response for GET /v1/me (HTTP 200 OK, "
                  "expected ProfileResponse): " +
                      tail);
    }
}

TEST_F(SpotifyApiTest, TheCurrentlyPlayingItemIsATrackOnlyWhenItReadsAsOne) {
    const std::string track = kTrackItem;
    // A blank body counts as nothing playing, just like a 204. An item that is null or lacks
    // required fields leaves the track empty but keeps the rest of the answer, and a missing
    // is_playing reads as false. A track without an album gets "Unknown Album".
    const std::pair<std::string, std::optional<types::SpotifyCurrentlyPlaying>> cases[] = {
        {" \n\t", std::nullopt},
        {R"({"is_playing":true,"currently_playing_type":"episode","item":null})",
         types::SpotifyCurrentlyPlaying{true, std::nullopt, std::nullopt}},
        {R"({"progress_ms":3,"currently_playing_type":"track","item":{"id":"t"}})",
         types::SpotifyCurrentlyPlaying{false, std::nullopt, 3}},
        // Inside the item a repeated key counts with its last value.
        {R"({"is_playing":true,"item":{"id":"t1","name":"First","name":"Song","duration_ms":1}})",
         types::SpotifyCurrentlyPlaying{
             true, types::SpotifyTrackSummary{"t1", "Song", {}, "Unknown Album", {}, 1, {}},
             std::nullopt}},
    };
    for (const auto& [body, expected] : cases) {
        server.on("GET", "/v1/me/player/currently-playing", {.body = body});
        auto playing = fetch_currently_playing("tok", server.client_factory());
        ASSERT_TRUE(playing) << body << ": " << playing.error().message;
        EXPECT_EQ(*playing, expected) << body;
    }
    // A null is_playing is not the same as a missing one: missing gives false, as in the third
    // case above, but null is a data error.
    server.on("GET", "/v1/me/player/currently-playing", {.body = R"({"is_playing":null})"});
    auto failed = fetch_currently_playing("tok", server.client_factory());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.find("expected CurrentlyPlayingResponse): Data error") !=
                std::string::npos)
        << failed.error().message;
}

}  // namespace
}  // namespace brindlecove::connectors::spotify::api

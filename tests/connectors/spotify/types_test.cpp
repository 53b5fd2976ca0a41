// The snapshot's one JSON form, its lenient reading and the conversions from Web API objects.

#include "connectors/spotify/types.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"

namespace brindlecove::connectors::spotify::types {
namespace {

namespace json = support::json;

// Holds every key of a track, with nulls written out, because the text is compared with what the
// writer produces.
constexpr const char* kTrack =
    R"({"trackId":"t1","name":"Song","artistNames":["A","B"],"albumName":"Album",)"
    R"("albumImageUrl":null,"durationMs":1000,"externalUrl":null})";

// Both arguments are spliced in as raw JSON: `playing` is an object or null, `warnings` an array.
// The result is the exact text the writer must give back, so its key order is part of the check.
std::string snapshot(const std::string& playing, const std::string& warnings) {
    return R"({"userId":"u1","displayName":"U","email":null,"avatarUrl":null,"product":null,)"
           R"("followersCount":null,"externalUrl":null,"currentlyPlaying":)" +
           playing + R"(,"recentlyPlayed":[{"track":)" + kTrack +
           R"(,"playedAt":"2024-01-01T00:00:00.5Z"}],"topTracks":[],"topArtists":[],)"
           R"("savedTracks":[],"playlists":[],"warnings":)" +
           warnings + R"(,"cachedAtUnix":7})";
}

// Reading and then writing must return the input byte for byte, which catches a moved key, a
// dropped null and a lost fraction in playedAt ("00.5Z").
TEST(SpotifyTypesTest, WritesEveryKeyInTableOrderAndReadsItBack) {
    const std::string text = snapshot(R"({"isPlaying":true,"track":null,"progressMs":5})",
                                      R"([{"section":"profile","message":"m"}])");
    auto details = json::from_text<SpotifyAccountDetails>(text);
    ASSERT_TRUE(details) << details.error().to_string();
    EXPECT_EQ(json::to_text(*details), text);
    EXPECT_EQ(json::to_text(SpotifyCache{}), R"({"details":null})");
    // The token set uses snake_case keys, unlike the camelCase of the snapshot, and writes a
    // missing refresh token as null. This is the form kept in the keyring.
    EXPECT_EQ(json::to_text(SpotifyTokenSet{"a", std::nullopt, 5, "s"}),
              R"({"access_token":"a","refresh_token":null,"expires_at":5,"scope":"s"})");
}

TEST(SpotifyTypesTest, ReadsLenientlyButRefusesWhatDoesNotFit) {
    // Without warnings, with an unknown key and a missing optional: read, written back whole.
    std::string text = snapshot("null", "[]");
    std::string lenient = text;
    // 14 and 13 are the lengths of the two pieces searched for, so exactly the warnings member and
    // the email member go. The first gives way to an unknown key. Writing the result back restores
    // both members and drops the unknown one.
    lenient.replace(lenient.find(R"(,"warnings":[])"), 14, R"(,"extra":{"x":[1]})");
    lenient.replace(lenient.find(R"("email":null,)"), 13, "");
    auto details = json::from_text<SpotifyAccountDetails>(lenient);
    ASSERT_TRUE(details) << details.error().to_string();
    EXPECT_EQ(json::to_text(*details), text);

    // One defect per entry: a required list left out, a current track without isPlaying, a
    // repeated key, a number given as a string and a negative duration. Missing warnings are
    // accepted above, but missing topArtists are not.
    const std::pair<std::string, std::string> unreadable[] = {
        {R"(,"topArtists":[])", ""},
        {R"("currentlyPlaying":null)", R"("currentlyPlaying":{"track":null})"},
        {R"("userId":"u1")", R"("userId":"u1","userId":"u2")"},
        {R"("cachedAtUnix":7)", R"("cachedAtUnix":"7")"},
        {R"("durationMs":1000)", R"("durationMs":-1)"},
    };
    for (const auto& [from, to] : unreadable) {
        std::string broken = text;
        // Only the first match is replaced. An entry whose text no longer occurred in the snapshot
        // would make replace throw and not pass quietly.
        broken.replace(broken.find(from), from.size(), to);
        EXPECT_FALSE(json::from_text<SpotifyAccountDetails>(broken)) << broken;
    }
    // A currently playing with only isPlaying reads.
    auto playing = json::from_text<SpotifyCurrentlyPlaying>(R"({"isPlaying":false})");
    ASSERT_TRUE(playing);
    // A false isPlaying alone equals a default-constructed value, so the track and the progress
    // read as absent.
    EXPECT_EQ(*playing, SpotifyCurrentlyPlaying{});
}

// The fallback texts stand in for absent values only. An empty string counts as present and is
// kept.
TEST(SpotifyTypesTest, ConversionsTakeFirstImagesAndFallBackOnlyForAbsentValues) {
    // There is no album at all, hence "Unknown Album" and no image.
    api::TrackObject track{"t", "n", {{"A"}, {"B"}}, std::nullopt, 0, std::nullopt};
    EXPECT_EQ(track_summary(track),
              (SpotifyTrackSummary{
                  "t", "n", {"A", "B"}, "Unknown Album", std::nullopt, 0, std::nullopt}));
    // The album name is empty yet present, so it stays "". The image is chosen by position:
    // "small" wins because it comes first.
    track.album = api::AlbumRef{"", {{"small"}, {"large"}}};
    track.external_urls = api::ExternalUrls{"https://open.spotify.com/track/t"};
    EXPECT_EQ(track_summary(track),
              (SpotifyTrackSummary{
                  "t", "n", {"A", "B"}, "", "small", 0, "https://open.spotify.com/track/t"}));
    track.album = api::AlbumRef{"Al", {}};
    EXPECT_EQ(track_summary(track).album_image_url, std::nullopt);

    // The external_urls object exists but holds no link, which gives the same empty result as
    // having no object.
    EXPECT_EQ(artist_summary({"a", "Art", {{"i1"}, {"i2"}}, {"pop", "rock"}, api::ExternalUrls{}}),
              (SpotifyArtistSummary{"a", "Art", "i1", {"pop", "rock"}, std::nullopt}));

    api::PlaylistObject playlist{"p", "List", {}, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(playlist_summary(playlist),
              (SpotifyPlaylistSummary{"p", "List", std::nullopt, 0, "Unknown", std::nullopt}));
    // An owner without a name ends up as "Unknown", just like a missing owner; the empty name set
    // next is kept as it is.
    playlist.owner = api::PlaylistOwnerRef{std::nullopt};
    EXPECT_EQ(playlist_summary(playlist).owner_name, "Unknown");
    playlist.owner = api::PlaylistOwnerRef{""};
    playlist.tracks = api::PlaylistTracksRef{12};
    EXPECT_EQ(playlist_summary(playlist),
              (SpotifyPlaylistSummary{"p", "List", std::nullopt, 12, "", std::nullopt}));
}

TEST(SpotifyTypesTest, ObjectReadersFollowTheListAndNullRules) {
    // Null for artists or album reads as if the key were absent, but what is present has to be
    // whole: an album needs its name, and list elements may not be null. Keys are case-sensitive
    // and may not repeat, and a duration must be an integer. An empty id is accepted.
    const std::pair<const char*, bool> tracks[] = {
        {R"({"id":"","name":"n","duration_ms":0})", true},
        {R"({"id":"i","name":"n","duration_ms":0,"artists":null,"album":null})", true},
        {R"({"id":"i","name":"n","duration_ms":0,"album":{}})", false},
        {R"({"id":"i","name":null,"duration_ms":0})", false},
        {R"({"id":"i","Name":"n","duration_ms":0})", false},
        {R"({"id":"i","name":"n","duration_ms":1.5})", false},
        {R"({"id":"i","name":"n","duration_ms":"5"})", false},
        {R"({"id":"i","name":"n","duration_ms":0,"artists":[{"name":null}]})", false},
        {R"({"id":"i","name":"n","name":"m","duration_ms":0})", false},
        {R"({"id":"i","name":"n","duration_ms":0,"album":{"name":"a","images":[null]}})", false},
    };
    for (const auto& [text, readable] : tracks)
        EXPECT_EQ(json::from_text<api::TrackObject>(text).has_value(), readable) << text;
    EXPECT_TRUE(json::from_text<api::PlaylistObject>(R"({"id":"p","name":"n","tracks":{}})"));
    // An empty tracks object is fine, since total may be missing, but an explicit null for total
    // is refused.
    EXPECT_FALSE(
        json::from_text<api::PlaylistObject>(R"({"id":"p","name":"n","tracks":{"total":null}})"));
    EXPECT_FALSE(json::from_text<api::ArtistObject>(R"({"id":"a","name":"n","genres":[null]})"));
}

}  // namespace
}  // namespace brindlecove::connectors::spotify::types

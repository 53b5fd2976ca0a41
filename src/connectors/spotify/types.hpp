#pragma once

// The Spotify connector's records and its error. Every record has one JSON form, used towards
// the page, in the secret store and in the cache file: compact, members in declaration order,
// every member always written (an absent value as null). Reading skips unknown members and
// refuses repeated ones and anything after the closing brace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/spotify/objects.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::spotify::types {

// The stored sign-in (secret store namespace `spotify`, account `oauth_tokens`).
struct SpotifyTokenSet {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_at = 0;  // Unix seconds from which the access token counts as expired
    std::string scope;

    bool operator==(const SpotifyTokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = SpotifyTokenSet;
        return support::json::record<T>("SpotifyTokenSet", field("access_token", &T::access_token),
                                        field("refresh_token", &T::refresh_token),
                                        field("expires_at", &T::expires_at),
                                        field("scope", &T::scope));
    }
};

// ---- Errors ----

enum class SpotifyErrorKind : std::uint8_t {
    NotConnected,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    RateLimited,
    Other,
};

// "NotConnected", "AuthorizationRequired", …
std::string_view kind_name(SpotifyErrorKind kind);

struct SpotifyError {
    SpotifyErrorKind kind = SpotifyErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const SpotifyError&) const = default;
};

// {"kind":…,"message":…}
void to_json(nlohmann::ordered_json& out, const SpotifyError& error);

// The texts of this connector's errors, in one place.
namespace messages {
inline constexpr std::string_view kNotConnected = "No Spotify session is stored.";
inline constexpr std::string_view kAccessDenied = "Spotify access was denied. Please reconnect.";
inline constexpr std::string_view kNoRefreshToken =
    "Your Spotify session expired and cannot be refreshed. Please reconnect.";
inline constexpr std::string_view kGrantRevoked =
    "Your Spotify authorization has expired or was revoked. Please reconnect.";
inline constexpr std::string_view kNoClientSecret =
    "Spotify cannot refresh on this device: SPOTIFY_CLIENT_SECRET is not configured in this "
    "build.";
inline constexpr std::string_view kClientIdMissing =
    "SPOTIFY_CLIENT_ID is not configured. Copy .env.example to .env at the project root and set "
    "your Spotify app's Client ID.";
inline constexpr std::string_view kScopesMissing =
    "SPOTIFY_SCOPES is not configured. Set it to the space-separated list of Spotify scopes this "
    "app should request.";
}  // namespace messages

SpotifyError not_connected();
// Other with `message`: local failures and the commands' catch-all.
SpotifyError other(std::string message);

// ---- The snapshot ----

struct SpotifyTrackSummary {
    std::string track_id;
    std::string name;
    std::vector<std::string> artist_names;
    std::string album_name;
    std::optional<std::string> album_image_url;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> external_url;

    bool operator==(const SpotifyTrackSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = SpotifyTrackSummary;
        return support::json::record<S>(
            "SpotifyTrackSummary", field("trackId", &S::track_id), field("name", &S::name),
            field("artistNames", &S::artist_names), field("albumName", &S::album_name),
            field("albumImageUrl", &S::album_image_url), field("durationMs", &S::duration_ms),
            field("externalUrl", &S::external_url));
    }
};

struct SpotifyArtistSummary {
    std::string artist_id;
    std::string name;
    std::optional<std::string> image_url;
    std::vector<std::string> genres;
    std::optional<std::string> external_url;

    bool operator==(const SpotifyArtistSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = SpotifyArtistSummary;
        return support::json::record<S>("SpotifyArtistSummary", field("artistId", &S::artist_id),
                                        field("name", &S::name), field("imageUrl", &S::image_url),
                                        field("genres", &S::genres),
                                        field("externalUrl", &S::external_url));
    }
};

struct SpotifyPlaylistSummary {
    std::string playlist_id;
    std::string name;
    std::optional<std::string> image_url;
    std::uint64_t tracks_total = 0;
    std::string owner_name;
    std::optional<std::string> external_url;

    bool operator==(const SpotifyPlaylistSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = SpotifyPlaylistSummary;
        return support::json::record<S>(
            "SpotifyPlaylistSummary", field("playlistId", &S::playlist_id), field("name", &S::name),
            field("imageUrl", &S::image_url), field("tracksTotal", &S::tracks_total),
            field("ownerName", &S::owner_name), field("externalUrl", &S::external_url));
    }
};

struct SpotifyCurrentlyPlaying {
    bool is_playing = false;
    std::optional<SpotifyTrackSummary> track;
    std::optional<std::uint64_t> progress_ms;

    bool operator==(const SpotifyCurrentlyPlaying&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = SpotifyCurrentlyPlaying;
        return support::json::record<S>(
            "SpotifyCurrentlyPlaying", field("isPlaying", &S::is_playing),
            field("track", &S::track), field("progressMs", &S::progress_ms));
    }
};

struct SpotifyRecentlyPlayedItem {
    SpotifyTrackSummary track;
    std::string played_at;  // the Web API's text, unchanged

    bool operator==(const SpotifyRecentlyPlayedItem&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = SpotifyRecentlyPlayedItem;
        return support::json::record<S>("SpotifyRecentlyPlayedItem", field("track", &S::track),
                                        field("playedAt", &S::played_at));
    }
};

struct SpotifySyncWarning {
    std::string section;  // "profile", "currently_playing", …
    std::string message;

    bool operator==(const SpotifySyncWarning&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = SpotifySyncWarning;
        return support::json::record<S>("SpotifySyncWarning", field("section", &S::section),
                                        field("message", &S::message));
    }
};

struct SpotifyAccountDetails {
    std::string user_id;
    std::string display_name;
    std::optional<std::string> email;
    std::optional<std::string> avatar_url;
    std::optional<std::string> product;
    std::optional<std::uint64_t> followers_count;
    std::optional<std::string> external_url;
    std::optional<SpotifyCurrentlyPlaying> currently_playing;
    std::vector<SpotifyRecentlyPlayedItem> recently_played;
    std::vector<SpotifyTrackSummary> top_tracks;
    std::vector<SpotifyArtistSummary> top_artists;
    std::vector<SpotifyTrackSummary> saved_tracks;
    std::vector<SpotifyPlaylistSummary> playlists;
    std::vector<SpotifySyncWarning> warnings;  // the only member with a default: empty
    std::int64_t cached_at_unix = 0;

    bool operator==(const SpotifyAccountDetails&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = SpotifyAccountDetails;
        return support::json::record<D>(
            "SpotifyAccountDetails", field("userId", &D::user_id),
            field("displayName", &D::display_name), field("email", &D::email),
            field("avatarUrl", &D::avatar_url), field("product", &D::product),
            field("followersCount", &D::followers_count), field("externalUrl", &D::external_url),
            field("currentlyPlaying", &D::currently_playing),
            field("recentlyPlayed", &D::recently_played), field("topTracks", &D::top_tracks),
            field("topArtists", &D::top_artists), field("savedTracks", &D::saved_tracks),
            field("playlists", &D::playlists), field("warnings", &D::warnings).or_default(),
            field("cachedAtUnix", &D::cached_at_unix));
    }
};

// The record's JSON as the page receives it.
void to_json(nlohmann::ordered_json& out, const SpotifyAccountDetails& details);

// The whole content of spotify_cache.json.
struct SpotifyCache {
    std::optional<SpotifyAccountDetails> details;

    bool operator==(const SpotifyCache&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<SpotifyCache>("SpotifyCache",
                                                   field("details", &SpotifyCache::details));
    }
};

// ---- From Web API objects to summaries ----
// None fails: an absent album, owner, owner name, track count, image or link takes its
// fallback ("Unknown Album", "Unknown", 0, none). Texts and lists are moved, not copied.

SpotifyTrackSummary track_summary(api::TrackObject track);
SpotifyArtistSummary artist_summary(api::ArtistObject artist);
SpotifyPlaylistSummary playlist_summary(api::PlaylistObject playlist);

// A list of objects to a list of summaries of the same length and order.
template <class Summary, class Object>
std::vector<Summary> summaries(std::vector<Object> objects, Summary (*convert)(Object)) {
    std::vector<Summary> out;
    out.reserve(objects.size());
    for (Object& object : objects)
        out.push_back(convert(std::move(object)));
    return out;
}

}  // namespace brindlecove::connectors::spotify::types

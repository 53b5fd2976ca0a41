#pragma once

// The Spotify connector's client of the Spotify Web API: one GET per snapshot section, each
// with a new HTTP client and only the Bearer header, its status judged, its answer read
// strictly into its record, and the sync that builds one account snapshot from the seven
// sections in order. A section that fails for any reason but a refused authorization keeps
// what the previous snapshot held and adds a warning; a refused authorization ends the sync.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/spotify/objects.hpp"
#include "connectors/spotify/types.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::spotify::api {

inline constexpr std::string_view kBaseUrl = "https://api.spotify.com/v1";

template <class T>
using Result = std::expected<T, types::SpotifyError>;

// ---- Answer records ----

struct FollowersRef {
    std::optional<std::uint64_t> total;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<FollowersRef>("FollowersRef",
                                                   field("total", &FollowersRef::total));
    }
};

struct ProfileResponse {
    std::string id;
    std::optional<std::string> display_name;
    std::optional<std::string> email;
    std::vector<ImageObject> images;
    std::optional<std::string> product;
    std::optional<FollowersRef> followers;
    std::optional<ExternalUrls> external_urls;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = ProfileResponse;
        return support::json::record<P>(
            "ProfileResponse", field("id", &P::id), field("display_name", &P::display_name),
            field("email", &P::email), field("images", &P::images).or_default(),
            field("product", &P::product), field("followers", &P::followers),
            field("external_urls", &P::external_urls));
    }
};

struct CurrentlyPlayingResponse {
    bool is_playing = false;  // missing: false; null fails
    std::optional<std::uint64_t> progress_ms;
    std::optional<nlohmann::json> item;  // read as a track only when it is one
    std::optional<std::string> currently_playing_type;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = CurrentlyPlayingResponse;
        return support::json::record<C>(
            "CurrentlyPlayingResponse", field("is_playing", &C::is_playing).or_empty(),
            field("progress_ms", &C::progress_ms), field("item", &C::item),
            field("currently_playing_type", &C::currently_playing_type));
    }
};

struct RecentlyPlayedItemResponse {
    TrackObject track;
    std::string played_at;

    static constexpr auto json_fields() {
        using support::json::field;
        using R = RecentlyPlayedItemResponse;
        return support::json::record<R>("RecentlyPlayedItemResponse", field("track", &R::track),
                                        field("played_at", &R::played_at));
    }
};

struct SavedTrackItemResponse {
    TrackObject track;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<SavedTrackItemResponse>(
            "SavedTrackItemResponse", field("track", &SavedTrackItemResponse::track));
    }
};

// The answers of the list sections: `items` alone, missing or null read as empty.
template <class Item>
struct ItemsResponse {
    std::vector<Item> items;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ItemsResponse>(
            "ItemsResponse", field("items", &ItemsResponse::items).or_default());
    }
};

using RecentlyPlayedResponse = ItemsResponse<RecentlyPlayedItemResponse>;
using TopTracksResponse = ItemsResponse<TrackObject>;
using TopArtistsResponse = ItemsResponse<ArtistObject>;
using SavedTracksResponse = ItemsResponse<SavedTrackItemResponse>;
using PlaylistsResponse = ItemsResponse<PlaylistObject>;

// ---- Requests ----

// One answer, whatever its status.
struct Answer {
    int status = 0;
    std::optional<std::string> retry_after;  // the first Retry-After, when visible ASCII or tab
    std::string body;
};

// GET {base}{path}?{query} with "Authorization: Bearer {token}" and nothing else, on a new
// client. Network "failed to reach the Spotify Web API: {}" when no answer arrives,
// "failed to read the Spotify Web API response: {}" when the body cannot be read.
Result<Answer> get(std::string_view access_token, std::string_view path,
                   const support::http::Pairs& query, const support::http::ClientFactory& http);

// Nothing for 2xx; AuthorizationRequired for 401/403, RateLimited for 429 (with the seconds of
// a whole-seconds Retry-After), else Network "Spotify Web API request to {label} failed with
// status {status}".
std::optional<types::SpotifyError> check_status(std::string_view label, int status,
                                                const std::optional<std::string>& retry_after);

// Network "failed to parse the Spotify Web API response for {label} (HTTP {status}, expected
// {record}): {category} error at line {line}, column {column}" for a failed read.
types::SpotifyError parse_failure(std::string_view label, int status, std::string_view record,
                                  const support::json::Error& error);

// ---- Sections ----

// What is playing: none for a 204 or a blank body (of any status); the item becomes the track
// only when it is a track and reads as one.
Result<std::optional<types::SpotifyCurrentlyPlaying>> fetch_currently_playing(
    std::string_view access_token, const support::http::ClientFactory& http);
Result<std::vector<types::SpotifyRecentlyPlayedItem>> fetch_recently_played(
    std::string_view access_token, const support::http::ClientFactory& http);
Result<std::vector<types::SpotifyTrackSummary>> fetch_saved_tracks(
    std::string_view access_token, const support::http::ClientFactory& http);

// The seven sections in order, one request after another. `previous` (left unchanged) gives
// the values of failed sections; the profile without it cannot fail softly. The answer has
// `cachedAtUnix` 0.
Result<types::SpotifyAccountDetails> fetch_account_details(
    std::string_view access_token, const std::optional<types::SpotifyAccountDetails>& previous,
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::spotify::api

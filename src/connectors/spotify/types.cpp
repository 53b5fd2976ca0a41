/*
 * Builds the connector's common errors and reshapes Web API objects into the flat summaries of the
 * snapshot. Each converter takes its object by value and empties it while filling the summary,
 * with two small helpers picking the image and the link. Missing optional parts become fallbacks,
 * so no converter reports an error.
 */
#include "connectors/spotify/types.hpp"

#include <utility>

namespace brindlecove::connectors::spotify::types {

SpotifyError not_connected() {
    return {SpotifyErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

SpotifyError other(std::string message) {
    return {SpotifyErrorKind::Other, std::move(message)};
}

// nlohmann finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// the record.
void to_json(nlohmann::ordered_json& out, const SpotifyAccountDetails& details) {
    out = support::json::to_json(details);
}

namespace {

// The first image's address, whatever its size.
std::optional<std::string> first_image(std::vector<api::ImageObject>& images) {
    // An empty list is normal input, and calling front() on it would be undefined behaviour.
    if (images.empty())
        return std::nullopt;
    return std::move(images.front().url);
}

std::optional<std::string> spotify_link(std::optional<api::ExternalUrls>& links) {
    // Two cases end as none: no links object at all, and a links object without a Spotify entry.
    if (!links)
        return std::nullopt;
    return std::move(links->spotify);
}

}  // namespace

SpotifyTrackSummary track_summary(api::TrackObject track) {
    SpotifyTrackSummary out;
    out.track_id = std::move(track.id);
    out.name = std::move(track.name);
    out.artist_names.reserve(track.artists.size());
    for (api::ArtistRef& artist : track.artists)
        out.artist_names.push_back(std::move(artist.name));
    // The fallback depends on the album being absent, not on its name: an album with an empty name
    // keeps the empty name.
    if (track.album) {
        out.album_name = track.album->name;
        out.album_image_url = first_image(track.album->images);
    } else {
        out.album_name = "Unknown Album";
    }
    out.duration_ms = track.duration_ms;
    out.external_url = spotify_link(track.external_urls);
    return out;
}

SpotifyArtistSummary artist_summary(api::ArtistObject artist) {
    SpotifyArtistSummary out;
    out.artist_id = std::move(artist.id);
    out.name = std::move(artist.name);
    out.image_url = first_image(artist.images);
    out.genres = std::move(artist.genres);
    out.external_url = spotify_link(artist.external_urls);
    return out;
}

SpotifyPlaylistSummary playlist_summary(api::PlaylistObject playlist) {
    SpotifyPlaylistSummary out;
    out.playlist_id = std::move(playlist.id);
    out.name = std::move(playlist.name);
    out.image_url = first_image(playlist.images);
    out.tracks_total = playlist.tracks ? playlist.tracks->total : 0;
    // Both levels are checked, since an owner can be present with a null display name. An owner
    // named "" stays "", while a missing owner or a null name gives "Unknown".
    out.owner_name = playlist.owner && playlist.owner->display_name
                         ? std::move(*playlist.owner->display_name)
                         : std::string("Unknown");
    out.external_url = spotify_link(playlist.external_urls);
    return out;
}

}  // namespace brindlecove::connectors::spotify::types

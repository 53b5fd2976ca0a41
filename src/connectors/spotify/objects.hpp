#pragma once

// The objects nested in the Spotify Web API's answers, as far as the account snapshot uses
// them: tracks with their artists and album, artists, playlists with their owner and track
// count, images and links to Spotify's pages. Reading is strict: keys are matched exactly, other
// keys are skipped, a known key given twice in one object, a wrong type or a null where none is
// allowed fails the read, and a list fails as a whole when one element fails. List members read
// a missing key and null as the empty list; nested records and optional texts read both as
// absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace brindlecove::connectors::spotify::api {

struct ImageObject {
    std::string url;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ImageObject>("ImageObject", field("url", &ImageObject::url));
    }
};

struct ExternalUrls {
    std::optional<std::string> spotify;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ExternalUrls>("ExternalUrls",
                                                   field("spotify", &ExternalUrls::spotify));
    }
};

struct ArtistRef {
    std::string name;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ArtistRef>("ArtistRef", field("name", &ArtistRef::name));
    }
};

struct AlbumRef {
    std::string name;
    std::vector<ImageObject> images;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<AlbumRef>("AlbumRef", field("name", &AlbumRef::name),
                                               field("images", &AlbumRef::images).or_default());
    }
};

struct TrackObject {
    std::string id;
    std::string name;
    std::vector<ArtistRef> artists;
    std::optional<AlbumRef> album;
    std::uint64_t duration_ms = 0;
    std::optional<ExternalUrls> external_urls;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = TrackObject;
        return support::json::record<T>(
            "TrackObject", field("id", &T::id), field("name", &T::name),
            field("artists", &T::artists).or_default(), field("album", &T::album),
            field("duration_ms", &T::duration_ms), field("external_urls", &T::external_urls));
    }
};

struct ArtistObject {
    std::string id;
    std::string name;
    std::vector<ImageObject> images;
    std::vector<std::string> genres;
    std::optional<ExternalUrls> external_urls;

    static constexpr auto json_fields() {
        using support::json::field;
        using A = ArtistObject;
        return support::json::record<A>(
            "ArtistObject", field("id", &A::id), field("name", &A::name),
            field("images", &A::images).or_default(), field("genres", &A::genres).or_default(),
            field("external_urls", &A::external_urls));
    }
};

struct PlaylistTracksRef {
    std::uint64_t total = 0;  // missing: 0; null fails

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<PlaylistTracksRef>(
            "PlaylistTracksRef", field("total", &PlaylistTracksRef::total).or_empty());
    }
};

struct PlaylistOwnerRef {
    std::optional<std::string> display_name;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<PlaylistOwnerRef>(
            "PlaylistOwnerRef", field("display_name", &PlaylistOwnerRef::display_name));
    }
};

struct PlaylistObject {
    std::string id;
    std::string name;
    std::vector<ImageObject> images;
    std::optional<PlaylistTracksRef> tracks;
    std::optional<PlaylistOwnerRef> owner;
    std::optional<ExternalUrls> external_urls;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = PlaylistObject;
        return support::json::record<P>(
            "PlaylistObject", field("id", &P::id), field("name", &P::name),
            field("images", &P::images).or_default(), field("tracks", &P::tracks),
            field("owner", &P::owner), field("external_urls", &P::external_urls));
    }
};

}  // namespace brindlecove::connectors::spotify::api

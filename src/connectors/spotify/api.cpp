/*
 * Turns an access token into one account snapshot: one GET per section, each answer converted to
 * the summary types. A request runs through get, which reports transport failures and leaves the
 * status alone, then the status check, then the strict read of the body. The Section constants
 * carry the path, query and names of each request, so the fetch functions differ mainly in their
 * record type and converter. fetch_account_details calls them in a fixed order, and Sync decides
 * for the sections after the profile whether a failure is soft or ends the run. No state is kept
 * between calls and nothing is written to disk here.
 */
#include "connectors/spotify/api.hpp"

#include <utility>

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::spotify::api {

namespace http = support::http;
namespace json = support::json;
namespace provider_http = connectors::framework::provider_http;
using types::SpotifyAccountDetails;
using types::SpotifyError;
using types::SpotifyErrorKind;

namespace {

SpotifyError network(std::string message) {
    return {SpotifyErrorKind::Network, std::move(message)};
}

// One section of the snapshot: its warning name, path, query and answer record.
struct Section {
    // Goes into the warning as the section's identifier, so it is data handed to the caller and
    // not just message text.
    std::string_view name;
    // Relative to kBaseUrl, which already ends in /v1; a path that repeated it would request
    // /v1/v1.
    std::string_view path;
    // Used in the parse failure's text alone. The type really read is the template argument at the
    // call, so the two have to be changed together.
    std::string_view record;
    http::Pairs query;

    // Puts back the /v1 that the path leaves out: "/me/tracks" is reported as "GET /v1/me/tracks".
    std::string label() const { return fmt::format("GET /v1{}", path); }
};

// The sections below copy these pairs while they are initialised. Objects of one source file are
// initialised from top to bottom, so both page queries have to stay above their users.
const http::Pairs kPage{{"limit", "20"}};
const http::Pairs kTopPage{{"limit", "20"}, {"time_range", "medium_term"}};

const Section kProfile{"profile", "/me", "ProfileResponse", {}};
const Section kCurrentlyPlaying{
    "currently_playing", "/me/player/currently-playing", "CurrentlyPlayingResponse", {}};
const Section kRecentlyPlayed{"recently_played", "/me/player/recently-played",
                              "RecentlyPlayedResponse", kPage};
const Section kTopTracks{"top_tracks", "/me/top/tracks", "TopTracksResponse", kTopPage};
const Section kTopArtists{"top_artists", "/me/top/artists", "TopArtistsResponse", kTopPage};
const Section kSavedTracks{"saved_tracks", "/me/tracks", "SavedTracksResponse", kPage};
const Section kPlaylists{"playlists", "/me/playlists", "PlaylistsResponse", kPage};

// The answer's record after its status was judged.
template <class Record>
Result<Record> read_answer(const Section& section, const Answer& answer) {
    // The status comes first, so the body of a refused or failed request is not parsed and its
    // error keeps the right kind instead of turning into a parse failure.
    if (auto refused = check_status(section.label(), answer.status, answer.retry_after))
        return std::unexpected(std::move(*refused));
    auto record = json::from_text<Record>(answer.body);
    // A body that does not fit the record becomes a Network error, which a sync with a previous
    // snapshot treats as soft.
    if (!record)
        return std::unexpected(
            parse_failure(section.label(), answer.status, section.record, record.error()));
    return std::move(*record);
}

// Joins the request and the reading of its answer for sections where each 2xx answer must hold a
// record. The currently playing section cannot use it, because it has to look at the answer before
// the status is judged.
template <class Record>
Result<Record> fetch(std::string_view access_token, const Section& section,
                     const http::ClientFactory& factory) {
    auto answer = get(access_token, section.path, section.query, factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return read_answer<Record>(section, *answer);
}

// The seven profile values of the snapshot from the profile answer.
void set_profile(SpotifyAccountDetails& details, ProfileResponse profile) {
    // Has to run before the id is moved out on the next line, since a profile without a display
    // name copies the id. With id "u1" and a null display_name, both values become "u1".
    details.display_name = profile.display_name ? std::move(*profile.display_name) : profile.id;
    details.user_id = std::move(profile.id);
    details.email = std::move(profile.email);
    // A missing image list reads as empty, so front() needs this check. The first image is taken
    // whatever its size, and without one avatar_url keeps its initial value.
    if (!profile.images.empty())
        details.avatar_url = std::move(profile.images.front().url);
    details.product = std::move(profile.product);
    if (profile.followers)
        details.followers_count = profile.followers->total;
    if (profile.external_urls)
        details.external_url = std::move(profile.external_urls->spotify);
}

// The same values as an earlier snapshot held them.
void keep_profile(SpotifyAccountDetails& details, const SpotifyAccountDetails& previous) {
    // Must cover the same fields as set_profile. A field added there but not here would be lost
    // from the snapshot whenever the profile request fails softly.
    details.user_id = previous.user_id;
    details.display_name = previous.display_name;
    details.email = previous.email;
    details.avatar_url = previous.avatar_url;
    details.product = previous.product;
    details.followers_count = previous.followers_count;
    details.external_url = previous.external_url;
}

// A sync in progress: the warnings so far, and whether a refused authorization ended it.
class Sync {
  public:
    // Keeps a reference and no copy, so the previous snapshot has to outlive the Sync; a temporary
    // passed here would dangle.
    explicit Sync(const std::optional<SpotifyAccountDetails>& previous) : previous_(previous) {}

    // The section's value, or on a soft failure `fallback(previous)` (or the empty value
    // without one) and a warning. False once a refusal ended the sync.
    template <class T, class Fallback>
    bool settle(const Section& section, Result<T> read, T& into, Fallback fallback) {
        if (read) {
            into = std::move(*read);
            return true;
        }
        // A refusal applies to the token and not to one section, so no fallback is taken and the
        // error is kept for take_refusal.
        if (read.error().kind == SpotifyErrorKind::AuthorizationRequired) {
            refusal_ = std::move(read.error());
            return false;
        }
        // Soft failure: if the previous snapshot held five playlists and this request answers 500,
        // the five stay in place and a "playlists" warning is added. Without a previous snapshot
        // the list is empty, with the same warning.
        warnings_.push_back({std::string(section.name), std::move(read.error().message)});
        into = previous_ ? fallback(*previous_) : T{};
        return true;
    }

    // Holds a value only after settle returned false. The takers move their content out, so each
    // is meant to be called once, at the end.
    std::optional<SpotifyError> take_refusal() { return std::move(refusal_); }
    std::vector<types::SpotifySyncWarning> take_warnings() { return std::move(warnings_); }
    // For the profile, which is settled outside settle because it fills several fields instead of
    // one target.
    void warn(const Section& section, std::string message) {
        warnings_.push_back({std::string(section.name), std::move(message)});
    }

  private:
    const std::optional<SpotifyAccountDetails>& previous_;
    std::vector<types::SpotifySyncWarning> warnings_;
    std::optional<SpotifyError> refusal_;
};

// Both types are deduced from the converter: passing &types::track_summary makes Object the track
// record and so selects ItemsResponse<TrackObject>. The converter must be a plain function that
// takes its object by value.
template <class Summary, class Object>
Result<std::vector<Summary>> fetch_list(std::string_view access_token, const Section& section,
                                        Summary (*convert)(Object),
                                        const http::ClientFactory& factory) {
    auto answer = fetch<ItemsResponse<Object>>(access_token, section, factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return types::summaries(std::move(answer->items), convert);
}

// played_at stays the text Spotify sent; it is not parsed, so an odd timestamp cannot fail the
// section.
types::SpotifyRecentlyPlayedItem recently_played_item(RecentlyPlayedItemResponse item) {
    return {types::track_summary(std::move(item.track)), std::move(item.played_at)};
}

types::SpotifyTrackSummary saved_track(SavedTrackItemResponse item) {
    return types::track_summary(std::move(item.track));
}

}  // namespace

// An answer with any status is a success at this level, which lets the currently playing section
// treat 204 in its own way. Callers have to run check_status themselves.
Result<Answer> get(std::string_view access_token, std::string_view path, const http::Pairs& query,
                   const http::ClientFactory& factory) {
    auto client = factory.client();
    if (!client) {
        return std::unexpected(network(
            fmt::format("failed to reach the Spotify Web API: {}", client.error().message)));
    }
    http::Request request;
    request.url = fmt::format("{}{}", kBaseUrl, path);
    request.query = query;
    request.bearer = std::string(access_token);
    auto response = client->send(request);
    if (!response) {
        // Separates no answer at all from an answer that broke off while being read. Both are
        // Network errors and differ in their wording alone.
        if (response.error().no_answer()) {
            return std::unexpected(network(
                fmt::format("failed to reach the Spotify Web API: {}", response.error().message)));
        }
        return std::unexpected(network(fmt::format(
            "failed to read the Spotify Web API response: {}", response.error().message)));
    }
    Answer answer;
    answer.status = response->status;
    if (auto retry_after = response->retry_after_text())
        answer.retry_after = std::string(*retry_after);
    answer.body = std::move(response->body);
    return answer;
}

std::optional<SpotifyError> check_status(std::string_view label, int status,
                                         const std::optional<std::string>& retry_after) {
    // The one branch that yields AuthorizationRequired, the kind that ends a sync and lets the
    // flow delete the stored token set.
    if (provider_http::is_access_denied(status))
        return SpotifyError{SpotifyErrorKind::AuthorizationRequired,
                            std::string(types::messages::kAccessDenied)};
    if (status == 429) {
        std::optional<std::string_view> value;
        if (retry_after)
            value = *retry_after;
        return SpotifyError{SpotifyErrorKind::RateLimited,
                            provider_http::rate_limited_message(value)};
    }
    // Redirects count as failures too: a 304 falls through to the Network error below, while 200
    // to 299 pass.
    if (status >= 200 && status <= 299)
        return std::nullopt;
    return network(fmt::format("Spotify Web API request to {} failed with status {}", label,
                               http::status_text(status)));
}

SpotifyError parse_failure(std::string_view label, int status, std::string_view record,
                           const json::Error& error) {
    // Gives the category and position of the error but not the body, so account data from the
    // answer stays out of the message.
    return network(fmt::format(
        "failed to parse the Spotify Web API response for {} (HTTP {}, expected {}): {} error at "
        "line {}, column {}",
        label, http::status_text(status), record, json::category_name(error.category), error.line,
        error.column));
}

// The result has two levels: an empty optional is a successful "nothing playing" and replaces the
// previous value, while an error makes the sync fall back to it.
Result<std::optional<types::SpotifyCurrentlyPlaying>> fetch_currently_playing(
    std::string_view access_token, const http::ClientFactory& factory) {
    auto answer = get(access_token, kCurrentlyPlaying.path, kCurrentlyPlaying.query, factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // Nothing is playing: decided before the status is judged.
    if (answer->status == 204 || support::text::trim(answer->body).empty())
        return std::optional<types::SpotifyCurrentlyPlaying>{};
    auto playing = read_answer<CurrentlyPlayingResponse>(kCurrentlyPlaying, *answer);
    if (!playing)
        return std::unexpected(std::move(playing.error()));
    types::SpotifyCurrentlyPlaying out;
    out.is_playing = playing->is_playing;
    out.progress_ms = playing->progress_ms;
    // A missing type counts as a track. For any other type, such as "episode", the track stays
    // empty while is_playing and progress_ms are still reported.
    const bool is_track =
        !playing->currently_playing_type || *playing->currently_playing_type == "track";
    if (is_track && playing->item) {
        // An item that is not a readable track is dropped without a warning.
        if (auto track = json::from_json<TrackObject>(*playing->item))
            out.track = types::track_summary(std::move(*track));
    }
    return std::optional<types::SpotifyCurrentlyPlaying>(std::move(out));
}

Result<std::vector<types::SpotifyRecentlyPlayedItem>> fetch_recently_played(
    std::string_view access_token, const http::ClientFactory& factory) {
    return fetch_list(access_token, kRecentlyPlayed, &recently_played_item, factory);
}

Result<std::vector<types::SpotifyTrackSummary>> fetch_saved_tracks(
    std::string_view access_token, const http::ClientFactory& factory) {
    return fetch_list(access_token, kSavedTracks, &saved_track, factory);
}

Result<SpotifyAccountDetails> fetch_account_details(
    std::string_view access_token, const std::optional<SpotifyAccountDetails>& previous,
    const http::ClientFactory& factory) {
    Sync sync(previous);
    SpotifyAccountDetails details;

    // 1. The profile: without a previous snapshot its failure ends the sync.
    auto read_profile = fetch<ProfileResponse>(access_token, kProfile, factory);
    if (read_profile) {
        set_profile(details, std::move(*read_profile));
    } else if (read_profile.error().kind == SpotifyErrorKind::AuthorizationRequired || !previous) {
        // Without a previous snapshot there is no user id to build on, so any profile failure
        // returns here and the other six requests are not sent.
        return std::unexpected(std::move(read_profile.error()));
    } else {
        sync.warn(kProfile, std::move(read_profile.error().message));
        keep_profile(details, *previous);
    }

    // 2. to 7., each settled before the next request starts.
    const bool settled =
        sync.settle(kCurrentlyPlaying, fetch_currently_playing(access_token, factory),
                    details.currently_playing,
                    [](const SpotifyAccountDetails& p) { return p.currently_playing; }) &&
        sync.settle(kRecentlyPlayed, fetch_recently_played(access_token, factory),
                    details.recently_played,
                    [](const SpotifyAccountDetails& p) { return p.recently_played; }) &&
        sync.settle(
            kTopTracks, fetch_list(access_token, kTopTracks, &types::track_summary, factory),
            details.top_tracks, [](const SpotifyAccountDetails& p) { return p.top_tracks; }) &&
        sync.settle(
            kTopArtists, fetch_list(access_token, kTopArtists, &types::artist_summary, factory),
            details.top_artists, [](const SpotifyAccountDetails& p) { return p.top_artists; }) &&
        sync.settle(kSavedTracks, fetch_saved_tracks(access_token, factory), details.saved_tracks,
                    [](const SpotifyAccountDetails& p) { return p.saved_tracks; }) &&
        sync.settle(kPlaylists,
                    fetch_list(access_token, kPlaylists, &types::playlist_summary, factory),
                    details.playlists, [](const SpotifyAccountDetails& p) { return p.playlists; });
    // The && chain stops at the first refusal, so later sections are not requested. settle returns
    // false in that case alone, which is why the refusal can be dereferenced unchecked.
    if (!settled)
        return std::unexpected(*sync.take_refusal());
    // Warnings stand in request order, with the profile's first if it has one.
    details.warnings = sync.take_warnings();
    // The reader uses no clock; the flow sets the real time before it caches the snapshot.
    details.cached_at_unix = 0;
    return details;
}

}  // namespace brindlecove::connectors::spotify::api

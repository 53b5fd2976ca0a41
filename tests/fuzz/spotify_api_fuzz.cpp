// The Spotify Web API's answers: each section's record read from the answer text, converted to
// the snapshot's summaries, and the currently playing item read as a track from its parsed
// value. A failed read names a category and a position inside the text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "check.hpp"
#include "connectors/spotify/api.hpp"
#include "connectors/spotify/types.hpp"

namespace api = brindlecove::connectors::spotify::api;
namespace types = brindlecove::connectors::spotify::types;
namespace json = brindlecove::support::json;

namespace {

// Reads the text as Record, which each caller names explicitly, while Convert is deduced from the
// lambda. A refused text ends here after its error has been turned into a failure; a record that
// reads is moved into convert, which then owns it.
template <class Record, class Convert>
void read(std::string_view text, Convert convert) {
    auto record = json::from_text<Record>(text);
    if (!record) {
        // Lines count from one, so a zero here would mean an error without a position.
        FUZZ_CHECK(record.error().line >= 1);
        (void)api::parse_failure("GET /v1/me", 200, "Record", record.error());
        return;
    }
    convert(std::move(*record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The selector byte must exist before data[0] is read, and size - 1 would wrap around for an
    // empty input.
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The remainder runs from 0 to 6, with 6 falling to default: a first byte of 8 picks the
    // currently playing answer, 13 the playlists.
    switch (data[0] % 7) {
        case 0:
            read<api::ProfileResponse>(text, [](api::ProfileResponse) {});
            break;
        case 1:
            read<api::CurrentlyPlayingResponse>(text, [](api::CurrentlyPlayingResponse r) {
                if (!r.item)
                    return;
                // The item is still a JSON value at this point, so it needs a second read as a
                // track; one that does not fit is skipped, not a failure.
                if (auto track = json::from_json<api::TrackObject>(*r.item))
                    (void)types::track_summary(std::move(*track));
            });
            break;
        case 2:
            read<api::RecentlyPlayedResponse>(text, [](api::RecentlyPlayedResponse r) {
                // The loop takes a mutable reference so that each track can be moved out of the
                // lambda's own record.
                for (auto& item : r.items)
                    (void)types::track_summary(std::move(item.track));
            });
            break;
        case 3:
            read<api::TopTracksResponse>(text, [](api::TopTracksResponse r) {
                // The count is taken before the items are moved away. Three tracks must give three
                // summaries, none dropped or merged.
                const auto n = r.items.size();
                FUZZ_CHECK(types::summaries(std::move(r.items), &types::track_summary).size() == n);
            });
            break;
        case 4:
            read<api::TopArtistsResponse>(text, [](api::TopArtistsResponse r) {
                (void)types::summaries(std::move(r.items), &types::artist_summary);
            });
            break;
        case 5:
            read<api::SavedTracksResponse>(text, [](api::SavedTracksResponse r) {
                for (auto& item : r.items)
                    (void)types::track_summary(std::move(item.track));
            });
            break;
        default:
            read<api::PlaylistsResponse>(text, [](api::PlaylistsResponse r) {
                (void)types::summaries(std::move(r.items), &types::playlist_summary);
            });
    }
    return 0;
}

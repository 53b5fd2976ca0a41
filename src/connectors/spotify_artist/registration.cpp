/*
 * Describes the Spotify for Artists reader to the framework as a single value: its key, its
 * commands, and what clearing its data involves.
 */
#include "connectors/spotify_artist/registration.hpp"

#include "connectors/spotify_artist/artist_session.hpp"
#include "connectors/spotify_artist/command_rows.hpp"
#include "connectors/spotify_artist/reader_store.hpp"

namespace brindlecove::connectors::spotify_artist {

framework::registration::Registration registration() {
    // Only function addresses and names are stored; nothing runs here. Designated initializers
    // must keep the order in which Registration declares its members.
    return {
        .key = "spotify_artist",
        .add_command_rows = &add_command_rows,
        .clear_identity_data = &artist_session::disconnect_artist_session,
        .identity_data_label = "spotify_artist_session",
        .cleared_files =
            {
                {"spotify_artist_harvests.json", "spotify_artist_harvests"},
                {"spotify_listener_reads.json", "spotify_listener_reads"},
                {"s4a-capture-", "s4a_capture", "", ".json"},
            },
        // The readers' files go with the readers' generation: a read still running writes none
        // of them back.
        .end_generation =
            [](const std::function<void()>& steps) {
                // Uses the same generation object that record writes under, so clearing and
                // recording meet on one lock.
                reader_store::generation().end_generation(steps);
            },
    };
}

}  // namespace brindlecove::connectors::spotify_artist

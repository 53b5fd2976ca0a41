#include "connectors/spotify_artist/registration.hpp"

#include "connectors/spotify_artist/artist_session.hpp"
#include "connectors/spotify_artist/command_rows.hpp"

namespace brindlecove::connectors::spotify_artist {

framework::registration::Registration registration() {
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
    };
}

}  // namespace brindlecove::connectors::spotify_artist

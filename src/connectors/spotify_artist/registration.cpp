#include "connectors/spotify_artist/registration.hpp"

namespace brindlecove::connectors::spotify_artist {

framework::registration::Registration registration() {
    return {
        .key = "spotify_artist",
        // No session store exists in this build, so there is nothing to remove per identity;
        // the reader's own disconnect joins here with it.
        .clear_identity_data = [](const platform::AppHandle&, const std::string&)
            -> std::expected<void, std::string> { return {}; },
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

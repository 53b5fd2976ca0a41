/*
 * Builds the program's list of connector registrations and hands out one shared, read-only copy of
 * it.
 */
#include "connectors/all.hpp"

#include "connectors/facebook/registration.hpp"
#include "connectors/facebook_personal/registration.hpp"
#include "connectors/instagram/registration.hpp"
#include "connectors/linkedin/registration.hpp"
#include "connectors/spotify/registration.hpp"
#include "connectors/spotify_artist/registration.hpp"
#include "connectors/threads/registration.hpp"
#include "connectors/tiktok/registration.hpp"
#include "connectors/x/registration.hpp"
#include "connectors/youtube/registration.hpp"

namespace brindlecove::connectors {

const std::vector<framework::registration::Registration>& all() {
    // Built on the first call and kept until the program ends, so later calls return the same list
    // and references to its elements stay valid. Initialization of a local static is thread-safe.
    // The order written here is the order callers iterate in.
    static const std::vector<framework::registration::Registration> registrations{
        facebook::registration(),       instagram::registration(),
        threads::registration(),        youtube::registration(),
        tiktok::registration(),         x::registration(),
        spotify::registration(),        linkedin::registration(),
        spotify_artist::registration(), facebook_personal::registration(),
    };
    return registrations;
}

}  // namespace brindlecove::connectors

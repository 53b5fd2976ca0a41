#pragma once

// The Spotify for Artists reader's registration (see connectors/framework/registration.hpp). It
// has no connector adapter; it brings the generation commands, and clearing removes its
// generations, harvests, listener reads and capture files.

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::spotify_artist {

framework::registration::Registration registration();

}  // namespace brindlecove::connectors::spotify_artist

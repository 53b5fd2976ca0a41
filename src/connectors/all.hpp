#pragma once

// Every connector of the program, by its registration, in the order of start-up: the adapters
// facebook, instagram, threads, youtube, tiktok, x, spotify and the LinkedIn scaffold, then the
// connectors without an adapter (the Spotify for Artists reader, the Facebook profile).

#include <vector>

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors {

const std::vector<framework::registration::Registration>& all();

}  // namespace brindlecove::connectors

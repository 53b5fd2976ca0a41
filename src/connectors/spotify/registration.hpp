#pragma once

// The Spotify connector's registration (see connectors/framework/registration.hpp).

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::spotify {

framework::manifest::ConnectorManifest manifest();
framework::registration::Registration registration();

}  // namespace brindlecove::connectors::spotify

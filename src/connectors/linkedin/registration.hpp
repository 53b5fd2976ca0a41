#pragma once

// The LinkedIn connector's registration (see connectors/framework/registration.hpp).

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::linkedin {

framework::manifest::ConnectorManifest manifest();
framework::registration::Registration registration();

}  // namespace brindlecove::connectors::linkedin

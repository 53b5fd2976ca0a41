#pragma once

// The X connector's registration (see connectors/framework/registration.hpp).

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::x {

framework::manifest::ConnectorManifest manifest();
framework::registration::Registration registration();

}  // namespace brindlecove::connectors::x

#pragma once

// The YouTube connector's registration (see connectors/framework/registration.hpp).

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::youtube {

framework::manifest::ConnectorManifest manifest();
framework::registration::Registration registration();

}  // namespace brindlecove::connectors::youtube

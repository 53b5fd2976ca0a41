#pragma once

// The Facebook Pages connector's registration (see connectors/framework/registration.hpp).

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::facebook {

framework::manifest::ConnectorManifest manifest();
framework::registration::Registration registration();

}  // namespace brindlecove::connectors::facebook

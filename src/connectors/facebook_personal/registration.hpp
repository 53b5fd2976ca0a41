#pragma once

// The Facebook profile connector's registration (see connectors/framework/registration.hpp). It
// has no connector adapter; clearing removes its token and its cache.

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::facebook_personal {

framework::registration::Registration registration();

}  // namespace brindlecove::connectors::facebook_personal

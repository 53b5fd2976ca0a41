#pragma once

// The Instagram connector's registration (see connectors/framework/registration.hpp).

#include <string>

#include "connectors/framework/registration.hpp"
#include "connectors/instagram/types.hpp"

namespace brindlecove::connectors::instagram {

framework::manifest::ConnectorManifest manifest();
framework::registration::Registration registration();

// The account's name for the connector interface: the profile's user name, or the manifest's
// display name, "Instagram", for details without a profile.
std::string label_of(const types::InstagramAccountDetails& details);

}  // namespace brindlecove::connectors::instagram

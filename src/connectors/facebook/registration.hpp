#pragma once

// The Facebook Pages connector's registration (see connectors/framework/registration.hpp).

#include <string_view>

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::facebook {

// Why a Page token pulled from the cloud is not stored.
inline constexpr std::string_view kBadCloudPageId =
    "the Facebook Page id is empty or holds control characters";

framework::manifest::ConnectorManifest manifest();
framework::registration::Registration registration();

}  // namespace brindlecove::connectors::facebook

#pragma once

// The Facebook Pages connector's registration (see connectors/framework/registration.hpp).

#include <string_view>

#include "connectors/framework/registration.hpp"

namespace brindlecove::connectors::facebook {

// The cloud's names: the provider key of the Facebook identities, and their identity types of
// this connector's (the Pages user, whose account the cloud pairs, and a Page). The third, the
// profile, is connectors/facebook_personal's.
inline constexpr std::string_view kProvider = "facebook";
inline constexpr std::string_view kUserIdentityType = "account";
inline constexpr std::string_view kPageIdentityType = "page";

// Why a Page token pulled from the cloud is not stored.
inline constexpr std::string_view kBadCloudPageId =
    "the Facebook Page id is empty or holds control characters";

framework::manifest::ConnectorManifest manifest();
framework::registration::Registration registration();

}  // namespace brindlecove::connectors::facebook

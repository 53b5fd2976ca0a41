#pragma once

// A connector's pairing in the identity map, as the forget step (connectors/framework/forget.hpp)
// changes it: removed when the account goes, marked unread when a sign-in stores a set whose
// account is not read yet.

#include <string_view>

#include "cloud/identity_map.hpp"
#include "connectors/framework/forget.hpp"

namespace brindlecove::cloud {

inline connectors::framework::forget::Pairing identity_pairing(std::string_view provider) {
    return {.provider = provider,
            .clear = &identity_map::clear_provider,
            .mark_unread = &identity_map::record_unread};
}

}  // namespace brindlecove::cloud

#pragma once

// The X sign-in's words for the local OAuth callback server.

#include "connectors/framework/loopback_types.hpp"

namespace brindlecove::connectors::x::oauth {

inline constexpr framework::loopback::Words kLoopbackWords{
    .connector = "x",
    .provider = "X",
    .prefix = "X",
    .register_hint =
        "register the matching redirect URI in your X Developer Portal app "
        "configuration",
};

}  // namespace brindlecove::connectors::x::oauth

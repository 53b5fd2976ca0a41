#pragma once

// The Threads sign-in's words for the local OAuth callback server.

#include "connectors/framework/loopback_types.hpp"

namespace brindlecove::connectors::threads::oauth {

inline constexpr framework::loopback::Words kLoopbackWords{
    .connector = "threads",
    .provider = "Threads",
    .prefix = "THREADS",
    .register_hint =
        "register the matching redirect URI in your Threads App's redirect "
        "callback URLs",
};

}  // namespace brindlecove::connectors::threads::oauth

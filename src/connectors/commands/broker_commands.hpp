#pragma once

// The page's two commands about the sign-in broker.
//
// - oauth_broker_cancel: asks the running brokered sign-in to stop before its next claim;
//   answers null. A cancel while no brokered sign-in runs is forgotten when the next starts.
// - oauth_broker_available: answers true. It reads the stored cloud session on the way, but a
//   sign-in without one fails on its own ("Sign in to your Brindlecove account first"), so the
//   answer does not depend on it.
//
// Both are synchronous and never fail.

#include "platform/app_context.hpp"

namespace brindlecove::connectors::commands::broker_commands {

void oauth_broker_cancel();
bool oauth_broker_available(platform::AppContext& app);

}  // namespace brindlecove::connectors::commands::broker_commands

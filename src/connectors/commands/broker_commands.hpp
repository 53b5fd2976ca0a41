#pragma once

// The page's two commands about the sign-in broker.
//
// - oauth_broker_cancel: asks the running brokered sign-in to stop before its next claim;
//   answers null. A cancel while no brokered sign-in runs is forgotten when the next starts.
// - oauth_broker_available: whether a Brindlecove Cloud session is stored, by the rule a
//   brokered sign-in applies (`broker::cloud_session_token`): false without a data directory,
//   with nothing stored, with a store that cannot be read right now (a locked keyring) or with
//   a stored value that holds no usable token. The page shows the cloud sign-in state from it.
//   Cheap enough for the main thread: nothing stored needs no key, and the store's key is
//   looked up once per process.
//
// Both are synchronous and never fail.

#include "platform/app_context.hpp"

namespace brindlecove::connectors::commands::broker_commands {

void oauth_broker_cancel();
bool oauth_broker_available(platform::AppContext& app);

}  // namespace brindlecove::connectors::commands::broker_commands

#pragma once

// The page's two commands about the sign-in broker.
//
// - oauth_broker_cancel: asks the running brokered sign-in to stop before its next claim;
//   answers null. A cancel while no brokered sign-in runs is forgotten when the next starts.
// - oauth_broker_available: answers true without reading the keyring: a sign-in without a
//   stored cloud session fails on its own ("Sign in to your Brindlecove account first"), so
//   the answer does not depend on it, and the main thread does not wait for the keyring.
//
// Both are synchronous and never fail.

namespace brindlecove::connectors::commands::broker_commands {

void oauth_broker_cancel();
bool oauth_broker_available();

}  // namespace brindlecove::connectors::commands::broker_commands

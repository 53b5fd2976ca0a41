#pragma once

// The Facebook Pages connector's session: its generation (which sign-in the stored state
// belongs to) and the disconnect that ends it.
//
// The disconnect forgets everything the connector stored: the user token, the identity-map
// pairing, the primary and every keyed Page token, the Page ledger, facebook_cache.json and
// facebook_messenger_cache.json. It moves the session generation on and removes all of it
// under the cache lock, so a flow that started before it writes nothing back. Nothing is
// revoked at Facebook or the cloud.

#include <expected>
#include <filesystem>

#include "connectors/facebook/api.hpp"
#include "connectors/framework/session_generation.hpp"

namespace brindlecove::connectors::facebook::flow {

// The process's Facebook session generation, guarded by the cache lock.
connectors::framework::SessionGeneration& session_generation();

// In order: the user token and the primary Page token (a failure of either ends the disconnect
// with Other and the secret store's text, the later steps undone; the identity-map pairing is
// cleared between them), then the keyed token of every Page id of the cache and of the ledger,
// each one tried. When every Page token is gone, the ledger and both caches are removed (the
// first failure ends it with Other). When some remain, the ledger is rewritten with the ids
// still held, both caches are still removed, and the answer is Other with the first failed
// deletion's text, so that a second disconnect retries them. Items and files already gone count
// as removed.
api::Result<void> disconnect(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::facebook::flow

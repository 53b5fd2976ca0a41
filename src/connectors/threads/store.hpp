#pragma once

// The stored Threads sign-in: one secret-store item, namespace `threads`, account
// `oauth_tokens`, holding the token set's compact JSON {"access_token","expires_at","scope"}.
// Deleting it belongs to the flow (see flow.hpp), under the connector's sign-in generation.

#include <expected>
#include <optional>
#include <string_view>

#include "connectors/threads/types.hpp"

namespace brindlecove::connectors::threads::store {

inline constexpr std::string_view kProvider = "threads";

// The stored set, none when nothing is stored; Other with the secret store's message, or
// "failed to parse stored tokens: {}" for an item that is not a token set (left as it is).
std::expected<std::optional<types::ThreadsTokenSet>, types::ThreadsError> load_tokens();

// Replaces the stored set; Other with the secret store's message on failure.
std::expected<void, types::ThreadsError> save_tokens(const types::ThreadsTokenSet& tokens);

// Whether a set could be stored now (the keyring unlocked), storing nothing; Other with the
// secret store's message.
std::expected<void, types::ThreadsError> can_save_tokens();

}  // namespace brindlecove::connectors::threads::store

#pragma once

// The stored X sign-in: one secret-store item, namespace `x`, account `oauth_tokens`, holding
// the token set's compact JSON {"access_token","refresh_token","expires_at","scope"}
// (refresh_token null when X granted none). Writes and deletions made by the flow go through
// the connector's sign-in generation (see flow.hpp).

#include <expected>
#include <optional>
#include <string_view>

#include "connectors/x/types.hpp"

namespace brindlecove::connectors::x::store {

inline constexpr std::string_view kProvider = "x";

// The stored set, none when nothing is stored; Other with the secret store's message, or
// "failed to parse stored tokens: {}" for an item that is not a token set (left as it is).
std::expected<std::optional<types::XTokenSet>, types::XError> load_tokens();

// Replaces the stored set; Other with the secret store's message on failure.
std::expected<void, types::XError> save_tokens(const types::XTokenSet& tokens);

// Deletes the stored set; nothing stored is success. Other with the secret store's message.
std::expected<void, types::XError> clear_tokens();

// Whether a set could be stored now (the keyring unlocked), storing nothing; Other with the
// secret store's message.
std::expected<void, types::XError> can_save_tokens();

}  // namespace brindlecove::connectors::x::store

#pragma once

// The stored Facebook profile sign-in: one secret-store item, namespace `facebook_personal`,
// account `oauth_tokens`, holding the token set's compact JSON. The cloud identity migration
// reads and writes the same item through these calls.

#include <expected>
#include <optional>
#include <string_view>

#include "connectors/facebook_personal/types.hpp"

namespace brindlecove::connectors::facebook_personal::user_store {

inline constexpr std::string_view kProvider = "facebook_personal";

// The stored set, none when nothing is stored; Other with the secret store's message, or
// "failed to parse stored tokens: {}" for an item that is not a token set.
std::expected<std::optional<types::FacebookPersonalTokenSet>, types::FacebookPersonalError>
load_tokens();

// Replaces the stored set; Other with the secret store's message on failure.
std::expected<void, types::FacebookPersonalError> save_tokens(
    const types::FacebookPersonalTokenSet& tokens);

// Forgets the stored set; nothing stored is success. Other with the secret store's message.
std::expected<void, types::FacebookPersonalError> clear_tokens();

// Whether a set could be stored now (the keyring unlocked), storing nothing; Other with the
// secret store's message.
std::expected<void, types::FacebookPersonalError> can_save_tokens();

}  // namespace brindlecove::connectors::facebook_personal::user_store

#pragma once

// The signed-in Facebook user's token: secret store namespace `facebook`, account
// `oauth_tokens`, holding the token set's compact JSON (read strictly).

#include <expected>
#include <optional>
#include <string_view>

#include "connectors/facebook/types.hpp"

namespace brindlecove::connectors::facebook::user_store {

inline constexpr std::string_view kProvider = "facebook";

// The stored set, none when nothing is stored; Other with the secret store's message, or
// "failed to parse stored tokens: {}" for an item that is not a token set.
std::expected<std::optional<types::FacebookTokenSet>, types::FacebookError> load_tokens();

// Replaces the stored set; Other with the secret store's message on failure.
std::expected<void, types::FacebookError> save_tokens(const types::FacebookTokenSet& tokens);

}  // namespace brindlecove::connectors::facebook::user_store

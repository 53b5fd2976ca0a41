#pragma once

// The stored YouTube sign-in: one secret-store item, namespace `youtube`, account
// `oauth_tokens`, holding the token set's compact JSON.

#include <expected>
#include <optional>
#include <string_view>

#include "connectors/youtube/types.hpp"

namespace brindlecove::connectors::youtube::store {

inline constexpr std::string_view kProvider = "youtube";

// The stored set, none when nothing is stored; Other with the secret store's message, or
// "failed to parse stored tokens: {}" for an item that is not a token set.
std::expected<std::optional<types::TokenSet>, types::YoutubeError> load_tokens();

// Replaces the stored set; Other with the secret store's message on failure.
std::expected<void, types::YoutubeError> save_tokens(const types::TokenSet& tokens);

// Forgets the stored set; nothing stored is success. Other with the secret store's message.
std::expected<void, types::YoutubeError> delete_tokens();

}  // namespace brindlecove::connectors::youtube::store

#pragma once

// The stored TikTok sign-in: one secret-store item, namespace `tiktok`, account `oauth_tokens`,
// holding the token set's compact JSON. Deleting it belongs to the flow (see flow.hpp), under the
// connector's sign-in generation.

#include <expected>
#include <optional>
#include <string_view>

#include "connectors/tiktok/types.hpp"

namespace brindlecove::connectors::tiktok::store {

inline constexpr std::string_view kProvider = "tiktok";

// The stored set, none when nothing is stored; Other with the secret store's message, or
// "failed to parse stored tokens: {}" for an item that is not a token set (left in place).
std::expected<std::optional<types::TikTokTokenSet>, types::TikTokError> load_tokens();

// Replaces the stored set; Other with the secret store's message on failure.
std::expected<void, types::TikTokError> save_tokens(const types::TikTokTokenSet& tokens);

}  // namespace brindlecove::connectors::tiktok::store

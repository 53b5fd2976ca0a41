#pragma once

// The stored Spotify sign-in: one secret-store item, namespace `spotify`, account
// `oauth_tokens`, holding the token set's compact JSON.

#include <expected>
#include <optional>
#include <string_view>

#include "connectors/spotify/types.hpp"

namespace brindlecove::connectors::spotify::store {

inline constexpr std::string_view kProvider = "spotify";

// The stored set, none when nothing is stored; Other with the secret store's message, or
// "failed to parse stored tokens: {}" for an item that is not a token set.
std::expected<std::optional<types::SpotifyTokenSet>, types::SpotifyError> load_tokens();

// Replaces the stored set; Other with the secret store's message on failure.
std::expected<void, types::SpotifyError> save_tokens(const types::SpotifyTokenSet& tokens);

// Forgets the stored set; nothing stored is success. Other with the secret store's message.
std::expected<void, types::SpotifyError> delete_tokens();

}  // namespace brindlecove::connectors::spotify::store

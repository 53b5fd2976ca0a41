#pragma once

// The stored Instagram sign-in: one secret-store item, namespace `instagram`, account
// `oauth_tokens`, holding the token set's compact JSON. Also the one thing this connector reads
// of the Facebook Pages connector: the Page id of the primary Page token it stores (namespace
// `facebook_page`, account `page_token`), which is how the linked Instagram account is found.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/instagram/types.hpp"

namespace brindlecove::connectors::instagram::store {

inline constexpr std::string_view kProvider = "instagram";

// The stored set, none when nothing is stored; Other with the secret store's message, or
// "failed to parse stored tokens: {}" for an item that is not a token set.
std::expected<std::optional<types::InstagramTokenSet>, types::InstagramError> load_tokens();

// Replaces the stored set; Other with the secret store's message on failure.
std::expected<void, types::InstagramError> save_tokens(const types::InstagramTokenSet& tokens);

// Forgets the stored set; nothing stored is success. Other with the secret store's message.
std::expected<void, types::InstagramError> delete_tokens();

// The `page_id` of the Facebook Pages connector's primary Page token, exactly as stored; none
// when nothing is stored, the item cannot be read or is not a Page token ({"page_id":text,
// "access_token":text}). The Page's own access token is read past and never kept.
std::optional<std::string> primary_page_id();

}  // namespace brindlecove::connectors::instagram::store

#pragma once

// The Page tokens: secret store namespace `facebook_page`, account `page_token` for the
// primary Page (the connector's target Page) and `page_token:<page id>` for each Page stored
// under its id. Each item holds the FacebookPageToken's compact JSON, read strictly. The
// Instagram connector and the cloud identity migration read and write the same items.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/facebook/types.hpp"

namespace brindlecove::connectors::facebook::store {

inline constexpr std::string_view kNamespace = "facebook_page";
inline constexpr std::string_view kPrimaryAccount = "page_token";

// "page_token:" followed by the Page id.
std::string keyed_account(std::string_view page_id);

template <class T>
using Result = std::expected<T, types::FacebookError>;

// The primary Page token; none when nothing is stored. Failures: Other with the secret store's
// message, or "failed to parse stored page token: {}".
Result<std::optional<types::FacebookPageToken>> load_page_token();
Result<void> save_page_token(const types::FacebookPageToken& token);

// The token for `page_id`: its keyed entry when one is stored, else the primary entry when its
// `page_id` is exactly `page_id`, else none. Both entries are read first, so an unreadable
// primary entry fails even when the keyed one is fine.
Result<std::optional<types::FacebookPageToken>> load_page_token_for(std::string_view page_id);

// Writes the token under the account named by `page_id` (not by the token's own page_id).
Result<void> save_page_token_for(std::string_view page_id, const types::FacebookPageToken& token);

// Removes the keyed entry; none stored is success.
Result<void> clear_page_token_for(std::string_view page_id);

}  // namespace brindlecove::connectors::facebook::store

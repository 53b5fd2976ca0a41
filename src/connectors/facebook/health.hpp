#pragma once

// The Facebook Pages connector's own step of the health rules.

#include <cstdint>
#include <optional>

#include "connectors/framework/health.hpp"

namespace brindlecove::connectors::facebook::health {

// The token step: no Page token (or an unreadable one) gives no_token; otherwise the user
// token's expiry decides, and a missing or unreadable user token counts as valid.
framework::health::TokenExpiryState pages_token_state(
    bool page_token_readable, std::optional<std::int64_t> user_token_expires_at, std::int64_t now);

}  // namespace brindlecove::connectors::facebook::health

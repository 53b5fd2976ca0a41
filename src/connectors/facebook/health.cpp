/*
 * Puts the Page token's readability ahead of the user token's expiry: the expiry is looked at only
 * once a Page token could be read, and the caller supplies the current time.
 */
#include "connectors/facebook/health.hpp"

#include "connectors/framework/token.hpp"

namespace brindlecove::connectors::facebook::health {

framework::health::TokenExpiryState pages_token_state(
    bool page_token_readable, std::optional<std::int64_t> user_token_expires_at, std::int64_t now) {
    if (!page_token_readable) {
        return framework::health::TokenExpiryState::NoToken;
    }
    if (!user_token_expires_at.has_value()) {
        return framework::health::TokenExpiryState::Valid;
    }
    return framework::token::expiry_state(user_token_expires_at, now);
}

}  // namespace brindlecove::connectors::facebook::health

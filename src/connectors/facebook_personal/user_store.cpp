/*
 * Keeps this connector's single token set by passing each call to the shared token store under
 * kProvider. Failures come back through types::other, which gives them the kind Other, so callers
 * tell them apart by message and not by kind.
 */
#include "connectors/facebook_personal/user_store.hpp"

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::facebook_personal::user_store {

namespace token_store = connectors::framework::token_store;
using types::FacebookPersonalError;
using types::FacebookPersonalTokenSet;

std::expected<std::optional<FacebookPersonalTokenSet>, FacebookPersonalError> load_tokens() {
    return token_store::load<FacebookPersonalTokenSet>(kProvider, &types::other);
}

std::expected<void, FacebookPersonalError> save_tokens(const FacebookPersonalTokenSet& tokens) {
    return token_store::save(kProvider, tokens, &types::other);
}

std::expected<void, FacebookPersonalError> can_save_tokens() {
    return token_store::can_save(kProvider, &types::other);
}

// The success value of remove is dropped, since callers only learn that the removal worked.
std::expected<void, FacebookPersonalError> clear_tokens() {
    if (auto removed = token_store::remove(kProvider, &types::other); !removed)
        return std::unexpected(std::move(removed.error()));
    return {};
}

}  // namespace brindlecove::connectors::facebook_personal::user_store

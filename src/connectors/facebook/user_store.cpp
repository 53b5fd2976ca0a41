/*
 * Keeps the signed-in user's token set in the shared token store under kProvider; both calls pass
 * types::other as the error maker, so a failure reaches the caller as a FacebookError of kind
 * Other.
 */
#include "connectors/facebook/user_store.hpp"

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::facebook::user_store {

namespace token_store = connectors::framework::token_store;
using types::FacebookError;
using types::other;

std::expected<std::optional<types::FacebookTokenSet>, FacebookError> load_tokens() {
    return token_store::load<types::FacebookTokenSet>(kProvider, &other);
}

std::expected<void, FacebookError> save_tokens(const types::FacebookTokenSet& tokens) {
    return token_store::save(kProvider, tokens, &other);
}

}  // namespace brindlecove::connectors::facebook::user_store

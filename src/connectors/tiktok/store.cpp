/*
 * Loads and saves the TikTok token set through the framework's token store; both calls use
 * `kProvider`, so they reach the same item, and failures become `TikTokError` through
 * `types::other`.
 */
#include "connectors/tiktok/store.hpp"

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::tiktok::store {

namespace token_store = connectors::framework::token_store;

std::expected<std::optional<types::TikTokTokenSet>, types::TikTokError> load_tokens() {
    return token_store::load<types::TikTokTokenSet>(kProvider, &types::other);
}

std::expected<void, types::TikTokError> save_tokens(const types::TikTokTokenSet& tokens) {
    return token_store::save(kProvider, tokens, &types::other);
}

}  // namespace brindlecove::connectors::tiktok::store

/*
 * Binds the shared token store to this connector's provider name and error type, with `other`
 * passed along to build the errors.
 */
#include "connectors/youtube/store.hpp"

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::youtube::store {

namespace token_store = connectors::framework::token_store;
using types::other;
using types::YoutubeError;

std::expected<std::optional<types::TokenSet>, YoutubeError> load_tokens() {
    return token_store::load<types::TokenSet>(kProvider, &other);
}

std::expected<void, YoutubeError> save_tokens(const types::TokenSet& tokens) {
    return token_store::save(kProvider, tokens, &other);
}

std::expected<void, YoutubeError> delete_tokens() {
    // Any success value of remove is dropped, so callers learn only whether it failed.
    if (auto removed = token_store::remove(kProvider, &other); !removed)
        return std::unexpected(std::move(removed.error()));
    return {};
}

}  // namespace brindlecove::connectors::youtube::store

/*
 * Binds the framework's generic token store to Spotify's provider name and token set type; each
 * call passes `other`, which turns a failure text into this connector's error.
 */
#include "connectors/spotify/store.hpp"

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::spotify::store {

namespace token_store = connectors::framework::token_store;
using types::other;
using types::SpotifyError;

std::expected<std::optional<types::SpotifyTokenSet>, SpotifyError> load_tokens() {
    return token_store::load<types::SpotifyTokenSet>(kProvider, &other);
}

std::expected<void, SpotifyError> save_tokens(const types::SpotifyTokenSet& tokens) {
    return token_store::save(kProvider, tokens, &other);
}

std::expected<void, SpotifyError> delete_tokens() {
    // Only the error is passed on; the value of a successful removal is dropped.
    if (auto removed = token_store::remove(kProvider, &other); !removed)
        return std::unexpected(std::move(removed.error()));
    return {};
}

}  // namespace brindlecove::connectors::spotify::store

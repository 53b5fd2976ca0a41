#include "connectors/youtube/store.hpp"

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::youtube::store {

namespace token_store = connectors::framework::token_store;
using types::YoutubeError;
using types::YoutubeErrorKind;

namespace {
YoutubeError other(std::string message) {
    return {YoutubeErrorKind::Other, std::move(message)};
}
}  // namespace

std::expected<std::optional<types::TokenSet>, YoutubeError> load_tokens() {
    auto loaded = token_store::load<types::TokenSet>(kProvider);
    if (!loaded)
        return std::unexpected(other(std::move(loaded.error())));
    return std::move(*loaded);
}

std::expected<void, YoutubeError> save_tokens(const types::TokenSet& tokens) {
    if (auto saved = token_store::save(kProvider, tokens); !saved)
        return std::unexpected(other(std::move(saved.error())));
    return {};
}

std::expected<void, YoutubeError> delete_tokens() {
    if (auto removed = token_store::remove(kProvider); !removed)
        return std::unexpected(other(std::move(removed.error())));
    return {};
}

}  // namespace brindlecove::connectors::youtube::store

/*
 * Keeps the X token set as one item under `kProvider` in the framework's token store. Each call
 * passes `other`, so a store failure reaches the caller as an XError of kind Other.
 */
#include "connectors/x/store.hpp"

#include <utility>

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::x::store {

namespace token_store = connectors::framework::token_store;
using types::other;
using types::XError;

std::expected<std::optional<types::XTokenSet>, XError> load_tokens() {
    return token_store::load<types::XTokenSet>(kProvider, &other);
}

std::expected<void, XError> save_tokens(const types::XTokenSet& tokens) {
    return token_store::save(kProvider, tokens, &other);
}

std::expected<void, XError> can_save_tokens() {
    return token_store::can_save(kProvider, &other);
}

std::expected<void, XError> clear_tokens() {
    // Only a failure is passed on; the success value is dropped.
    if (auto removed = token_store::remove(kProvider, &other); !removed)
        return std::unexpected(std::move(removed.error()));
    return {};
}

}  // namespace brindlecove::connectors::x::store

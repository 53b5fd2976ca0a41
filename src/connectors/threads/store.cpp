/*
 * Binds the framework's token store to the Threads provider name and token set. Each function
 * passes the same name, so loading, saving and checking concern the same stored item, and hands
 * over types::other as the function that makes a ThreadsError.
 */
#include "connectors/threads/store.hpp"

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::threads::store {

namespace token_store = connectors::framework::token_store;
using types::other;
using types::ThreadsError;

std::expected<std::optional<types::ThreadsTokenSet>, ThreadsError> load_tokens() {
    return token_store::load<types::ThreadsTokenSet>(kProvider, &other);
}

std::expected<void, ThreadsError> save_tokens(const types::ThreadsTokenSet& tokens) {
    return token_store::save(kProvider, tokens, &other);
}

std::expected<void, ThreadsError> can_save_tokens() {
    return token_store::can_save(kProvider, &other);
}

}  // namespace brindlecove::connectors::threads::store

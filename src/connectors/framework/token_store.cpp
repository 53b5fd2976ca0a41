/*
 * Asks the secret store about a provider's item under the fixed account kAccount and turns a
 * refusal into this store's Failure. Message and locked flag are copied together, so a caller can
 * still tell a locked keyring from other failures.
 */
#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::framework::token_store {

std::expected<void, Failure> remove(std::string_view provider) {
    if (auto removed = runtime::secure_store::remove(provider, kAccount); !removed)
        return std::unexpected(Failure{removed.error().message(), removed.error().locked});
    return {};
}

std::expected<void, Failure> can_save(std::string_view provider) {
    // The temporary store lives until the overload has returned its result by value.
    return can_save(runtime::secure_store::SecureStore(runtime::secure_store::backend()), provider);
}

std::expected<void, Failure> can_save(const runtime::secure_store::SecureStore& store,
                                      std::string_view provider) {
    if (auto writable = store.can_store(provider, kAccount); !writable)
        return std::unexpected(Failure{writable.error().message(), writable.error().locked});
    return {};
}

}  // namespace brindlecove::connectors::framework::token_store

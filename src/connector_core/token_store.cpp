/*
 * Removes a provider's entry under the fixed account kAccount and passes on only the message of a
 * failure.
 */
#include "connector_core/token_store.hpp"

namespace brindlecove::connector_core::token_store {

std::expected<void, std::string> remove(std::string_view provider) {
    if (auto removed = secure_store::remove(provider, kAccount); !removed)
        return std::unexpected(removed.error().message());
    return {};
}

}  // namespace brindlecove::connector_core::token_store

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::framework::token_store {

std::expected<void, std::string> remove(std::string_view provider) {
    if (auto removed = runtime::secure_store::remove(provider, kAccount); !removed)
        return std::unexpected(removed.error().message());
    return {};
}

std::expected<void, std::string> can_save(std::string_view provider) {
    if (auto writable = runtime::secure_store::can_store(provider, kAccount); !writable)
        return std::unexpected(writable.error().message());
    return {};
}

}  // namespace brindlecove::connectors::framework::token_store

#include "connectors/framework/token_store.hpp"

namespace brindlecove::connectors::framework::token_store {

std::expected<void, std::string> remove(std::string_view provider) {
    if (auto removed = runtime::secure_store::remove(provider, kAccount); !removed)
        return std::unexpected(removed.error().message());
    return {};
}

}  // namespace brindlecove::connectors::framework::token_store

#include "connectors/facebook/messenger_cache.hpp"

#include "connectors/facebook/cache.hpp"

namespace brindlecove::connectors::facebook::messenger_cache {

std::expected<void, std::string> clear(const std::filesystem::path& data_dir) {
    return cache::clear_file(data_dir / kCacheFile);
}

}  // namespace brindlecove::connectors::facebook::messenger_cache

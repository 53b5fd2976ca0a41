/*
 * Keeps the connector's cache in one JSON file by way of the framework's file helper and turns
 * that helper's errors into plain message strings. `load`, `save` and `clear` take no lock
 * themselves; `update` runs load, change and save with the shared mutex, so other code that
 * combines them has to hold `cache_lock` itself.
 */
#include "connectors/facebook_personal/cache.hpp"

#include <fmt/format.h>

#include "connectors/framework/json_file.hpp"

namespace brindlecove::connectors::facebook_personal::cache {

namespace json_file = connectors::framework::json_file;
using types::FacebookPersonalCache;

std::expected<FacebookPersonalCache, std::string> load(const std::filesystem::path& data_dir) {
    auto cache = json_file::load<FacebookPersonalCache>(data_dir / kCacheFile);
    if (!cache)
        return std::unexpected(cache.error().message());
    // The outer layer carries a refusal, handled above; an inner layer without a value becomes a
    // default cache, with no profile and no conversations.
    return std::move(*cache).value_or(FacebookPersonalCache{});
}

std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const FacebookPersonalCache& cache) {
    if (auto saved = json_file::save(data_dir / kCacheFile, cache); !saved) {
        return std::unexpected(json_file::describe(
            saved.error(), "failed to create cache directory: ", "failed to write cache file: "));
    }
    return {};
}

std::expected<void, std::string> clear(const std::filesystem::path& data_dir) {
    if (auto removed = json_file::clear(data_dir / kCacheFile); !removed)
        return std::unexpected(
            fmt::format("failed to remove cache file: {}", removed.error().message()));
    return {};
}

std::mutex& cache_lock() {
    // One mutex for the whole process, created on first use. It is not recursive: a `change` given
    // to `update` must not call `update` again.
    static std::mutex lock;
    return lock;
}

std::expected<void, std::string> update(const std::filesystem::path& data_dir,
                                        const std::function<void(FacebookPersonalCache&)>& change) {
    return json_file::update(
        cache_lock(), [&] { return load(data_dir); }, change,
        [&](const FacebookPersonalCache& cache) { return save(data_dir, cache); });
}

}  // namespace brindlecove::connectors::facebook_personal::cache

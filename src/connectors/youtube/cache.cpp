/*
 * Keeps the channel snapshot on disk and turns each JSON-file failure into a message string, so
 * callers see only text errors.
 */
#include "connectors/youtube/cache.hpp"

#include <fmt/format.h>

#include "cloud/identity_map.hpp"
#include "connectors/framework/json_file.hpp"
#include "connectors/youtube/store.hpp"

namespace brindlecove::connectors::youtube::cache {

namespace json_file = connectors::framework::json_file;

std::expected<types::YoutubeCache, std::string> load(const std::filesystem::path& data_dir) {
    auto cache = json_file::load<types::YoutubeCache>(data_dir / kCacheFile);
    if (!cache)
        return std::unexpected(cache.error().message());
    // The load can succeed with no record in hand; the default cache then stands in, so callers
    // need no separate case for a first run.
    return std::move(*cache).value_or(types::YoutubeCache{});
}

std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::YoutubeCache& cache) {
    if (auto saved = json_file::save(data_dir / kCacheFile, cache); !saved)
        return std::unexpected(save_failure(saved.error(), "cache file"));
    // Runs only once the file is written, so a failed save leaves the identity map as it was. A
    // cache without details names no channel and records nothing.
    if (cache.details)
        cloud::identity_map::record(data_dir, store::kProvider, cache.details->channel_id);
    return {};
}

// Also used by the extras cache: passing "extras cache file" makes the write prefix "failed to
// write extras cache file: ", while the directory prefix is the same for both files.
std::string save_failure(const json_file::WriteError& failure, std::string_view file) {
    return json_file::describe(
        failure, "failed to create cache directory: ", fmt::format("failed to write {}: ", file));
}

std::expected<void, std::string> clear(const std::filesystem::path& data_dir) {
    if (auto removed = json_file::clear(data_dir / kCacheFile); !removed)
        return std::unexpected(
            fmt::format("failed to remove cache file: {}", removed.error().message()));
    return {};
}

std::expected<void, std::string> clear_extras(const std::filesystem::path& data_dir) {
    if (auto removed = json_file::clear(data_dir / kExtrasCacheFile); !removed)
        return std::unexpected(
            fmt::format("failed to remove extras cache file: {}", removed.error().message()));
    return {};
}

}  // namespace brindlecove::connectors::youtube::cache

/*
 * Keeps the last account snapshot as a JSON file in the data directory. Loading, saving and
 * clearing share one file name and turn the framework's file errors into plain strings, which
 * callers wrap in their own error type.
 */
#include "connectors/spotify/cache.hpp"

#include <fmt/format.h>

#include "cloud/identity_map.hpp"
#include "connectors/framework/json_file.hpp"
#include "connectors/spotify/store.hpp"

namespace brindlecove::connectors::spotify::cache {

namespace json_file = connectors::framework::json_file;

std::expected<std::optional<types::SpotifyAccountDetails>, std::string> load(
    const std::filesystem::path& data_dir) {
    auto cache = json_file::load<types::SpotifyCache>(data_dir / kCacheFile);
    if (!cache)
        return std::unexpected(cache.error().message());
    // An empty value is a success here, so callers can tell "no snapshot yet" from a file that
    // could not be read.
    if (!*cache)
        return std::nullopt;
    return std::move((*cache)->details);
}

std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::SpotifyCache& cache) {
    if (auto saved = json_file::save(data_dir / kCacheFile, cache); !saved) {
        return std::unexpected(json_file::describe(
            saved.error(), "failed to create cache directory: ", "failed to write cache file: "));
    }
    // Runs after the write succeeded, so the pairing does not name an account whose snapshot
    // failed to save. Null details carry no user id to record.
    if (cache.details)
        cloud::identity_map::record(data_dir, store::kProvider, cache.details->user_id);
    return {};
}

std::expected<void, std::string> clear(const std::filesystem::path& data_dir) {
    if (auto removed = json_file::clear(data_dir / kCacheFile); !removed)
        return std::unexpected(
            fmt::format("failed to remove cache file: {}", removed.error().message()));
    return {};
}

}  // namespace brindlecove::connectors::spotify::cache

/*
 * Keeps the last X account snapshot in one JSON file under the given data directory, turning file
 * errors into message texts.
 */
#include "connectors/x/cache.hpp"

#include <fmt/format.h>

#include "connectors/framework/json_file.hpp"

namespace brindlecove::connectors::x::cache {

namespace json_file = connectors::framework::json_file;

std::expected<std::optional<types::XAccountDetails>, std::string> load(
    const std::filesystem::path& data_dir) {
    auto cache = json_file::load<types::XCache>(data_dir / kCacheFile);
    if (!cache)
        return std::unexpected(cache.error().message());
    // When the reader yields no record, the caller gets an empty snapshot and no error, so
    // "nothing cached" stays distinct from a failed read.
    if (!*cache)
        return std::nullopt;
    return std::move((*cache)->details);
}

std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::XAccountDetails& details) {
    // Writes a record built from these details alone; nothing is read first, so nothing is merged.
    // The two lead texts tell a directory failure from a file failure.
    if (auto saved = json_file::save(data_dir / kCacheFile, types::XCache{details}); !saved)
        return std::unexpected(json_file::describe(
            saved.error(), "failed to create cache directory: ", "failed to write cache file: "));
    return {};
}

std::expected<void, std::string> clear(const std::filesystem::path& data_dir) {
    if (auto removed = json_file::clear(data_dir / kCacheFile); !removed)
        return std::unexpected(
            fmt::format("failed to remove cache file: {}", removed.error().message()));
    return {};
}

}  // namespace brindlecove::connectors::x::cache

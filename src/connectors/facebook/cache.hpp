#pragma once

// facebook_cache.json in the application data directory: every kept Page's record by Page id,
// the managed Page list and the comment threads by post id.
//
// A missing or unparsable file, one malformed record anywhere, or nesting past the parse's
// depth limit reads as the empty cache; a file that is there but refused (json_file::read_text)
// answers its refusal's message, and a load-change-save then changes nothing. A file in the older
// layout (the primary Page's `details` beside `secondary_pages`) is converted in memory and left on
// disk as it is until the next save. Saving writes the current layout whole and atomically.
//
// Every load-change-save goes through `update`, which holds the connector's one cache lock for
// the whole cycle: the file is read again, only the caller's change is applied, and the whole
// file is written back, so two operations that overlap keep each other's changes. Nothing
// inside the lock may wait on the network.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/facebook/types.hpp"

namespace brindlecove::connectors::facebook::cache {

inline constexpr std::string_view kCacheFile = "facebook_cache.json";

std::expected<types::FacebookCache, std::string> load(const std::filesystem::path& data_dir);

// The cache read from a file's text (as `load` reads it).
types::FacebookCache from_text(std::string_view text);

// Failures: "failed to create cache directory: {}", "failed to write cache file: {}".
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::FacebookCache& cache);

// The cache lock: the connector's one write lock, also held by the disconnect while it
// removes what the connector stored (flow.hpp).
std::mutex& cache_lock();

// Load, `change`, save, for a caller that already holds the cache lock. Failures as `save`, and
// `load`'s refusal.
std::expected<void, std::string> apply(const std::filesystem::path& data_dir,
                                       const std::function<void(types::FacebookCache&)>& change);

// Under the cache lock: load, `change`, save. Failures as `apply`.
std::expected<void, std::string> update(const std::filesystem::path& data_dir,
                                        const std::function<void(types::FacebookCache&)>& change);

// The user the cached Pages were read for; none when the cache names none; `load`'s refusal.
std::expected<std::optional<std::string>, std::string> cached_user(
    const std::filesystem::path& data_dir);

// Failure: "failed to remove cache file: {}"; a missing file counts as removed.
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);
// The same for any of the connector's cache files.
std::expected<void, std::string> clear_file(const std::filesystem::path& file);

}  // namespace brindlecove::connectors::facebook::cache

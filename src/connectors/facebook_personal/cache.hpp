#pragma once

// facebook_personal_cache.json in the application data directory: the last profile snapshot
// and the post conversations by post id.
//
// A missing or unparsable file, or one malformed record anywhere in it, reads as the empty
// cache; one that is there but refused (json_file::read_text) answers its refusal's message,
// and an update then changes nothing. Saving writes the whole file atomically.
//
// Every load-change-save goes through `update`, which holds the connector's one cache lock for
// the whole cycle (the file is read again and only the caller's change applied), so a
// conversation fetched while a sync runs is not lost. Nothing inside the lock waits on the
// network.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "connectors/facebook_personal/types.hpp"

namespace brindlecove::connectors::facebook_personal::cache {

inline constexpr std::string_view kCacheFile = "facebook_personal_cache.json";

std::expected<types::FacebookPersonalCache, std::string> load(
    const std::filesystem::path& data_dir);

// Failures: "failed to create cache directory: {}", "failed to write cache file: {}".
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::FacebookPersonalCache& cache);

// Failure: "failed to remove cache file: {}"; a missing file counts as removed.
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

// The cache lock, also held by the disconnect while it removes the file.
std::mutex& cache_lock();

// Under the cache lock: load, `change`, save. Failures as `save`, and `load`'s refusal.
std::expected<void, std::string> update(
    const std::filesystem::path& data_dir,
    const std::function<void(types::FacebookPersonalCache&)>& change);

}  // namespace brindlecove::connectors::facebook_personal::cache

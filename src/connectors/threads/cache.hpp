#pragma once

// The account cache, threads_cache.json in the application data directory: the last snapshot.
// A missing or unparsable file reads as no snapshot. A save replaces the file whole
// through a sibling temporary file, so no reader ever sees half of it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/threads/types.hpp"

namespace brindlecove::connectors::threads::cache {

inline constexpr std::string_view kCacheFile = "threads_cache.json";

// The cached snapshot; none when there is none or the file cannot be parsed; the refusal's
// message of a file that is there but refused (json_file::read_text).
std::expected<std::optional<types::ThreadsAccountDetails>, std::string> load(
    const std::filesystem::path& data_dir);

// Writes {"details":…} whole, creating the directory first. Failures: "failed to create cache
// directory: {}", "failed to write cache file: {}".
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::ThreadsAccountDetails& details);

// Removes the file; a missing file counts as removed. Failure: "failed to remove cache file: {}".
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::threads::cache

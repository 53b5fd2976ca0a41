#pragma once

// The channel cache, youtube_cache.json in the application data directory: the last channel
// snapshot and the ETags of the two conditional requests. A missing or unparsable file reads as
// the empty cache; one that is there but refused (json_file::read_text) answers its refusal's
// message. A save with a snapshot also records the channel as this
// desktop's YouTube account in the identity map.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "connectors/framework/json_file.hpp"
#include "connectors/youtube/types.hpp"

namespace brindlecove::connectors::youtube::cache {

inline constexpr std::string_view kCacheFile = "youtube_cache.json";
inline constexpr std::string_view kExtrasCacheFile = "youtube_extras_cache.json";

std::expected<types::YoutubeCache, std::string> load(const std::filesystem::path& data_dir);

// Failures: "failed to create cache directory: {}", "failed to write cache file: {}".
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::YoutubeCache& cache);

// The text of a failed save of the cache file that the text calls `file` ("cache file",
// "extras cache file"): "failed to create cache directory: {}" or "failed to write {file}: {}".
std::string save_failure(const connectors::framework::json_file::WriteError& failure,
                         std::string_view file);

// Failure: "failed to remove cache file: {}"; a missing file counts as removed.
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

// Removes youtube_extras_cache.json. Failure: "failed to remove extras cache file: {}".
std::expected<void, std::string> clear_extras(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::youtube::cache

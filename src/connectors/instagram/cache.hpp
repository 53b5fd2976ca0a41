#pragma once

// The Instagram cache, instagram_cache.json in the application data directory: the details of
// the last sync. A missing or unparsable file, or one without details, reads as
// nothing. A save of details with a profile also records that account as this desktop's
// Instagram account in the identity map; details with the permission notice leave the pairing
// as it was.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/instagram/types.hpp"

namespace brindlecove::connectors::instagram::cache {

inline constexpr std::string_view kCacheFile = "instagram_cache.json";

// The cached snapshot; the refusal's message of a file that is there but refused
// (json_file::read_text).
std::expected<std::optional<types::InstagramAccountDetails>, std::string> load(
    const std::filesystem::path& data_dir);

// Failures: "failed to create cache directory: {}", "failed to write cache file: {}".
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::InstagramCache& cache);

// Failure: "failed to remove cache file: {}"; a missing file counts as removed.
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

// The Instagram user id the cache names, for the identity map's cache reader; a refused cache's
// message.
std::expected<std::optional<std::string>, std::string> cached_account(
    const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::instagram::cache

#pragma once

// The TikTok cache, tiktok_cache.json in the application data directory: the snapshot of the
// last sync. A missing or unparsable file, or one without a snapshot, reads as
// nothing.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/tiktok/types.hpp"

namespace brindlecove::connectors::tiktok::cache {

inline constexpr std::string_view kCacheFile = "tiktok_cache.json";

// The cached snapshot; the refusal's message of a file that is there but refused
// (json_file::read_text).
std::expected<std::optional<types::TikTokAccountDetails>, std::string> load(
    const std::filesystem::path& data_dir);

// Replaces the file whole (creating its directory); a save with a snapshot then records its open
// id as this connector's pairing in the identity map. Failures: "failed to create cache
// directory: {}", "failed to write cache file: {}"; the identity map is then not touched.
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::TikTokCache& cache);

// Failure: "failed to remove cache file: {}"; a missing file counts as removed.
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

// The open id of the cached profile, for the identity map's cache reader; a refused cache's
// message.
std::expected<std::optional<std::string>, std::string> cached_account(
    const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::tiktok::cache

#pragma once

// The snapshot cache, spotify_cache.json in the application data directory: {"details":…},
// the last snapshot exactly as the page received it. A missing or unparsable file,
// or null details, reads as no snapshot. A save with a snapshot also records its user as this
// desktop's Spotify account in the identity map.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/spotify/types.hpp"

namespace brindlecove::connectors::spotify::cache {

inline constexpr std::string_view kCacheFile = "spotify_cache.json";

// The cached snapshot; the refusal's message of a file that is there but refused
// (json_file::read_text).
std::expected<std::optional<types::SpotifyAccountDetails>, std::string> load(
    const std::filesystem::path& data_dir);

// Failures: "failed to create cache directory: {}", "failed to write cache file: {}"; the
// identity map is then not touched.
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const types::SpotifyCache& cache);

// Failure: "failed to remove cache file: {}"; a missing file counts as removed.
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::spotify::cache

#pragma once

// facebook_messenger_cache.json in the application data directory: the last Messenger
// conversation list of the connected Page.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindlecove::connectors::facebook::messenger_cache {

inline constexpr std::string_view kCacheFile = "facebook_messenger_cache.json";

// Removes the file; a missing file counts as removed. Failure: "failed to remove cache file: {}".
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::facebook::messenger_cache

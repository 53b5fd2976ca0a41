#pragma once

// facebook_messenger_cache.json in the application data directory: the last Messenger
// conversation list of the connected Page with the time it was fetched.
//
// `save` replaces the file whole and atomically (writers of the file in this process wait for
// one another), so a reader sees the old list or the new one, never a mix. The Messenger sync
// makes its save a write of its generation (flow.hpp), so a sync still in flight never writes
// the list back after a disconnect.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/facebook/messenger.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::facebook::messenger_cache {

inline constexpr std::string_view kCacheFile = "facebook_messenger_cache.json";

// The snapshot's JSON as the page receives it.
using types::to_json;

// The conversation list as fetched, with its time in Unix seconds. Read strictly: both members
// required, a repeated key fails, other keys skipped.
struct MessengerConversationsSnapshot {
    std::vector<messenger::MessengerConversation> conversations;
    std::int64_t cached_at_unix = 0;

    bool operator==(const MessengerConversationsSnapshot&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = MessengerConversationsSnapshot;
        return support::json::record<S>("MessengerConversationsSnapshot",
                                        field("conversations", &S::conversations),
                                        field("cachedAtUnix", &S::cached_at_unix));
    }
};

// The snapshot of a file's text; none when the text is not one.
std::optional<MessengerConversationsSnapshot> parse(std::string_view text);

// The stored snapshot; none when the file is missing or not a snapshot; the refusal's message
// of a file that is there but refused (json_file::read_text).
std::expected<std::optional<MessengerConversationsSnapshot>, std::string> load(
    const std::filesystem::path& data_dir);

// Failures: "failed to create cache directory: {}", "failed to serialize cache: {}",
// "failed to write cache file: {}".
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const MessengerConversationsSnapshot& snapshot);

// Removes the file; a missing file counts as removed. Failure: "failed to remove cache file: {}".
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::facebook::messenger_cache

#pragma once

// The small time files of the readers: one JSON object mapping an id to the Unix seconds of its
// last read, and the six-hour throttle they feed. A missing or unparsable file reads as empty; one
// that is there but refused (support::owned_entry: others could change it, it is not the user's,
// the user cannot open it) is an error, never empty, since an empty store would skip the
// throttle. Writing replaces the file whole, under the readers' lock in this process and only
// within the readers' generation the read began in.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/sign_in_generation.hpp"

namespace brindlecove::connectors::spotify_artist::reader_store {

using TimeStore = std::map<std::string, std::int64_t>;

inline constexpr std::int64_t kThrottleSeconds = 21'600;

// The store in `file`; a refused file answers its refusal's message (the file, why, and the
// command that puts it right).
std::expected<TimeStore, std::string> load(const std::filesystem::path& file);

// The readers' generation, over the lock of every file the readers write (the time files and the
// capture files). A read notes `current()` when it starts and writes its files within that
// generation; the clearing of local account data ends it around the removal of those files, so
// that a read begun before writes none of them back.
connectors::framework::SignInGeneration& generation();

// Within the generation `started`: reads the file afresh, sets `id` to `unix_seconds` and writes it
// back; every failure is ignored, and a refused file is left as it is.
void record(std::uint64_t started, const std::filesystem::path& file, const std::string& id,
            std::int64_t unix_seconds);

// When `id`'s last read in `store` lies less than the throttle before `now`: the whole minutes
// left, rounded up and at least 1, as written in a message. The age saturates, so a stored time
// far in the future or the past cannot wrap around.
std::optional<std::string> minutes_left(const TimeStore& store, std::string_view id,
                                        std::int64_t now);

// "s" unless the minutes text is "1".
std::string_view plural(std::string_view minutes);

}  // namespace brindlecove::connectors::spotify_artist::reader_store

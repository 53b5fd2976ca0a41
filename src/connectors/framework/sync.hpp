#pragma once

// The connection-state vocabulary shared with the page, and the report of one sync.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlecove::connectors::framework::sync {

// Only NotConfigured, Disconnected, Connected and ReauthenticationRequired are produced; the
// rest belong to the vocabulary the page understands.
enum class SyncState : std::uint8_t {
    NotConfigured,
    Disconnected,
    Connecting,
    Connected,
    Syncing,
    Synced,
    PartialSync,
    RateLimited,
    PermissionRequired,
    ReauthenticationRequired,
    TemporarilyUnavailable,
    Error,
};

std::string_view to_string(SyncState state);

struct RateLimitInfo {
    std::optional<std::uint64_t> retry_after_secs;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> remaining;

    bool operator==(const RateLimitInfo&) const = default;
};

struct SyncResult {
    std::string connector_id;
    std::int64_t started_at_unix = 0;
    std::int64_t completed_at_unix = 0;
    bool success = false;
    bool partial = false;
    // Record counts per snake_case record type ("recent_videos").
    std::map<std::string, std::uint64_t> counts_by_type;
    std::vector<std::string> warnings;
    std::optional<std::string> safe_error_code;
    std::optional<std::int64_t> last_successful_sync_unix;
    std::optional<std::int64_t> suggested_next_retry_unix;
    std::optional<RateLimitInfo> rate_limit;

    bool operator==(const SyncResult&) const = default;
};

// The answer of a completed sync, as every provider connector gives it: success, not partial,
// no warnings, error code, retry time or rate limit, and the last successful sync equal to the
// completion time.
// A sync that completed with `warnings` (what the user should know about what it could not
// read) is the same answer, partial, with those warnings.
SyncResult completed(std::string connector_id, std::int64_t started_at_unix,
                     std::int64_t completed_at_unix,
                     std::map<std::string, std::uint64_t> counts_by_type,
                     std::vector<std::string> warnings = {});

void to_json(nlohmann::ordered_json& out, SyncState state);
void to_json(nlohmann::ordered_json& out, const RateLimitInfo& info);
// All eleven members always present; absent values as null.
void to_json(nlohmann::ordered_json& out, const SyncResult& result);

}  // namespace brindlecove::connectors::framework::sync

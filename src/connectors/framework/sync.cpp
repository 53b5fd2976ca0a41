/*
 * Turns connection states and sync reports into JSON, and fills in the report of a sync that ran
 * to its end. State names come from one table indexed by the enum's value. A report's rate limit
 * passes through the null helper to its own overload, so an absent one is null, while a present
 * one is an object whose missing numbers are null.
 */
#include "connectors/framework/sync.hpp"

#include <array>
#include <utility>

namespace brindlecove::connectors::framework::sync {

namespace {

// Indexed by the numeric value of SyncState, so the order must match the enum: PartialSync is 6
// and gives "partial_sync". Swapped entries would still compile and send wrong names.
constexpr std::array<std::string_view, 12> kStateNames = {
    "not_configured",
    "disconnected",
    "connecting",
    "connected",
    "syncing",
    "synced",
    "partial_sync",
    "rate_limited",
    "permission_required",
    "reauthentication_required",
    "temporarily_unavailable",
    "error",
};

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value.has_value() ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view to_string(SyncState state) {
    // A value past the last name makes at() throw std::out_of_range instead of reading beyond the
    // table.
    return kStateNames.at(static_cast<std::size_t>(state));
}

SyncResult completed(std::string connector_id, std::int64_t started_at_unix,
                     std::int64_t completed_at_unix,
                     std::map<std::string, std::uint64_t> counts_by_type,
                     std::vector<std::string> warnings) {
    SyncResult result;
    result.connector_id = std::move(connector_id);
    result.started_at_unix = started_at_unix;
    result.completed_at_unix = completed_at_unix;
    result.success = true;
    // Has to come before the warnings are moved from below. One warning gives success and partial
    // both true, and the last successful sync still becomes the completion time.
    result.partial = !warnings.empty();
    result.counts_by_type = std::move(counts_by_type);
    result.warnings = std::move(warnings);
    result.last_successful_sync_unix = completed_at_unix;
    return result;
}

void to_json(nlohmann::ordered_json& out, SyncState state) {
    out = to_string(state);
}

void to_json(nlohmann::ordered_json& out, const RateLimitInfo& info) {
    out = nlohmann::ordered_json::object();
    out["retryAfterSecs"] = or_null(info.retry_after_secs);
    out["limit"] = or_null(info.limit);
    out["remaining"] = or_null(info.remaining);
}

void to_json(nlohmann::ordered_json& out, const SyncResult& result) {
    out = nlohmann::ordered_json::object();
    out["connectorId"] = result.connector_id;
    out["startedAtUnix"] = result.started_at_unix;
    out["completedAtUnix"] = result.completed_at_unix;
    out["success"] = result.success;
    out["partial"] = result.partial;
    // Starts as an object so that a sync with no counts gives {} and not null.
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const auto& [type, count] : result.counts_by_type) {
        counts[type] = count;
    }
    out["countsByType"] = std::move(counts);
    out["warnings"] = result.warnings;
    out["safeErrorCode"] = or_null(result.safe_error_code);
    out["lastSuccessfulSyncUnix"] = or_null(result.last_successful_sync_unix);
    out["suggestedNextRetryUnix"] = or_null(result.suggested_next_retry_unix);
    out["rateLimit"] = or_null(result.rate_limit);
}

}  // namespace brindlecove::connectors::framework::sync

/*
 * Computes a connector's health from local reads and writes it as JSON. evaluate asks its sources
 * in a fixed order and passes what they answer through two pure mappings, connection_state_for for
 * the token and cache_state_for for the cache's write time. The caller supplies `now`, so one
 * evaluation judges token and cache at the same instant. The to_json overloads take their texts
 * from the to_string functions, so a state is spelled in one place.
 */
#include "connectors/framework/health.hpp"

#include <algorithm>
#include <limits>

#include "connectors/framework/token.hpp"

namespace brindlecove::connectors::framework::health {

namespace {

// Both branches are wrapped because the conditional operator needs one common type. An empty
// optional becomes JSON null, so its key stays in the record.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value.has_value() ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view to_string(TokenExpiryState state) {
    switch (state) {
        case TokenExpiryState::NoToken:
            return "no_token";
        case TokenExpiryState::Valid:
            return "valid";
        case TokenExpiryState::ExpiringSoon:
            return "expiring_soon";
        case TokenExpiryState::Expired:
            return "expired";
    }
    // Reached only by a value that is no enumerator, such as one made by a cast.
    return "no_token";
}

std::string_view to_string(CacheState state) {
    switch (state) {
        case CacheState::Empty:
            return "empty";
        case CacheState::Fresh:
            return "fresh";
        case CacheState::Stale:
            return "stale";
    }
    return "empty";
}

sync::SyncState connection_state_for(TokenExpiryState state) {
    switch (state) {
        case TokenExpiryState::NoToken:
            return sync::SyncState::Disconnected;
        case TokenExpiryState::Valid:
        // A token close to its expiry still counts as connected; only an expired one asks for a
        // new sign-in.
        case TokenExpiryState::ExpiringSoon:
            return sync::SyncState::Connected;
        case TokenExpiryState::Expired:
            return sync::SyncState::ReauthenticationRequired;
    }
    return sync::SyncState::Disconnected;
}

CacheState cache_state_for(std::int64_t written_at, std::int64_t now) {
    // Fresh while now - written_at <= 86,399, written without the subtraction so that a write
    // time from a damaged file cannot overflow it.
    const std::int64_t oldest_fresh =
        now < std::numeric_limits<std::int64_t>::min() + kFreshCacheSecs
            ? std::numeric_limits<std::int64_t>::min()
            : now - kFreshCacheSecs + 1;
    // With `now` at 1,000,000 the oldest fresh time is 913,601: a cache written then is fresh, one
    // written at 913,600 is stale.
    return written_at >= oldest_fresh ? CacheState::Fresh : CacheState::Stale;
}

ConnectorHealth evaluate(const manifest::ConnectorManifest& manifest, const HealthSources& sources,
                         std::int64_t now) {
    ConnectorHealth health;
    health.connector_id = manifest.id;
    health.implementation_version = manifest.implementation_version;
    health.last_safe_error_code = std::nullopt;

    // Calling an empty std::function throws, so each source is tested first; absent settings count
    // as not configured.
    health.config_present = sources.settings_present && sources.settings_present();
    if (health.config_present) {
        health.token_expiry_state =
            sources.token_state ? sources.token_state(now) : TokenExpiryState::NoToken;
        health.connection_state = connection_state_for(health.token_expiry_state);
    } else {
        health.token_expiry_state = TokenExpiryState::NoToken;
        health.connection_state = sync::SyncState::NotConfigured;
    }

    std::optional<std::int64_t> written_at;
    if (sources.cache_written_at) {
        // A refusal leaves `written_at` empty, so the state below becomes Empty too;
        // `cache_refusal` is what tells a refused cache from a missing one.
        auto read = sources.cache_written_at();
        if (read)
            written_at = *read;
        else
            health.cache_refusal = std::move(read.error());
    }
    if (written_at.has_value()) {
        health.cache_state = cache_state_for(*written_at, now);
        // Both times come from the cache's write time, so a sync attempt that wrote no cache shows
        // in neither.
        health.last_successful_sync_unix = written_at;
        health.last_attempted_sync_unix = written_at;
    } else {
        health.cache_state = CacheState::Empty;
    }
    return health;
}

std::optional<std::int64_t> latest_write_time(std::span<const std::int64_t> record_written_at) {
    // max_element of an empty range returns its end, which must not be dereferenced.
    if (record_written_at.empty()) {
        return std::nullopt;
    }
    return *std::ranges::max_element(record_written_at);
}

void to_json(nlohmann::ordered_json& out, TokenExpiryState state) {
    out = to_string(state);
}

void to_json(nlohmann::ordered_json& out, CacheState state) {
    out = to_string(state);
}

void to_json(nlohmann::ordered_json& out, const ConnectorHealth& health) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    out = nlohmann::ordered_json::object();
    out["connectorId"] = health.connector_id;
    out["connectionState"] = sync::to_string(health.connection_state);
    out["lastSuccessfulSyncUnix"] = or_null(health.last_successful_sync_unix);
    out["lastAttemptedSyncUnix"] = or_null(health.last_attempted_sync_unix);
    out["lastSafeErrorCode"] = or_null(health.last_safe_error_code);
    out["tokenExpiryState"] = to_string(health.token_expiry_state);
    out["configPresent"] = health.config_present;
    out["cacheState"] = to_string(health.cache_state);
    out["implementationVersion"] = manifest::to_string(health.implementation_version);
}

}  // namespace brindlecove::connectors::framework::health

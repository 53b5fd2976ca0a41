#pragma once

// ConnectorHealth: a connector's local, offline view of itself, and the one health rule every
// provider connector computes it by.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/framework/manifest.hpp"
#include "connectors/framework/sync.hpp"

namespace brindlecove::connectors::framework::health {

enum class TokenExpiryState : std::uint8_t { NoToken, Valid, ExpiringSoon, Expired };
enum class CacheState : std::uint8_t { Empty, Fresh, Stale };

std::string_view to_string(TokenExpiryState state);
std::string_view to_string(CacheState state);

struct ConnectorHealth {
    std::string connector_id;
    sync::SyncState connection_state = sync::SyncState::NotConfigured;
    std::optional<std::int64_t> last_successful_sync_unix;
    std::optional<std::int64_t> last_attempted_sync_unix;
    std::optional<std::string> last_safe_error_code;
    TokenExpiryState token_expiry_state = TokenExpiryState::NoToken;
    bool config_present = false;
    CacheState cache_state = CacheState::Empty;
    manifest::ImplementationVersion implementation_version =
        manifest::ImplementationVersion::V2Native;
    // Not part of the record the page reads: the refusal of a cache file that is there but not
    // this user's own to use (json_file::read_text), which the health command answers as its
    // error rather than report the cache as empty.
    std::optional<std::string> cache_refusal;

    bool operator==(const ConnectorHealth&) const = default;
};

// A cache written less than this many seconds ago is fresh.
inline constexpr std::int64_t kFreshCacheSecs = 86'400;

// What a connector reads for its health, all of it local (settings, Keychain, cache file).
struct HealthSources {
    // Loads the connector's settings; false when they cannot be loaded.
    std::function<bool()> settings_present;
    // The state of the stored token set at `now`; asked only when the settings loaded. Most
    // connectors answer token::expiry_state of their stored expiry time.
    std::function<TokenExpiryState(std::int64_t now)> token_state;
    // The write time recorded inside the cache file; nothing when the cache is missing or
    // unparsable; the refusal's message when a cache file is there but refused (it becomes the
    // health's `cache_refusal`). Read also when the settings failed.
    std::function<std::expected<std::optional<std::int64_t>, std::string>()> cache_written_at;
};

// The health rule: settings first (failing gives not_configured and no_token without reading
// the token), then the token's state and the connection state it implies, then the cache.
ConnectorHealth evaluate(const manifest::ConnectorManifest& manifest, const HealthSources& sources,
                         std::int64_t now);

// no_token → disconnected; valid, expiring_soon → connected; expired →
// reauthentication_required.
sync::SyncState connection_state_for(TokenExpiryState state);

// Fresh up to 86,399 seconds after the write time (and for a write time in the future),
// stale from 86,400 seconds on.
CacheState cache_state_for(std::int64_t written_at, std::int64_t now);

// The cache step of a connector with several cached records: the latest write time among the
// records; nothing (no cache) when there are none.
std::optional<std::int64_t> latest_write_time(std::span<const std::int64_t> record_written_at);

void to_json(nlohmann::ordered_json& out, TokenExpiryState state);
void to_json(nlohmann::ordered_json& out, CacheState state);
void to_json(nlohmann::ordered_json& out, const ConnectorHealth& health);

}  // namespace brindlecove::connectors::framework::health

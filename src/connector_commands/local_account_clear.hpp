#pragma once

// Clearing the account data this desktop keeps for the user: every enabled connector is
// signed out through its adapter, then what no adapter covers is removed directly (the
// Facebook profile token and cache, the Spotify for Artists sessions, bookkeeping and capture
// files, the identity map and the publishing jobs). Every step runs whatever happened before
// it; failures are collected and answered as a list.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connector_commands/connector_commands.hpp"
#include "connector_commands/state.hpp"
#include "connector_core/registry.hpp"
#include "platform/app_context.hpp"

namespace brindlecove::connector_commands {

// One failed step: its label (a connector id for a disconnect, else a fixed step label) and
// the failure's text.
struct LocalAccountClearFailure {
    std::string connector_id;
    std::string error;

    bool operator==(const LocalAccountClearFailure&) const = default;
};

// {"connectorId":…,"error":…}
void to_json(nlohmann::ordered_json& out, const LocalAccountClearFailure& failure);

// The debug form of another subsystem's error value: Variant("quoted message").
std::string debug_form(std::string_view variant, std::string_view message);

// The clearing steps that act on other subsystems' stores. Each answers nothing or the text
// recorded for its failure.
struct AccountDataServices {
    // Deletes the Facebook profile token (namespace facebook_personal, account oauth_tokens);
    // an absent item is deleted. Failure text: the debug form of the error.
    std::function<std::expected<void, std::string>()> clear_facebook_personal_tokens;
    // Removes one identity's Spotify for Artists session. Failure text: the debug form.
    std::function<std::expected<void, std::string>(const platform::AppHandle& app,
                                                   const std::string& identity_id)>
        disconnect_artist_session;
    // Removes facebook_personal_cache.json from the directory; a missing file is removed.
    // Failure text: "failed to remove cache file: {error}".
    std::function<std::expected<void, std::string>(const std::filesystem::path& dir)>
        clear_facebook_personal_cache;
    // Takes the identity map's lock for the removal of cloud_identity_map.json.
    std::function<std::unique_lock<std::mutex>()> lock_identity_map;
};

// The services of the running program.
AccountDataServices process_account_data_services();

// The sign-out: disconnect of every enabled connector, in registration order; a failure
// records the manifest id with the error's message alone.
std::vector<LocalAccountClearFailure> disconnect_all_enabled(
    const connector_core::registry::ConnectorRegistry& registry);

// The file removals in the application data directory, in order: harvests, listener
// reads, capture files, Facebook profile cache, identity map, publishing jobs.
std::vector<LocalAccountClearFailure> clear_account_files(const std::filesystem::path& dir,
                                                          const AccountDataServices& services);

// Every clearing step, in order, on the calling thread, then the log of the outcome; `dir` is
// nothing when the application data directory could not be resolved.
std::vector<LocalAccountClearFailure> clear_local_account_data(
    const platform::AppHandle& app, const std::vector<std::string>& identity_ids,
    const connector_core::registry::ConnectorRegistry& registry,
    const std::optional<std::filesystem::path>& dir, const AccountDataServices& services);

// The command's handler.
Result<std::vector<LocalAccountClearFailure>> local_account_data_clear(
    platform::AppHandle app, std::vector<std::string> identity_ids,
    const ConnectorRegistryState& registry);

}  // namespace brindlecove::connector_commands

#pragma once

// Clearing the account data this desktop keeps for the user: every enabled connector is
// signed out through its adapter, then what the connectors' registrations name beyond their
// adapters is removed (secret items, per-identity data, files), then the identity map and the
// publishing jobs. Every step runs whatever happened before it; failures are collected and
// answered as a list. The writers of what is removed have their generations ended first and again
// by the removal (an adapter's disconnect, a registration's generation end, the identity map's
// pairing generation, the job store's generation), so nothing that started before the clearing
// stores anything after it; a registration's generation end also stops what the connector has
// running (TikTok's publishing runs).

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/commands/connector_commands.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/framework/registry.hpp"
#include "connectors/framework/state.hpp"
#include "platform/app_context.hpp"

namespace brindlecove::connectors::commands {

// One failed step: its label (a connector id for a disconnect, else a fixed step label), the
// failure's text, and whether the keyring holding what the step removes is locked.
struct LocalAccountClearFailure {
    std::string connector_id;
    std::string error;
    bool locked = false;

    bool operator==(const LocalAccountClearFailure&) const = default;
};

// {"connectorId":…,"error":…}, the error its text; a locked keyring's error is
// {"message":…,"locked":true}.
void to_json(nlohmann::ordered_json& out, const LocalAccountClearFailure& failure);

// What the clearing steps act on besides the registry.
struct AccountDataServices {
    // The connectors whose items are removed, in order.
    std::vector<connectors::framework::registration::Registration> registrations;
    // Removes one secret item; an absent item is removed. Answers the store's failure text and
    // whether the keyring was locked.
    std::function<std::expected<void, connectors::framework::registration::ClearingFailure>(
        std::string_view name_space, std::string_view account)>
        remove_secret;
    // Whether a connector's token set (namespace `provider`, account oauth_tokens) may still be
    // stored: it is, or the store could not say (locked, unreachable). The pairing of such a
    // connector stays in the identity map, for its set stays tied to its account until a
    // clearing removes it. Empty: every pairing goes.
    std::function<bool(std::string_view provider)> set_still_held;
    // Takes the identity map's lock for the removal of cloud_identity_map.json.
    std::function<std::unique_lock<std::mutex>()> lock_identity_map;
    // Ends the identity map's pairing generation (cloud::identity_map::pairing_generation), whose
    // writers (the cloud identity migration) store credentials and pairings: once at the start,
    // so nothing they started before stores anything while or after the data is cleared, and
    // around the removal of the identity map. Empty: no such generation.
    connectors::framework::registration::GenerationEnd end_pairing_generation;
    // Ends the publishing job store's generation (publishing::store::generation), whose writers are
    // the publishing runs and commands: once at the start and around the removal of
    // publishing_jobs.json, so nothing begun before the clearing writes a job back. Empty: the
    // file is removed without it.
    connectors::framework::registration::GenerationEnd end_publish_jobs_generation;
};

// The services of the running program over `registrations`.
AccountDataServices process_account_data_services(
    std::vector<connectors::framework::registration::Registration> registrations);

// The sign-out: disconnect of every enabled connector, in registration order; a failure
// records the manifest id with the error's message alone (and its locked state).
std::vector<LocalAccountClearFailure> disconnect_all_enabled(
    const connectors::framework::registry::ConnectorRegistry& registry);

// The file removals in the application data directory, in order: the registrations' files,
// the identity map, the publishing jobs. The identity map keeps the pairings of the connectors
// whose set is still held (AccountDataServices::set_still_held), which one failure under the
// label "cloud_identity_map" names, so that a clearing after the keyring is unlocked finishes
// them; without such a pairing the file is removed.
std::vector<LocalAccountClearFailure> clear_account_files(const std::filesystem::path& dir,
                                                          const AccountDataServices& services);

// Every clearing step, in order, on the calling thread, then the log of the outcome; `dir` is
// nothing when the application data directory could not be resolved.
std::vector<LocalAccountClearFailure> clear_local_account_data(
    const platform::AppHandle& app, const std::vector<std::string>& identity_ids,
    const connectors::framework::registry::ConnectorRegistry& registry,
    const std::optional<std::filesystem::path>& dir, const AccountDataServices& services);

// The command's handler.
Result<std::vector<LocalAccountClearFailure>> local_account_data_clear(
    platform::AppHandle app, std::vector<std::string> identity_ids,
    const ConnectorRegistryState& registry);

}  // namespace brindlecove::connectors::commands

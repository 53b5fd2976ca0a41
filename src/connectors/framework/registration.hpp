#pragma once

// What one connector brings to the program, in one value: its manifest, the settings start-up
// checks and defaults for it, how its adapter is built, its command rows, the account its cache
// names for the identity map, its fresh start, what local account-data clearing removes beyond
// the adapter's own disconnect, and what it brings to the cloud. Each connector
// folder exports one registration; connectors/all.cpp lists them. The framework reads them and
// names no connector itself.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "connectors/framework/adapter.hpp"
#include "connectors/framework/cloud_facet.hpp"
#include "connectors/framework/manifest.hpp"
#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/framework/registry.hpp"
#include "platform/app_context.hpp"
#include "runtime/keyring_failure.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::framework::registration {

// What an adapter is built from at start-up.
struct AdapterContext {
    std::filesystem::path data_dir;
    std::shared_ptr<oauth_coordinator::OAuthCoordinator> coordinator;
    std::shared_ptr<const support::http::ClientFactory> http;
};

using AdapterFactory =
    std::function<std::unique_ptr<adapter::ConnectorAdapter>(const AdapterContext& context)>;

// Reads the connector's cache in the data directory and answers the account it names (exactly
// as cached), or none when the cache is missing, unparsable or names no account; a cache that is
// there but refused (json_file::read_text) answers its refusal's message.
using CachedAccountReader = std::function<std::expected<std::optional<std::string>, std::string>(
    const std::filesystem::path& data_dir)>;

// A secret item that clearing removes; a failure is recorded under `label` as Other("…").
struct ClearedSecret {
    std::string_view name_space;
    std::string_view account;
    std::string_view label;
};

// Files in the application data directory that clearing removes: the file `name`, or with
// `suffix` every file directly in the directory whose name starts with `name` and ends with
// `suffix`. A failure is recorded under `label` with `failure_prefix` before the system's text.
struct ClearedFile {
    std::string_view name;
    std::string_view label;
    std::string_view failure_prefix = {};
    std::string_view suffix = {};
};

// Why a step of local account-data clearing failed: its text, and whether the keyring holding
// what the step removes is locked.
using ClearingFailure = runtime::KeyringFailure;

// Removes what the connector keeps for one cloud identity; answers the failure's text in its
// debug form (below), and whether the keyring was locked.
using IdentityDataClear = std::function<std::expected<void, ClearingFailure>(
    const platform::AppHandle& app, const std::string& identity_id)>;

// The connector's fresh start: removes what it keeps of the account its state belongs to beside
// its token set (the pairing, its caches and what was derived from them), as its disconnect does
// after removing the set. A writer that stores a set not known to belong to that account runs it
// under the connector's generation write lock, in the step that stores the set. Answers the
// failure's text.
using FreshStart =
    std::function<std::expected<void, std::string>(const std::filesystem::path& data_dir)>;

// The fresh start of a connector whose own step `Step` answers an error with a `message`.
template <auto Step>
FreshStart fresh_start() {
    return [](const std::filesystem::path& data_dir) -> std::expected<void, std::string> {
        auto done = Step(data_dir);
        if (!done)
            return std::unexpected(std::move(done.error().message));
        return {};
    };
}

// Runs `steps` as the end of a generation (SignInGeneration::end_generation): `steps` run under the
// generation's write lock and then the generation moves on, so that no flow that started before
// stores anything afterwards.
using GenerationEnd = std::function<void(const std::function<void()>& steps)>;

// The debug form in which clearing records another subsystem's error value:
// Variant("quoted message").
std::string debug_form(std::string_view variant, std::string_view message);

struct Registration {
    // The connector's provider key: its manifest id, secret-store namespace and cloud key.
    std::string_view key;
    // The manifest its adapter carries; none for a connector without an adapter.
    std::function<manifest::ConnectorManifest()> manifest;
    // The settings its sign-in cannot start without, which start-up names when they are absent
    // from the environment (runtime::env::log_missing_required_vars); none when it needs none.
    std::vector<std::string_view> required_settings;
    // The certificate and key variables of its local sign-in callback over HTTPS, which start-up
    // points at this installation's localhost pair when they are absent; none without one.
    std::vector<std::string_view> tls_variables;
    // Builds the adapter; empty for a connector without one.
    AdapterFactory make_adapter;
    // Adds the connector's rows to the command table; empty when it has none.
    std::function<void(brindlecove::commands::CommandTable&)> add_command_rows;
    // The account named by the connector's cache; empty when its cache names none.
    CachedAccountReader cached_account;
    // The connector's fresh start; empty for a connector into which nothing outside its own
    // flows stores a set.
    FreshStart forget_account;
    // Ends for good what the connector has running for the account its state belongs to, as its
    // disconnect does, when a writer outside its own flows has stored a set of another account:
    // called under the connector's generation write lock, in the step that stored that set.
    // Answers the wait, run once that lock is released, until what it ended has stopped. Empty
    // for a connector with nothing running.
    std::function<std::function<void()>()> end_runs;
    // What local account-data clearing removes, in this order, after every adapter's disconnect.
    std::vector<ClearedSecret> cleared_secrets;
    IdentityDataClear clear_identity_data;
    std::string_view identity_data_label;
    std::vector<ClearedFile> cleared_files;
    // For a connector whose flows write under a generation of their own beyond its adapter's (the
    // adapter's disconnect ends that one itself), or that has work running: ends that generation,
    // or stops that work, once when the clearing starts and again around the removal of its
    // cleared secrets and files. Empty otherwise.
    GenerationEnd end_generation;
    // What the connector brings to the cloud (connectors/framework/cloud_facet.hpp); a
    // connector the cloud pulls has a fresh start.
    cloud_facet::CloudFacet cloud;
};

// Builds the adapter of each registration that has one, in order, and registers it. At the
// first refused registration it stops (the adapters after it are never built) and logs one
// ERROR event "connector registry: failed to register V2-native connectors: {}". Answers the
// registry with whatever was registered.
std::shared_ptr<registry::ConnectorRegistry> build_registry(
    std::span<const Registration> registrations, const AdapterContext& context);

// The cache readers of the registrations that have one, by provider key.
std::map<std::string, CachedAccountReader, std::less<>> cache_readers(
    std::span<const Registration> registrations);

// A credential the cloud names, with the registration whose facet keeps it.
struct CloudCredential {
    const Registration* registration = nullptr;
    const cloud_facet::Credential* credential = nullptr;
};

// The credential of `provider` and `identity_type` (compared byte for byte) in the first facet of
// `registrations` for that provider that keeps one; none when no facet does.
std::optional<CloudCredential> cloud_credential(std::span<const Registration> registrations,
                                                std::string_view provider,
                                                std::string_view identity_type);

// The provider keys of the facets the cloud pairs.
std::set<std::string, std::less<>> paired_providers(std::span<const Registration> registrations);

// The identity type each paired facet that names one pairs, by provider key.
std::map<std::string, std::string, std::less<>> paired_identity_types(
    std::span<const Registration> registrations);

// The required settings of `registrations`, in their order, each once.
std::vector<std::string_view> required_settings(std::span<const Registration> registrations);

// The TLS variables of `registrations`, in their order, each once.
std::vector<std::string_view> tls_variables(std::span<const Registration> registrations);

}  // namespace brindlecove::connectors::framework::registration

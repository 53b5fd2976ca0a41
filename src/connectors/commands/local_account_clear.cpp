/*
 * Erases the account data kept on this computer: sign-ins, other stored secrets, per-identity data
 * and files. The clear first ends the generations of the background writers, then disconnects the
 * connectors, removes secrets and identity data, and deletes files last, because the file step
 * asks which token sets are still stored. A failing step is added to a list and the remaining
 * steps go on. AccountDataServices supplies the registrations and the callbacks for the secret
 * store, the locks and the generations.
 */
#include "connectors/commands/local_account_clear.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cloud/identity_map.hpp"
#include "publishing/store.hpp"
#include "runtime/keyring_failure.hpp"
#include "runtime/logging/log.hpp"
#include "runtime/secure_store.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::connector_commands";

// Removes a file (never a directory). A missing file counts as removed; otherwise answers the
// system's description of the failure.
std::expected<void, std::string> remove_file(const fs::path& path) {
    // A missing file is a success, so the clear can be repeated after a partial failure. For a
    // symbolic link, unlink removes the link and leaves its target.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return {};
    }
    return std::unexpected(std::system_category().message(errno));
}

// The label names the step that failed and need not be a connector's id. Steps that do not involve
// the keyring leave locked at false.
void record(std::vector<LocalAccountClearFailure>& failures, std::string_view label,
            std::string error, bool locked = false) {
    failures.push_back({std::string(label), std::move(error), locked});
}

// The prefix goes straight before the system's text, so it has to bring its own separator: "failed
// to remove the identity map: " followed by "Permission denied".
void remove_labelled(std::vector<LocalAccountClearFailure>& failures, const fs::path& path,
                     std::string_view label, std::string_view prefix = {}) {
    if (auto removed = remove_file(path); !removed) {
        record(failures, label, std::string(prefix) + removed.error());
    }
}

// Runs `steps` through `end` (a generation's end) when there is one, else directly.
void ending(const connectors::framework::registration::GenerationEnd& end,
            const std::function<void()>& steps) {
    if (end)
        end(steps);
    else
        steps();
}

// The two ends are tested separately and may overlap: with name "cache." and suffix ".json", both
// "cache.7.json" and "cache.json" match. An undecodable file name is converted lossily instead of
// ending the sweep.
bool matches(const fs::path& name, const connectors::framework::registration::ClearedFile& file) {
    const std::string text = support::text::from_utf8_lossy(name.native());
    return text.starts_with(file.name) && text.ends_with(file.suffix);
}

// One file, or with a suffix every matching file in the directory (one level). A listing or
// entry that cannot be read ends the sweep without a record.
void remove_files(std::vector<LocalAccountClearFailure>& failures, const fs::path& dir,
                  const connectors::framework::registration::ClearedFile& file) {
    // Without a suffix the name is exact, and the directory need not be listed.
    if (file.suffix.empty()) {
        remove_labelled(failures, dir / file.name, file.label, file.failure_prefix);
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path& path = it->path();
        if (matches(path.filename(), file)) {
            // A directory whose name matches is not removed: unlink refuses it, which is recorded
            // under the file's label.
            remove_labelled(failures, path, file.label, file.failure_prefix);
        }
    }
}

// The pairings of the identity map whose connector's set may still be stored; none for a map
// that cannot be read.
cloud::identity_map::Map pairings_still_held(const fs::path& dir,
                                             const AccountDataServices& services) {
    // An empty result makes clear_account_files delete the whole map file, also when the map could
    // not be read.
    cloud::identity_map::Map kept;
    if (!services.set_still_held)
        return kept;
    auto map = cloud::identity_map::read_map_checked(dir);
    if (!map)
        return kept;
    for (auto& [provider, account] : *map) {
        // Asked after the disconnects and secret removals of a full clear, so it sees what those
        // steps left behind.
        if (services.set_still_held(provider))
            kept.emplace(provider, std::move(account));
    }
    return kept;
}

// Writes the identity map with only `kept`, and records which connectors still hold a set.
void keep_pairings(std::vector<LocalAccountClearFailure>& failures, const fs::path& dir,
                   const cloud::identity_map::Map& kept) {
    // Joined for the message: providers a and b give "a, b", a single one has no comma.
    std::string named;
    for (const auto& [provider, account] : kept)
        named += (named.empty() ? "" : ", ") + provider;
    if (auto written = cloud::identity_map::write_map(dir, kept); !written) {
        record(failures, "cloud_identity_map", std::move(written.error()));
        return;
    }
    // Recorded even though the write succeeded, because the clear is not complete while these
    // pairings remain.
    record(failures, "cloud_identity_map",
           fmt::format("the sign-ins of {} could not be removed, so their pairings were kept; "
                       "clear again once the keyring is unlocked",
                       named));
}

}  // namespace

// The key is connectorId for every step, so it can also carry a label such as "publishing_jobs" or
// "app_data_dir". The text and the locked flag travel together in the error value.
void to_json(nlohmann::ordered_json& out, const LocalAccountClearFailure& failure) {
    out = nlohmann::ordered_json::object();
    out["connectorId"] = failure.connector_id;
    out["error"] = runtime::KeyringFailure{failure.error, failure.locked};
}

AccountDataServices process_account_data_services(
    std::vector<connectors::framework::registration::Registration> registrations) {
    AccountDataServices services;
    services.registrations = std::move(registrations);
    // Keeps the locked flag next to the message, so the page can tell a locked keyring from other
    // failures.
    services.remove_secret = [](std::string_view name_space, std::string_view account)
        -> std::expected<void, connectors::framework::registration::ClearingFailure> {
        if (auto removed = runtime::secure_store::remove(name_space, account); !removed) {
            return std::unexpected(connectors::framework::registration::ClearingFailure{
                removed.error().message(), removed.error().locked});
        }
        return {};
    };
    services.set_still_held = [](std::string_view provider) {
        auto stored = runtime::secure_store::load(provider, "oauth_tokens");
        // A store that cannot be read counts as still holding the set. Only a successful load that
        // finds nothing answers false, so a pairing is not dropped while its tokens may remain.
        return !stored || stored->has_value();
    };
    // The identity map's own lock, so the removal never interleaves with a read-modify-write
    // of the map.
    services.lock_identity_map = [] {
        // The lock is returned by value and held until the caller's copy is destroyed.
        return std::unique_lock<std::mutex>(cloud::identity_map::map_lock());
    };
    services.end_pairing_generation = [](const std::function<void()>& steps) {
        cloud::identity_map::pairing_generation().end_generation(steps);
    };
    // Likewise the job store's generation, under the file's lock: no upsert rewrites the jobs file
    // around its removal, nor afterwards for a writer that began before.
    services.end_publish_jobs_generation = [](const std::function<void()>& steps) {
        publishing::store::generation().end_generation(steps);
    };
    return services;
}

std::vector<LocalAccountClearFailure> disconnect_all_enabled(
    const connectors::framework::registry::ConnectorRegistry& registry) {
    std::vector<LocalAccountClearFailure> failures;
    for (const connectors::framework::adapter::ConnectorAdapter* connector : registry.list()) {
        const auto& manifest = connector->manifest();
        if (!manifest.enabled) {
            continue;
        }
        // A failed disconnect does not stop the loop, so one connector's error leaves the others
        // to be disconnected.
        if (auto done = connector->disconnect(); !done) {
            record(failures, manifest.id, done.error().message, done.error().locked);
        }
    }
    return failures;
}

std::vector<LocalAccountClearFailure> clear_account_files(const fs::path& dir,
                                                          const AccountDataServices& services) {
    std::vector<LocalAccountClearFailure> failures;
    for (const auto& registration : services.registrations) {
        // The files are removed inside the registration's generation end, which lets the
        // connector's writers be shut out around the removal. A registration without one has its
        // files removed directly.
        ending(registration.end_generation, [&] {
            for (const auto& file : registration.cleared_files)
                remove_files(failures, dir, file);
        });
    }
    ending(services.end_pairing_generation, [&] {
        // Held from reading the map until it is rewritten or deleted, so a writer that takes the
        // same lock cannot add a pairing in between.
        const std::unique_lock<std::mutex> lock = services.lock_identity_map();
        if (auto kept = pairings_still_held(dir, services); !kept.empty()) {
            keep_pairings(failures, dir, kept);
            // Leaves only this lambda; the publishing jobs below are still removed.
            return;
        }
        remove_labelled(failures, dir / "cloud_identity_map.json", "cloud_identity_map",
                        "failed to remove the identity map: ");
    });
    ending(services.end_publish_jobs_generation, [&] {
        remove_labelled(failures, dir / publishing::store::kJobsFile, "publishing_jobs",
                        "failed to remove publish jobs file: ");
    });
    return failures;
}

std::vector<LocalAccountClearFailure> clear_local_account_data(
    const platform::AppHandle& app, const std::vector<std::string>& identity_ids,
    const connectors::framework::registry::ConnectorRegistry& registry,
    const std::optional<fs::path>& dir, const AccountDataServices& services) {
    // The writers stop first: the migration (it stores into every connector's token store),
    // the publishing jobs, and what each registration's generation end stops.
    ending(services.end_pairing_generation, [] {});
    // Nothing is removed yet. Each generation is ended again around its own removals later, which
    // also covers writers that began after this first end.
    ending(services.end_publish_jobs_generation, [] {});
    for (const auto& registration : services.registrations)
        ending(registration.end_generation, [] {});
    // Covers enabled connectors only; the secrets and files below are cleared for each
    // registration, whether its connector is enabled or not.
    std::vector<LocalAccountClearFailure> failures = disconnect_all_enabled(registry);

    for (const auto& registration : services.registrations) {
        ending(registration.end_generation, [&] {
            for (const auto& secret : registration.cleared_secrets) {
                if (auto removed = services.remove_secret(secret.name_space, secret.account);
                    !removed) {
                    record(failures, secret.label,
                           framework::registration::debug_form("Other", removed.error().message),
                           removed.error().locked);
                }
            }
        });
    }
    for (const auto& registration : services.registrations) {
        // The callback is optional. Where it is set it runs once for each identity: two such
        // registrations and three ids make six calls, and an empty id list makes none.
        if (!registration.clear_identity_data)
            continue;
        for (const std::string& identity_id : identity_ids) {
            if (auto removed = registration.clear_identity_data(app, identity_id); !removed) {
                record(failures, registration.identity_data_label,
                       std::move(removed.error().message), removed.error().locked);
            }
        }
    }
    if (dir.has_value()) {
        auto file_failures = clear_account_files(*dir, services);
        failures.insert(failures.end(), std::make_move_iterator(file_failures.begin()),
                        std::make_move_iterator(file_failures.end()));
    } else {
        // Without a directory the secrets are already gone but no file was touched, so the whole
        // file step is reported as one failure.
        record(failures, "app_data_dir", "could not resolve the app data directory");
    }

    // Logged after partial failures too; a count of 0 means that no step reported one.
    runtime::logging::info(kTarget, "local account data cleared", {{"failed", failures.size()}});
    for (const LocalAccountClearFailure& failure : failures) {
        runtime::logging::warn(kTarget, "local account data: a step failed",
                               {{"step", failure.connector_id}, {"error", failure.error}});
    }
    return failures;
}

// Failed steps are part of a successful answer. The error side is used only when an exception ends
// the clear, and the failures collected until then are not returned.
Result<std::vector<LocalAccountClearFailure>> local_account_data_clear(
    platform::AppHandle app, std::vector<std::string> identity_ids,
    const ConnectorRegistryState& registry) {
    std::optional<fs::path> dir;
    // An unresolved directory does not end the command: dir stays empty and the clear records it
    // after the steps that need no files.
    if (auto resolved = app->app_data_dir(); resolved) {
        dir = std::move(*resolved);
    }
    runtime::logging::info(kTarget, "local account data clear started",
                           {{"identities", identity_ids.size()}});
    // A shared owner of its own keeps the registry alive for the whole clear.
    const std::shared_ptr<const connectors::framework::registry::ConnectorRegistry> shared =
        registry.registry;
    // Copied because the services take ownership of the list. It stays empty when the state holds
    // no registrations; the disconnects, the identity map and the publishing jobs are still
    // handled.
    std::vector<connectors::framework::registration::Registration> registrations;
    if (registry.registrations)
        registrations = *registry.registrations;
    return catch_as_internal_error([&]() -> Result<std::vector<LocalAccountClearFailure>> {
        return clear_local_account_data(app, identity_ids, *shared, dir,
                                        process_account_data_services(std::move(registrations)));
    });
}

}  // namespace brindlecove::connectors::commands

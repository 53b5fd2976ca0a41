/*
 * Erases account data in a fixed sequence and reports what could not be erased.
 * local_account_data_clear resolves the data directory and hands it to clear_local_account_data,
 * which disconnects the adapters, calls the token and session services, then removes the files. A
 * step reports failure by value, and its label and text go into a list, so one failed step does
 * not hold back the next. An exception is different: it ends the sequence, and run_blocking turns
 * it into an error.
 */
#include "connector_commands/local_account_clear.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "logging/log.hpp"
#include "migration/identity_map.hpp"
#include "secure_store.hpp"
#include "support/text.hpp"

namespace brindlecove::connector_commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::connector_commands";

// Removes a file (never a directory). A missing file counts as removed; otherwise answers the
// system's description of the failure.
std::expected<void, std::string> remove_file(const fs::path& path) {
    // ENOENT as success lets a second clear over already removed files finish without failures.
    // errno is read only after a failed unlink, and nothing may run between the two that could
    // overwrite it.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return {};
    }
    return std::unexpected(std::system_category().message(errno));
}

void record(std::vector<LocalAccountClearFailure>& failures, std::string_view label,
            std::string error) {
    failures.push_back({std::string(label), std::move(error)});
}

// The prefix goes in front of the system's text: "failed to remove the identity map: " with
// "Permission denied" is recorded as "failed to remove the identity map: Permission denied". With
// no prefix the system's text stands alone.
void remove_labelled(std::vector<LocalAccountClearFailure>& failures, const fs::path& path,
                     std::string_view label, std::string_view prefix = {}) {
    if (auto removed = remove_file(path); !removed) {
        record(failures, label, std::string(prefix) + removed.error());
    }
}

// Both ends must match: "s4a-capture-7.json" is taken, "s4a-capture-7.json.tmp" and
// "capture-7.json" are left. The converted text serves only this test; removal uses the untouched
// path.
bool is_capture_file_name(const fs::path& name) {
    const std::string text = support::text::from_utf8_lossy(name.native());
    return text.starts_with("s4a-capture-") && text.ends_with(".json");
}

// Every capture file in the directory (one level). A listing or entry that cannot be read is
// skipped without a record.
void remove_capture_files(std::vector<LocalAccountClearFailure>& failures, const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    // Incrementing with an error code keeps a read error from throwing, which would skip the later
    // clearing steps.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path& path = it->path();
        if (is_capture_file_name(path.filename())) {
            // Failures share one label, so two captures that cannot be deleted give two entries
            // named s4a_capture. A directory with a matching name lands here too, since unlink
            // refuses it.
            remove_labelled(failures, path, "s4a_capture");
        }
    }
}

}  // namespace

// The key connectorId also carries step labels such as app_data_dir, so a reader cannot assume
// that it names a connector.
void to_json(nlohmann::ordered_json& out, const LocalAccountClearFailure& failure) {
    out = nlohmann::ordered_json::object();
    out["connectorId"] = failure.connector_id;
    out["error"] = failure.error;
}

std::string debug_form(std::string_view variant, std::string_view message) {
    std::string text(variant);
    text += '(';
    text += support::text::quoted(message);
    text += ')';
    return text;
}

AccountDataServices process_account_data_services() {
    AccountDataServices services;
    services.clear_facebook_personal_tokens = []() -> std::expected<void, std::string> {
        if (auto removed = secure_store::remove("facebook_personal", "oauth_tokens"); !removed) {
            return std::unexpected(debug_form("Other", removed.error().message()));
        }
        return {};
    };
    // No Spotify for Artists session store exists in this build, so there is nothing to
    // remove; the reader's own disconnect is called here once it exists.
    services.disconnect_artist_session =
        [](const platform::AppHandle&, const std::string&) -> std::expected<void, std::string> {
        return {};
    };
    services.clear_facebook_personal_cache =
        [](const fs::path& dir) -> std::expected<void, std::string> {
        if (auto removed = remove_file(dir / "facebook_personal_cache.json"); !removed) {
            return std::unexpected("failed to remove cache file: " + removed.error());
        }
        return {};
    };
    // The identity map's own lock, so the removal never interleaves with a read-modify-write
    // of the map.
    services.lock_identity_map = [] {
        // The lock is handed to the caller and stays held until the returned object is destroyed.
        return std::unique_lock<std::mutex>(migration::identity_map::map_lock());
    };
    return services;
}

std::vector<LocalAccountClearFailure> disconnect_all_enabled(
    const connector_core::registry::ConnectorRegistry& registry) {
    std::vector<LocalAccountClearFailure> failures;
    for (const connector_core::adapter::ConnectorAdapter* connector : registry.list()) {
        const auto& manifest = connector->manifest();
        if (!manifest.enabled) {
            continue;
        }
        if (auto done = connector->disconnect(); !done) {
            record(failures, manifest.id, done.error().message);
        }
    }
    return failures;
}

std::vector<LocalAccountClearFailure> clear_account_files(const fs::path& dir,
                                                          const AccountDataServices& services) {
    std::vector<LocalAccountClearFailure> failures;
    remove_labelled(failures, dir / "spotify_artist_harvests.json", "spotify_artist_harvests");
    remove_labelled(failures, dir / "spotify_listener_reads.json", "spotify_listener_reads");
    remove_capture_files(failures, dir);
    if (auto cleared = services.clear_facebook_personal_cache(dir); !cleared) {
        record(failures, "facebook_personal_cache", std::move(cleared).error());
    }
    {
        // The braces end the lock right after the map's removal, so the publishing jobs are
        // removed without holding it.
        const std::unique_lock<std::mutex> lock = services.lock_identity_map();
        remove_labelled(failures, dir / "cloud_identity_map.json", "cloud_identity_map",
                        "failed to remove the identity map: ");
    }
    remove_labelled(failures, dir / "publishing_jobs.json", "publishing_jobs",
                    "failed to remove publish jobs file: ");
    return failures;
}

std::vector<LocalAccountClearFailure> clear_local_account_data(
    const platform::AppHandle& app, const std::vector<std::string>& identity_ids,
    const connector_core::registry::ConnectorRegistry& registry, const std::optional<fs::path>& dir,
    const AccountDataServices& services) {
    std::vector<LocalAccountClearFailure> failures = disconnect_all_enabled(registry);

    if (auto cleared = services.clear_facebook_personal_tokens(); !cleared) {
        record(failures, "facebook_personal_token", std::move(cleared).error());
    }
    // Ids are used as given: an empty list makes no calls, a repeated id is disconnected twice,
    // and a failure is recorded without naming the identity.
    for (const std::string& identity_id : identity_ids) {
        if (auto removed = services.disconnect_artist_session(app, identity_id); !removed) {
            record(failures, "spotify_artist_session", std::move(removed).error());
        }
    }
    if (dir.has_value()) {
        auto file_failures = clear_account_files(*dir, services);
        failures.insert(failures.end(), std::make_move_iterator(file_failures.begin()),
                        std::make_move_iterator(file_failures.end()));
    } else {
        // One entry stands for the file steps, none of which run without a directory; the
        // disconnects and the token step above have already been tried.
        record(failures, "app_data_dir", "could not resolve the app data directory");
    }

    logging::info(kTarget, "local account data cleared", {{"failed", failures.size()}});
    for (const LocalAccountClearFailure& failure : failures) {
        logging::warn(kTarget, "local account data: a step failed",
                      {{"step", failure.connector_id}, {"error", failure.error}});
    }
    return failures;
}

Result<std::vector<LocalAccountClearFailure>> local_account_data_clear(
    platform::AppHandle app, std::vector<std::string> identity_ids,
    const ConnectorRegistryState& registry) {
    // A resolution error is not returned here: dir stays empty, the sign-outs still run, and the
    // failure appears in the list as app_data_dir.
    std::optional<fs::path> dir;
    if (auto resolved = app->app_data_dir(); resolved) {
        dir = std::move(*resolved);
    }
    logging::info(kTarget, "local account data clear started",
                  {{"identities", identity_ids.size()}});
    const std::shared_ptr<const connector_core::registry::ConnectorRegistry> shared =
        registry.registry;
    // Failed steps sit inside a successful Result, so callers must look at the list: empty means
    // no step reported a failure. The Result is an error only if the body throws.
    return run_blocking([&]() -> Result<std::vector<LocalAccountClearFailure>> {
        return clear_local_account_data(app, identity_ids, *shared, dir,
                                        process_account_data_services());
    });
}

}  // namespace brindlecove::connector_commands

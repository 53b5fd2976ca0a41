#pragma once

// FlowAdapter: a provider connector behind the connector interface, over the same flows as the
// connector's commands. What is the same for every provider lives here: claiming the sign-in
// slot before a sign-in, answering a restore without a stored sign-in as "not connected",
// timing a sync and naming the account a sign-in or restore reached. The connector brings the
// rest as a `Flows` type: its manifest, where its health comes from, its flows, how an account
// is named and counted, and how its own failures map onto ConnectorError.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/error.hpp"
#include "connectors/framework/health.hpp"
#include "connectors/framework/manifest.hpp"
#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/framework/provider_error.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/framework/sync.hpp"
#include "connectors/framework/token.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::framework::adapter {

// What a connector gives FlowAdapter, as static members of one type.
template <typename F>
concept ConnectorFlows = requires(const std::filesystem::path& data_dir,
                                  const support::http::ClientFactory& http,
                                  const typename F::Details& details, typename F::Error failure) {
    // The adapter's fixed manifest.
    { F::manifest() } -> std::same_as<manifest::ConnectorManifest>;
    // Where health reads the settings, the token state and the cache's write time.
    { F::health_sources(data_dir) } -> std::same_as<health::HealthSources>;
    // Restore with the stored sign-in, interactive sign-in (the slot already claimed), sync.
    {
        F::restore(data_dir, http)
        } -> std::same_as<std::expected<typename F::Details, typename F::Error>>;
    {
        F::sign_in(data_dir, http)
        } -> std::same_as<std::expected<typename F::Details, typename F::Error>>;
    {
        F::sync(data_dir, http)
        } -> std::same_as<std::expected<typename F::Details, typename F::Error>>;
    // Renews the stored access token whatever its expiry.
    { F::renew(http) } -> std::same_as<std::expected<void, typename F::Error>>;
    // Removes the stored sign-in and local data, its failure already mapped.
    { F::disconnect(data_dir) } -> std::same_as<Result<void>>;
    // The account's short name, and what a sync counts by type.
    { F::label(details) } -> std::convertible_to<std::optional<std::string>>;
    { F::counts(details) } -> std::same_as<std::map<std::string, std::uint64_t>>;
    // Whether a restore's failure only says that nothing is stored.
    { F::is_not_connected(failure) } -> std::same_as<bool>;
    // Optional: `static std::vector<std::string> warnings(const Details&)`, what a sync could
    // not read; a sync with warnings is partial.
    { F::to_connector_error(std::move(failure)) } -> std::same_as<error::ConnectorError>;
};

// Optional: the warnings a sync's details carry (one text per failed part); a sync with any
// is reported as partial.
template <typename F>
concept FlowsWithWarnings = requires(const typename F::Details& details) {
    { F::warnings(details) } -> std::same_as<std::vector<std::string>>;
};

// Optional: `static std::optional<std::string> settings_problem()`, why the settings do not
// load (see ConnectorAdapter::settings_problem).
template <typename F>
concept FlowsWithSettingsProblem = requires {
    { F::settings_problem() } -> std::same_as<std::optional<std::string>>;
};

// Optional: `static std::vector<std::string> missing_settings()`, every setting missing (see
// ConnectorAdapter::missing_settings).
template <typename F>
concept FlowsWithMissingSettings = requires {
    { F::missing_settings() } -> std::same_as<std::vector<std::string>>;
};

// The message of a settings load that failed; nothing when it loaded.
template <typename T, typename E>
std::optional<std::string> problem_of(const std::expected<T, E>& loaded) {
    if (loaded)
        return std::nullopt;
    return loaded.error().message;
}

// Where a connector's state is read: its settings' load (an expected), its token store's load
// (an expected optional set with `expires_at`), its cache's load for a data folder (an expected
// optional account with `cached_at_unix`, a refused file's message as its error).
template <class LoadConfig, class LoadTokens, class LoadCache>
struct StoredState {
    LoadConfig load_config;
    LoadTokens load_tokens;
    LoadCache load_cache;
};

// A connector's flows: the restore's read with the stored sign-in, the interactive sign-in, the
// forced renewal and the disconnect. A flow that takes a clock runs on the system clock, as its
// default argument does.
template <class Restore, class SignIn, class Renew, class Disconnect>
struct FlowSteps {
    Restore restore;
    SignIn sign_in;
    Renew renew;
    Disconnect disconnect;
};

// The traits every connector with settings, one stored token set, a cache of its account and the
// common flows states alike, built from what the connector `Self` names as static members:
// `stored` (a StoredState), `flows` (a FlowSteps) and `to_connector_error`, how its failure maps
// onto ConnectorError. `Self` states only what differs, under the trait's own name (a member of
// `Self` hides the default): a sync that is not the restore's read, a disconnect failure mapped
// otherwise (`disconnect_failure`), the cache's other files (`other_caches`) or health from other
// sources. Its `Error` has a `kind` with a `NotConnected` value.
template <class Self>
struct DefaultFlows {
    static std::optional<std::string> settings_problem() {
        return problem_of(Self::stored.load_config());
    }

    // The connector's other cache files, beside the one `stored` names: a refusal of one (its
    // message) is the health's cache refusal. None by default.
    static std::expected<void, std::string> other_caches(const std::filesystem::path&) {
        return {};
    }
    static health::HealthSources health_sources(const std::filesystem::path& data_dir) {
        health::HealthSources sources;
        sources.settings_present = [] { return Self::stored.load_config().has_value(); };
        sources.token_state = [](std::int64_t now) {
            return token::stored_expiry_state(Self::stored.load_tokens(), now);
        };
        sources.cache_written_at =
            [data_dir]() -> std::expected<std::optional<std::int64_t>, std::string> {
            auto details = Self::stored.load_cache(data_dir);
            if (!details)
                return std::unexpected(std::move(details.error()));
            if (auto others = Self::other_caches(data_dir); !others)
                return std::unexpected(std::move(others.error()));
            if (!*details)
                return std::nullopt;
            return (*details)->cached_at_unix;
        };
        return sources;
    }

    static auto restore(const std::filesystem::path& data_dir,
                        const support::http::ClientFactory& http) {
        return run(Self::flows.restore, data_dir, http);
    }
    static auto sign_in(const std::filesystem::path& data_dir,
                        const support::http::ClientFactory& http) {
        return run(Self::flows.sign_in, data_dir, http);
    }
    // A sync is the restore's read: the account afresh with the stored sign-in.
    static auto sync(const std::filesystem::path& data_dir,
                     const support::http::ClientFactory& http) {
        return Self::restore(data_dir, http);
    }
    static auto renew(const support::http::ClientFactory& http) {
        return run(Self::flows.renew, http);
    }

    template <class Error>
    static error::ConnectorError disconnect_failure(Error failure) {
        return Self::to_connector_error(std::move(failure));
    }
    static Result<void> disconnect(const std::filesystem::path& data_dir) {
        if (auto removed = Self::flows.disconnect(data_dir); !removed)
            return std::unexpected(Self::disconnect_failure(std::move(removed.error())));
        return {};
    }

    template <class Own>
    static bool is_not_connected(const error::ProviderError<Own>& failure) {
        return failure.kind == error::ProviderErrorKind::NotConnected;
    }

  private:
    template <class Flow, class... Args>
    static auto run(Flow flow, const Args&... args) {
        if constexpr (std::invocable<Flow, const Args&...>)
            return flow(args...);
        else
            return flow(args..., support::system_clock());
    }
};

// A disconnect failure reported as Internal with the failed step's message, the keyring's locked
// state kept.
template <class Error>
error::ConnectorError internal_failure(Error failure) {
    return error::ConnectorError{error::ConnectorErrorKind::Internal, std::move(failure.message),
                                 failure.locked};
}

template <ConnectorFlows Flows>
class FlowAdapter final : public ConnectorAdapter {
  public:
    explicit FlowAdapter(const registration::AdapterContext& context,
                         const support::Clock& clock = support::system_clock())
        : manifest_(Flows::manifest()),
          data_dir_(context.data_dir),
          coordinator_(context.coordinator),
          http_(context.http),
          clock_(clock) {}

    const manifest::ConnectorManifest& manifest() const override { return manifest_; }

    health::ConnectorHealth health() const override {
        return health::evaluate(manifest_, Flows::health_sources(data_dir_), now());
    }

    Result<ConnectorState> try_restore() const override {
        auto details = Flows::restore(data_dir_, *http_);
        if (!details && Flows::is_not_connected(details.error()))
            return ConnectorState{.connected = false, .label = std::nullopt};
        return connected_as(std::move(details));
    }

    Result<ConnectorState> connect() const override {
        auto slot = coordinator_->try_begin(manifest_.id);
        if (!slot)
            return std::unexpected(std::move(slot.error()));
        return connected_as(Flows::sign_in(data_dir_, *http_));
    }

    Result<void> refresh_token() const override {
        if (auto renewed = Flows::renew(*http_); !renewed)
            return std::unexpected(Flows::to_connector_error(std::move(renewed.error())));
        return {};
    }

    Result<sync::SyncResult> sync() const override {
        const std::int64_t started = now();
        auto details = Flows::sync(data_dir_, *http_);
        if (!details)
            return std::unexpected(Flows::to_connector_error(std::move(details.error())));
        if constexpr (FlowsWithWarnings<Flows>) {
            return sync::completed(manifest_.id, started, now(), Flows::counts(*details),
                                   Flows::warnings(*details));
        } else {
            return sync::completed(manifest_.id, started, now(), Flows::counts(*details));
        }
    }

    Result<void> disconnect() const override { return Flows::disconnect(data_dir_); }

    std::optional<std::string> settings_problem() const override {
        if constexpr (FlowsWithSettingsProblem<Flows>) {
            return Flows::settings_problem();
        } else {
            return std::nullopt;
        }
    }

    std::vector<std::string> missing_settings() const override {
        if constexpr (FlowsWithMissingSettings<Flows>) {
            return Flows::missing_settings();
        } else {
            return {};
        }
    }

  private:
    using Reached = std::expected<typename Flows::Details, typename Flows::Error>;

    static Result<ConnectorState> connected_as(Reached details) {
        if (!details)
            return std::unexpected(Flows::to_connector_error(std::move(details.error())));
        return ConnectorState{.connected = true, .label = Flows::label(*details)};
    }

    std::int64_t now() const { return std::max<std::int64_t>(clock_.unix_seconds(), 0); }

    manifest::ConnectorManifest manifest_;
    std::filesystem::path data_dir_;
    std::shared_ptr<oauth_coordinator::OAuthCoordinator> coordinator_;
    std::shared_ptr<const support::http::ClientFactory> http_;
    const support::Clock& clock_;
};

}  // namespace brindlecove::connectors::framework::adapter

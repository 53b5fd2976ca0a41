#include "connectors/spotify/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connectors/framework/flow_adapter.hpp"
#include "connectors/framework/health.hpp"
#include "connectors/framework/token.hpp"
#include "connectors/spotify/cache.hpp"
#include "connectors/spotify/config.hpp"
#include "connectors/spotify/flow.hpp"
#include "connectors/spotify/registration.hpp"
#include "connectors/spotify/store.hpp"

namespace brindlecove::connectors::spotify::adapter {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using types::SpotifyError;
using types::SpotifyErrorKind;

namespace {

error::ProviderErrorKind provider_kind(SpotifyErrorKind kind) {
    switch (kind) {
        case SpotifyErrorKind::NotConnected:
            return error::ProviderErrorKind::NotConnected;
        case SpotifyErrorKind::AuthorizationRequired:
            return error::ProviderErrorKind::AuthorizationRequired;
        case SpotifyErrorKind::ConfigMissing:
            return error::ProviderErrorKind::ConfigMissing;
        case SpotifyErrorKind::Cancelled:
            return error::ProviderErrorKind::Cancelled;
        case SpotifyErrorKind::Network:
            return error::ProviderErrorKind::Network;
        case SpotifyErrorKind::RateLimited:
            return error::ProviderErrorKind::RateLimited;
        case SpotifyErrorKind::Other:
            return error::ProviderErrorKind::Other;
    }
    return error::ProviderErrorKind::Other;
}

// What the Spotify adapter is made of; see FlowAdapter.
struct SpotifyFlows {
    using Details = types::SpotifyAccountDetails;
    using Error = SpotifyError;
    using Reached = std::expected<Details, Error>;

    static connectors::framework::manifest::ConnectorManifest manifest() {
        return spotify::manifest();
    }

    // Why the settings do not load, in the words the sign-in answers with.
    static std::optional<std::string> settings_problem() {
        return connectors::framework::adapter::problem_of(config::load_config());
    }
    static health::HealthSources health_sources(const std::filesystem::path& data_dir) {
        health::HealthSources sources;
        sources.settings_present = [] { return config::load_config().has_value(); };
        sources.token_state = [](std::int64_t now) {
            return connectors::framework::token::stored_expiry_state(store::load_tokens(), now);
        };
        sources.cache_written_at = [data_dir]() -> std::optional<std::int64_t> {
            auto details = cache::load(data_dir);
            if (!details)
                return std::nullopt;
            return details->cached_at_unix;
        };
        sources.cache_files = {data_dir / cache::kCacheFile};
        return sources;
    }

    static Reached restore(const std::filesystem::path& data_dir,
                           const support::http::ClientFactory& http) {
        return flow::fetch_full_details_with_valid_token(data_dir, http);
    }
    static Reached sign_in(const std::filesystem::path& data_dir,
                           const support::http::ClientFactory& http) {
        return flow::login_with_browser(data_dir, http);
    }
    static Reached sync(const std::filesystem::path& data_dir,
                        const support::http::ClientFactory& http) {
        return flow::sync_full_details(data_dir, http);
    }
    static std::expected<void, Error> renew(const support::http::ClientFactory& http) {
        return flow::force_refresh(http);
    }

    // Every failure of the removal steps is reported as Internal with the step's message.
    static connectors::framework::adapter::Result<void> disconnect(
        const std::filesystem::path& data_dir) {
        if (auto removed = flow::disconnect(data_dir); !removed)
            return std::unexpected(error::ConnectorError{error::ConnectorErrorKind::Internal,
                                                         std::move(removed.error().message)});
        return {};
    }

    static std::optional<std::string> label(const Details& details) { return details.display_name; }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recently_played", details.recently_played.size()},
                {"top_tracks", details.top_tracks.size()},
                {"top_artists", details.top_artists.size()},
                {"saved_tracks", details.saved_tracks.size()},
                {"playlists", details.playlists.size()}};
    }
    // "{section}: {message}" for each failed section, in their order.
    static std::vector<std::string> warnings(const Details& details) {
        std::vector<std::string> out;
        out.reserve(details.warnings.size());
        for (const auto& warning : details.warnings)
            out.push_back(fmt::format("{}: {}", warning.section, warning.message));
        return out;
    }
    static bool is_not_connected(const Error& failure) {
        return failure.kind == SpotifyErrorKind::NotConnected;
    }
    static error::ConnectorError to_connector_error(Error failure) {
        return adapter::to_connector_error(std::move(failure));
    }
};

}  // namespace

error::ConnectorError to_connector_error(SpotifyError failure) {
    return error::from_provider(provider_kind(failure.kind), std::move(failure.message));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<SpotifyFlows>>(context,
                                                                                       clock);
}

}  // namespace brindlecove::connectors::spotify::adapter

#include "connectors/youtube/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "connectors/framework/flow_adapter.hpp"
#include "connectors/framework/health.hpp"

#include "connectors/framework/token.hpp"
#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/config.hpp"
#include "connectors/youtube/flow.hpp"
#include "connectors/youtube/registration.hpp"
#include "connectors/youtube/store.hpp"

namespace brindlecove::connectors::youtube::adapter {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using types::YoutubeError;
using types::YoutubeErrorKind;

namespace {

error::ProviderErrorKind provider_kind(YoutubeErrorKind kind) {
    switch (kind) {
        case YoutubeErrorKind::NotConnected:
            return error::ProviderErrorKind::NotConnected;
        case YoutubeErrorKind::NoChannel:
            return error::ProviderErrorKind::Other;  // a sign-in without a channel
        case YoutubeErrorKind::AuthorizationRequired:
            return error::ProviderErrorKind::AuthorizationRequired;
        case YoutubeErrorKind::ConfigMissing:
            return error::ProviderErrorKind::ConfigMissing;
        case YoutubeErrorKind::Cancelled:
            return error::ProviderErrorKind::Cancelled;
        case YoutubeErrorKind::Network:
            return error::ProviderErrorKind::Network;
        case YoutubeErrorKind::RateLimited:
            return error::ProviderErrorKind::RateLimited;
        case YoutubeErrorKind::Other:
            return error::ProviderErrorKind::Other;
    }
    return error::ProviderErrorKind::Other;
}

// What the YouTube adapter is made of; see FlowAdapter.
struct YoutubeFlows {
    using Details = types::YoutubeChannelDetails;
    using Error = YoutubeError;
    using Reached = std::expected<Details, Error>;

    static connectors::framework::manifest::ConnectorManifest manifest() {
        return youtube::manifest();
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
            auto details = cache::load(data_dir).details;
            if (!details)
                return std::nullopt;
            return details->cached_at_unix;
        };
        sources.cache_files = {data_dir / cache::kCacheFile, data_dir / cache::kExtrasCacheFile};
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
    // A sync is the restore's read: the channel afresh with the stored sign-in.
    static Reached sync(const std::filesystem::path& data_dir,
                        const support::http::ClientFactory& http) {
        return restore(data_dir, http);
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

    static std::optional<std::string> label(const Details& details) { return details.title; }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recent_videos", static_cast<std::uint64_t>(details.recent_videos.size())}};
    }
    static bool is_not_connected(const Error& failure) {
        return failure.kind == YoutubeErrorKind::NotConnected;
    }
    static error::ConnectorError to_connector_error(Error failure) {
        return adapter::to_connector_error(std::move(failure));
    }
};

}  // namespace

error::ConnectorError to_connector_error(YoutubeError failure) {
    return error::from_provider(provider_kind(failure.kind), std::move(failure.message));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<YoutubeFlows>>(context,
                                                                                       clock);
}

}  // namespace brindlecove::connectors::youtube::adapter

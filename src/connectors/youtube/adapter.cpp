#include "connectors/youtube/adapter.hpp"

#include <utility>

#include "connectors/framework/health.hpp"
#include "connectors/framework/token.hpp"
#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/config.hpp"
#include "connectors/youtube/flow.hpp"
#include "connectors/youtube/registration.hpp"
#include "connectors/youtube/store.hpp"

namespace brindlecove::connectors::youtube::adapter {

namespace adapter = connectors::framework::adapter;
namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
namespace yt = brindlecove::connectors::youtube;
using yt::types::YoutubeError;
using yt::types::YoutubeErrorKind;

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

adapter::ConnectorState connected_as(const yt::types::YoutubeChannelDetails& details) {
    return {.connected = true, .label = details.title};
}

}  // namespace

error::ConnectorError to_connector_error(YoutubeError failure) {
    return error::from_provider(provider_kind(failure.kind), std::move(failure.message));
}

YoutubeConnector::YoutubeConnector(
    connectors::framework::manifest::ConnectorManifest manifest, std::filesystem::path data_dir,
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator,
    std::shared_ptr<const support::http::ClientFactory> http, const support::Clock& clock)
    : manifest_(std::move(manifest)),
      data_dir_(std::move(data_dir)),
      coordinator_(std::move(coordinator)),
      http_(std::move(http)),
      clock_(clock) {}

const connectors::framework::manifest::ConnectorManifest& YoutubeConnector::manifest() const {
    return manifest_;
}

health::ConnectorHealth YoutubeConnector::health() const {
    health::HealthSources sources;
    sources.settings_present = [] { return yt::config::load_config().has_value(); };
    sources.token_state = [](std::int64_t now) {
        auto stored = yt::store::load_tokens();
        std::optional<std::int64_t> expires_at;
        if (stored && *stored)
            expires_at = (*stored)->expires_at;
        return connectors::framework::token::expiry_state(expires_at, now);
    };
    sources.cache_written_at = [this]() -> std::optional<std::int64_t> {
        auto details = yt::cache::load(data_dir_).details;
        if (!details)
            return std::nullopt;
        return details->cached_at_unix;
    };
    return health::evaluate(manifest_, sources, yt::flow::now_unix(clock_));
}

adapter::Result<adapter::ConnectorState> YoutubeConnector::try_restore() const {
    auto details = yt::flow::fetch_full_details_with_valid_token(data_dir_, *http_);
    if (details)
        return connected_as(*details);
    if (details.error().kind == YoutubeErrorKind::NotConnected)
        return adapter::ConnectorState{.connected = false, .label = std::nullopt};
    return std::unexpected(to_connector_error(std::move(details.error())));
}

adapter::Result<adapter::ConnectorState> YoutubeConnector::connect() const {
    auto slot = coordinator_->try_begin(manifest_.id);
    if (!slot)
        return std::unexpected(std::move(slot.error()));
    auto details = yt::flow::login_with_browser(data_dir_, *http_);
    if (!details)
        return std::unexpected(to_connector_error(std::move(details.error())));
    return connected_as(*details);
}

adapter::Result<void> YoutubeConnector::refresh_token() const {
    if (auto renewed = yt::flow::force_refresh(*http_); !renewed)
        return std::unexpected(to_connector_error(std::move(renewed.error())));
    return {};
}

adapter::Result<connectors::framework::sync::SyncResult> YoutubeConnector::sync() const {
    const std::int64_t started = yt::flow::now_unix(clock_);
    auto details = yt::flow::fetch_full_details_with_valid_token(data_dir_, *http_);
    if (!details)
        return std::unexpected(to_connector_error(std::move(details.error())));
    const std::int64_t completed = yt::flow::now_unix(clock_);
    return connectors::framework::sync::completed(
        manifest_.id, started, completed,
        {{"recent_videos", static_cast<std::uint64_t>(details->recent_videos.size())}});
}

adapter::Result<void> YoutubeConnector::disconnect() const {
    // Every failure of the removal steps is reported as Internal with the step's message.
    if (auto removed = yt::flow::disconnect(data_dir_); !removed)
        return std::unexpected(error::ConnectorError{error::ConnectorErrorKind::Internal,
                                                     std::move(removed.error().message)});
    return {};
}

std::unique_ptr<YoutubeConnector> build(
    std::filesystem::path data_dir,
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator,
    std::shared_ptr<const support::http::ClientFactory> http) {
    return std::make_unique<YoutubeConnector>(connectors::youtube::manifest(), std::move(data_dir),
                                              std::move(coordinator), std::move(http));
}

}  // namespace brindlecove::connectors::youtube::adapter

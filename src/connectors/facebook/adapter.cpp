#include "connectors/facebook/adapter.hpp"

#include <utility>
#include <vector>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/config.hpp"
#include "connectors/facebook/health.hpp"
#include "connectors/facebook/page_sync.hpp"
#include "connectors/facebook/registration.hpp"
#include "connectors/facebook/session.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/token_upkeep.hpp"
#include "connectors/facebook/user_store.hpp"
#include "connectors/framework/health.hpp"

namespace brindlecove::connectors::facebook::adapter {

namespace adapter = connectors::framework::adapter;
namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using types::FacebookError;
using types::FacebookErrorKind;

namespace {

error::ProviderErrorKind provider_kind(FacebookErrorKind kind) {
    switch (kind) {
        case FacebookErrorKind::NotConnected:
            return error::ProviderErrorKind::NotConnected;
        case FacebookErrorKind::AuthorizationRequired:
        case FacebookErrorKind::PageTokenInvalid:
            return error::ProviderErrorKind::AuthorizationRequired;
        case FacebookErrorKind::ConfigMissing:
            return error::ProviderErrorKind::ConfigMissing;
        case FacebookErrorKind::Cancelled:
            return error::ProviderErrorKind::Cancelled;
        case FacebookErrorKind::Network:
            return error::ProviderErrorKind::Network;
        case FacebookErrorKind::PermissionMissing:
        case FacebookErrorKind::PageTokenUnavailable:
            return error::ProviderErrorKind::PermissionMissing;
        case FacebookErrorKind::RateLimited:
            return error::ProviderErrorKind::RateLimited;
        case FacebookErrorKind::NoManagedPages:
        case FacebookErrorKind::TargetPageNotFound:
        case FacebookErrorKind::Other:
            return error::ProviderErrorKind::Other;
    }
    return error::ProviderErrorKind::Other;
}

adapter::ConnectorState connected_as(const types::FacebookAccountDetails& details) {
    return {.connected = true, .label = details.name};
}

}  // namespace

error::ConnectorError to_connector_error(FacebookError failure) {
    return error::from_provider(provider_kind(failure.kind), std::move(failure.message));
}

FacebookConnector::FacebookConnector(
    connectors::framework::manifest::ConnectorManifest manifest, std::filesystem::path data_dir,
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator,
    std::shared_ptr<const support::http::ClientFactory> http, const support::Clock& clock)
    : manifest_(std::move(manifest)),
      data_dir_(std::move(data_dir)),
      coordinator_(std::move(coordinator)),
      http_(std::move(http)),
      clock_(clock) {}

const connectors::framework::manifest::ConnectorManifest& FacebookConnector::manifest() const {
    return manifest_;
}

health::ConnectorHealth FacebookConnector::health() const {
    health::HealthSources sources;
    sources.settings_present = [] { return config::load_config().has_value(); };
    sources.token_state = [](std::int64_t now) {
        auto page = store::load_page_token();
        auto user = user_store::load_tokens();
        std::optional<std::int64_t> expires_at;
        if (user && *user)
            expires_at = (*user)->expires_at;
        return facebook::health::pages_token_state(page && *page, expires_at, now);
    };
    sources.cache_written_at = [this] {
        std::vector<std::int64_t> written;
        for (const auto& [id, record] : cache::load(data_dir_).accounts)
            written.push_back(record.cached_at_unix);
        return health::latest_write_time(written);
    };
    return health::evaluate(manifest_, sources, flow::now_unix(clock_));
}

adapter::Result<adapter::ConnectorState> FacebookConnector::try_restore() const {
    auto details = flow::fetch_full_details_with_valid_token(data_dir_, *http_);
    if (details)
        return connected_as(*details);
    if (details.error().kind == FacebookErrorKind::NotConnected)
        return adapter::ConnectorState{.connected = false, .label = std::nullopt};
    return std::unexpected(to_connector_error(std::move(details.error())));
}

adapter::Result<adapter::ConnectorState> FacebookConnector::connect() const {
    auto slot = coordinator_->try_begin(manifest_.id);
    if (!slot)
        return std::unexpected(std::move(slot.error()));
    auto details = flow::login_with_browser(data_dir_, *http_);
    if (!details)
        return std::unexpected(to_connector_error(std::move(details.error())));
    return connected_as(*details);
}

adapter::Result<void> FacebookConnector::refresh_token() const {
    if (auto renewed = flow::force_refresh(*http_); !renewed)
        return std::unexpected(to_connector_error(std::move(renewed.error())));
    return {};
}

adapter::Result<connectors::framework::sync::SyncResult> FacebookConnector::sync() const {
    const std::int64_t started = flow::now_unix(clock_);
    auto details = flow::sync_full_details(data_dir_, *http_);
    if (!details)
        return std::unexpected(to_connector_error(std::move(details.error())));
    const std::int64_t completed = flow::now_unix(clock_);
    return connectors::framework::sync::completed(
        manifest_.id, started, completed,
        {{"managed_pages", static_cast<std::uint64_t>(details->managed_pages.size())}});
}

adapter::Result<void> FacebookConnector::disconnect() const {
    if (auto removed = flow::disconnect(data_dir_); !removed)
        return std::unexpected(to_connector_error(std::move(removed.error())));
    return {};
}

std::unique_ptr<FacebookConnector> build(
    std::filesystem::path data_dir,
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator,
    std::shared_ptr<const support::http::ClientFactory> http) {
    return std::make_unique<FacebookConnector>(connectors::facebook::manifest(),
                                               std::move(data_dir), std::move(coordinator),
                                               std::move(http));
}

}  // namespace brindlecove::connectors::facebook::adapter

#pragma once

// YoutubeV2Connector: the YouTube connector behind the connector interface, over the same flows
// as the YouTube commands. It decides only how the connector describes itself, judges its
// health from local state, reports a sync and maps YoutubeError onto ConnectorError.

#include <filesystem>
#include <memory>

#include "connector_core/adapter.hpp"
#include "connector_core/manifest.hpp"
#include "connector_core/oauth_coordinator.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "youtube/types.hpp"

namespace brindlecove::connectors_v2::youtube {

class YoutubeV2Connector final : public connector_core::adapter::ConnectorAdapter {
    template <typename T>
    using Result = connector_core::adapter::Result<T>;

  public:
    YoutubeV2Connector(
        connector_core::manifest::ConnectorManifest manifest, std::filesystem::path data_dir,
        std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator> coordinator,
        std::shared_ptr<const support::http::ClientFactory> http,
        const support::Clock& clock = support::system_clock());

    const connector_core::manifest::ConnectorManifest& manifest() const override;
    connector_core::health::ConnectorHealth health() const override;
    Result<connector_core::adapter::ConnectorState> try_restore() const override;
    Result<connector_core::adapter::ConnectorState> connect() const override;
    Result<void> refresh_token() const override;
    Result<connector_core::sync::SyncResult> sync() const override;
    Result<void> disconnect() const override;

  private:
    connector_core::manifest::ConnectorManifest manifest_;
    std::filesystem::path data_dir_;
    std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator> coordinator_;
    std::shared_ptr<const support::http::ClientFactory> http_;
    const support::Clock& clock_;
};

// The ConnectorError of a YouTube failure: the kind by the framework's table, message unchanged.
connector_core::error::ConnectorError to_connector_error(
    brindlecove::youtube::types::YoutubeError error);

// The adapter with the YouTube manifest; touches nothing and cannot fail.
std::unique_ptr<YoutubeV2Connector> build(
    std::filesystem::path data_dir,
    std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator> coordinator,
    std::shared_ptr<const support::http::ClientFactory> http);

}  // namespace brindlecove::connectors_v2::youtube

#pragma once

// FacebookConnector: the Facebook Pages connector behind the connector interface, over the same
// flows as the Facebook commands. It decides only how the connector describes itself, judges
// its health from local state (the primary Page token, the user token, the cache), reports a
// sync and maps FacebookError onto ConnectorError.

#include <filesystem>
#include <memory>

#include "connectors/facebook/types.hpp"
#include "connectors/framework/adapter.hpp"
#include "connectors/framework/manifest.hpp"
#include "connectors/framework/oauth_coordinator.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::adapter {

class FacebookConnector final : public connectors::framework::adapter::ConnectorAdapter {
    template <typename T>
    using Result = connectors::framework::adapter::Result<T>;

  public:
    FacebookConnector(
        connectors::framework::manifest::ConnectorManifest manifest, std::filesystem::path data_dir,
        std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator,
        std::shared_ptr<const support::http::ClientFactory> http,
        const support::Clock& clock = support::system_clock());

    const connectors::framework::manifest::ConnectorManifest& manifest() const override;
    connectors::framework::health::ConnectorHealth health() const override;
    Result<connectors::framework::adapter::ConnectorState> try_restore() const override;
    Result<connectors::framework::adapter::ConnectorState> connect() const override;
    Result<void> refresh_token() const override;
    Result<connectors::framework::sync::SyncResult> sync() const override;
    Result<void> disconnect() const override;

  private:
    connectors::framework::manifest::ConnectorManifest manifest_;
    std::filesystem::path data_dir_;
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_;
    std::shared_ptr<const support::http::ClientFactory> http_;
    const support::Clock& clock_;
};

// The ConnectorError of a Facebook failure: the kind by the framework's table, message unchanged.
connectors::framework::error::ConnectorError to_connector_error(types::FacebookError error);

// The adapter with the Facebook manifest; touches nothing and cannot fail.
std::unique_ptr<FacebookConnector> build(
    std::filesystem::path data_dir,
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator,
    std::shared_ptr<const support::http::ClientFactory> http);

}  // namespace brindlecove::connectors::facebook::adapter

#pragma once

// LinkedinConnector: a disabled placeholder for LinkedIn. It implements the connector
// interface without any provider access, so the connector shows in the registry and the
// diagnostics export while declaring itself not implemented. It touches no network, file or
// Keychain item.

#include <memory>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/manifest.hpp"

namespace brindlecove::connectors::linkedin::adapter {

class LinkedinConnector final : public connectors::framework::adapter::ConnectorAdapter {
    template <typename T>
    using Result = connectors::framework::adapter::Result<T>;

  public:
    explicit LinkedinConnector(connectors::framework::manifest::ConnectorManifest manifest);

    const connectors::framework::manifest::ConnectorManifest& manifest() const override;
    connectors::framework::health::ConnectorHealth health() const override;
    Result<connectors::framework::adapter::ConnectorState> try_restore() const override;
    Result<connectors::framework::adapter::ConnectorState> connect() const override;
    Result<void> refresh_token() const override;
    Result<connectors::framework::sync::SyncResult> sync() const override;
    Result<void> disconnect() const override;

  private:
    connectors::framework::manifest::ConnectorManifest manifest_;
};

// The scaffold with its fixed manifest.
std::unique_ptr<LinkedinConnector> build();

}  // namespace brindlecove::connectors::linkedin::adapter

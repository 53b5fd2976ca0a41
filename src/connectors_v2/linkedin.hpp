#pragma once

// LinkedinConnector: a disabled placeholder for LinkedIn. It implements the connector
// interface without any provider access, so the connector shows in the registry and the
// diagnostics export while declaring itself not implemented. It touches no network, file or
// Keychain item.

#include <memory>

#include "connector_core/adapter.hpp"
#include "connector_core/manifest.hpp"

namespace brindlecove::connectors_v2::linkedin {

class LinkedinConnector final : public connector_core::adapter::ConnectorAdapter {
    template <typename T>
    using Result = connector_core::adapter::Result<T>;

  public:
    explicit LinkedinConnector(connector_core::manifest::ConnectorManifest manifest);

    const connector_core::manifest::ConnectorManifest& manifest() const override;
    connector_core::health::ConnectorHealth health() const override;
    Result<connector_core::adapter::ConnectorState> try_restore() const override;
    Result<connector_core::adapter::ConnectorState> connect() const override;
    Result<void> refresh_token() const override;
    Result<connector_core::sync::SyncResult> sync() const override;
    Result<void> disconnect() const override;

  private:
    connector_core::manifest::ConnectorManifest manifest_;
};

// The scaffold with its fixed manifest.
std::unique_ptr<LinkedinConnector> build();

}  // namespace brindlecove::connectors_v2::linkedin

/*
 * Answers the connector interface with fixed results, so LinkedIn can be listed without doing
 * anything. Connecting, renewing and syncing fail with one shared error, while restoring and
 * disconnecting succeed. The only state is the manifest given at construction, from which health
 * takes the id and version.
 */
#include "connectors/linkedin/adapter.hpp"

#include <utility>

#include "connectors/framework/error.hpp"
#include "connectors/linkedin/registration.hpp"

namespace brindlecove::connectors::linkedin::adapter {

namespace adapter = connectors::framework::adapter;
namespace error = connectors::framework::error;
namespace health = connectors::framework::health;

namespace {

// Shared by the operations that would need a provider, so they all report the same kind and text.
error::ConnectorError not_implemented() {
    return {error::ConnectorErrorKind::NotConfigured, "LinkedIn is not implemented yet."};
}

}  // namespace

LinkedinConnector::LinkedinConnector(connectors::framework::manifest::ConnectorManifest manifest)
    : manifest_(std::move(manifest)) {}

const connectors::framework::manifest::ConnectorManifest& LinkedinConnector::manifest() const {
    return manifest_;
}

// Apart from the manifest's values these are constants: no setting is looked up, so
// `config_present` stays false even when LINKEDIN_CLIENT_ID is set.
health::ConnectorHealth LinkedinConnector::health() const {
    health::ConnectorHealth h;
    h.connector_id = manifest_.id;
    h.connection_state = connectors::framework::sync::SyncState::NotConfigured;
    h.token_expiry_state = health::TokenExpiryState::NoToken;
    h.config_present = false;
    h.cache_state = health::CacheState::Empty;
    h.implementation_version = manifest_.implementation_version;
    return h;
}

// Reports a plain "not connected" state instead of an error, so restoring this connector does not
// count as a failure.
adapter::Result<adapter::ConnectorState> LinkedinConnector::try_restore() const {
    return adapter::ConnectorState{.connected = false, .label = std::nullopt};
}

adapter::Result<adapter::ConnectorState> LinkedinConnector::connect() const {
    return std::unexpected(not_implemented());
}

adapter::Result<void> LinkedinConnector::refresh_token() const {
    return std::unexpected(not_implemented());
}

adapter::Result<connectors::framework::sync::SyncResult> LinkedinConnector::sync() const {
    return std::unexpected(not_implemented());
}

// Succeeds because there is no stored sign-in to remove.
adapter::Result<void> LinkedinConnector::disconnect() const {
    return {};
}

// Takes the manifest from the registration, so the adapter and the registry describe the connector
// with the same values.
std::unique_ptr<LinkedinConnector> build() {
    return std::make_unique<LinkedinConnector>(connectors::linkedin::manifest());
}

}  // namespace brindlecove::connectors::linkedin::adapter

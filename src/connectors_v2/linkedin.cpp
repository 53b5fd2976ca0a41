/*
 * Gives fixed answers for a connector that cannot be connected. The manifest passed to the
 * constructor is the only state, and health() copies its id and version from it while the rest of
 * that report is constant. Connecting, refreshing and syncing fail with one shared error, whereas
 * restoring and disconnecting succeed.
 */
#include "connectors_v2/linkedin.hpp"

#include <utility>

#include "connector_core/error.hpp"
#include "connector_core/manifests.hpp"

namespace brindlecove::connectors_v2::linkedin {

namespace adapter = connector_core::adapter;
namespace error = connector_core::error;
namespace health = connector_core::health;

LinkedinConnector::LinkedinConnector(connector_core::manifest::ConnectorManifest manifest)
    : manifest_(std::move(manifest)) {}

const connector_core::manifest::ConnectorManifest& LinkedinConnector::manifest() const {
    return manifest_;
}

health::ConnectorHealth LinkedinConnector::health() const {
    health::ConnectorHealth h;
    h.connector_id = manifest_.id;
    h.connection_state = connector_core::sync::SyncState::NotConfigured;
    h.token_expiry_state = health::TokenExpiryState::NoToken;
    h.config_present = false;
    h.cache_state = health::CacheState::Empty;
    h.implementation_version = manifest_.implementation_version;
    return h;
}

adapter::Result<adapter::ConnectorState> LinkedinConnector::try_restore() const {
    // Having nothing to restore is a normal outcome, so this is a success with connected false and
    // no label, not an error.
    return adapter::ConnectorState{.connected = false, .label = std::nullopt};
}

adapter::Result<adapter::ConnectorState> LinkedinConnector::connect() const {
    return std::unexpected(error::linkedin_not_implemented());
}

adapter::Result<void> LinkedinConnector::refresh_token() const {
    return std::unexpected(error::linkedin_not_implemented());
}

adapter::Result<connector_core::sync::SyncResult> LinkedinConnector::sync() const {
    return std::unexpected(error::linkedin_not_implemented());
}

adapter::Result<void> LinkedinConnector::disconnect() const {
    // No session is ever opened here, so there is nothing to undo and repeated calls succeed
    // alike.
    return {};
}

std::unique_ptr<LinkedinConnector> build() {
    return std::make_unique<LinkedinConnector>(connector_core::manifests::linkedin());
}

}  // namespace brindlecove::connectors_v2::linkedin

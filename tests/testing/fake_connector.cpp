/*
 * Plays a connector whose operations log their name and hand back the answer the test stored. Each
 * operation goes through record() first, which appends to the log under the mutex and then, except
 * for the manifest, runs on_call, so a throwing hook ends the operation before its answer is read.
 * connect() also takes the coordinator's claim before answering. The answer fields and hooks are
 * read without the lock.
 */
#include "testing/fake_connector.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace brindlecove::testing {

namespace adapter = connectors::framework::adapter;
namespace health = connectors::framework::health;
namespace sync = connectors::framework::sync;

connectors::framework::manifest::ConnectorManifest fake_manifest(std::string id, bool enabled) {
    connectors::framework::manifest::ConnectorManifest m;
    m.display_name = "Fake " + id;
    m.description = "A connector for tests.";
    m.icon_id = id;
    // Moved last, since the display name and icon id above are built from it.
    m.id = std::move(id);
    m.connector_version = 1;
    m.enabled = enabled;
    m.callback = {connectors::framework::manifest::CallbackScheme::Http, 0, "/callback"};
    m.capabilities.read_only = true;
    m.production_readiness = connectors::framework::manifest::ProductionReadiness::Production;
    return m;
}

FakeConnector::FakeConnector(
    connectors::framework::manifest::ConnectorManifest manifest,
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator)
    : restore_answer(adapter::ConnectorState{true, "fake account"}),
      connect_answer(adapter::ConnectorState{true, "fake account"}),
      manifest_(std::move(manifest)),
      coordinator_(std::move(coordinator)) {
    // The constructor's parameter has been moved from by now, so the id is taken from the member.
    health_answer.connector_id = manifest_.id;
    health_answer.connection_state = sync::SyncState::Disconnected;
    health_answer.config_present = true;
    sync_answer = sync::completed(manifest_.id, 100, 101, {});
}

const connectors::framework::manifest::ConnectorManifest& FakeConnector::manifest() const {
    record("manifest");
    return manifest_;
}

health::ConnectorHealth FakeConnector::health() const {
    record("health");
    return health_answer;
}

FakeConnector::Result<adapter::ConnectorState> FakeConnector::try_restore() const {
    record("try_restore");
    return restore_answer;
}

FakeConnector::Result<adapter::ConnectorState> FakeConnector::connect() const {
    record("connect");
    // Declared outside the if so that the claim outlives that block and is held through
    // during_connect and the copying of the answer.
    std::optional<connectors::framework::oauth_coordinator::OAuthGuard> guard;
    if (coordinator_) {
        auto claim = coordinator_->try_begin(manifest_.id);
        if (!claim) {
            // A refused claim returns the coordinator's own error: during_connect does not run and
            // connect_answer is ignored, though the call is already logged.
            return std::unexpected(claim.error());
        }
        guard.emplace(std::move(*claim));
    }
    if (during_connect) {
        during_connect();
    }
    return connect_answer;
}

FakeConnector::Result<void> FakeConnector::refresh_token() const {
    record("refresh_token");
    return refresh_answer;
}

FakeConnector::Result<sync::SyncResult> FakeConnector::sync() const {
    record("sync");
    return sync_answer;
}

FakeConnector::Result<void> FakeConnector::disconnect() const {
    record("disconnect");
    return disconnect_answer;
}

std::optional<std::string> FakeConnector::settings_problem() const {
    record("settings_problem");
    return settings_problem_answer;
}

std::vector<std::string> FakeConnector::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeConnector::call_count(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(calls_, operation));
}

void FakeConnector::record(std::string_view operation) const {
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(operation);
    }
    // Runs after the mutex is released, so the hook may block without stalling calls(), or call it
    // without deadlocking.
    if (operation != "manifest" && on_call) {
        on_call(operation);
    }
}

}  // namespace brindlecove::testing

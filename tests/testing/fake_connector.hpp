#pragma once

// A connector adapter with scripted answers that records which operations were called. Set
// the answers before sharing it between threads; `calls` and `call_count` are thread-safe.
// When a coordinator is given, `connect` claims it under the manifest id first, like every
// provider adapter, and runs `during_connect` while holding the claim.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/oauth_coordinator.hpp"

namespace brindlecove::testing {

// A valid, enabled manifest for `id` (display name "Fake <id>").
connectors::framework::manifest::ConnectorManifest fake_manifest(std::string id,
                                                                 bool enabled = true);

class FakeConnector final : public connectors::framework::adapter::ConnectorAdapter {
    template <typename T>
    using Result = connectors::framework::adapter::Result<T>;

  public:
    explicit FakeConnector(
        connectors::framework::manifest::ConnectorManifest manifest,
        std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator =
            {});

    const connectors::framework::manifest::ConnectorManifest& manifest() const override;
    connectors::framework::health::ConnectorHealth health() const override;
    Result<connectors::framework::adapter::ConnectorState> try_restore() const override;
    Result<connectors::framework::adapter::ConnectorState> connect() const override;
    Result<void> refresh_token() const override;
    Result<connectors::framework::sync::SyncResult> sync() const override;
    Result<void> disconnect() const override;
    std::optional<std::string> settings_problem() const override;

    // Scripted answers; by default health is "disconnected, no token", restore and connect
    // answer connected with the label "fake account", sync a completed empty sync.
    connectors::framework::health::ConnectorHealth health_answer;
    Result<connectors::framework::adapter::ConnectorState> restore_answer;
    Result<connectors::framework::adapter::ConnectorState> connect_answer;
    Result<void> refresh_answer;
    Result<connectors::framework::sync::SyncResult> sync_answer;
    Result<void> disconnect_answer;
    std::optional<std::string> settings_problem_answer;

    // Runs at the start of every operation but `manifest`, with the operation's name ("health",
    // "try_restore", …); may block or throw to simulate a failing worker.
    std::function<void(std::string_view operation)> on_call;
    // Runs inside `connect` while the coordinator's claim is held.
    std::function<void()> during_connect;

    // Names of the operations called so far (`manifest` included), in order.
    std::vector<std::string> calls() const;
    std::size_t call_count(std::string_view operation) const;

  private:
    void record(std::string_view operation) const;

    connectors::framework::manifest::ConnectorManifest manifest_;
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

}  // namespace brindlecove::testing

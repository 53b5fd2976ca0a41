#pragma once

// A connector adapter with scripted answers that records which operations were called. Set
// the answers before sharing it between threads; `calls` and `call_count` are thread-safe.
// When a coordinator is given, `connect` claims it under the manifest id first, like every
// provider adapter, and runs `during_connect` while holding the claim.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connector_core/adapter.hpp"
#include "connector_core/oauth_coordinator.hpp"

namespace brindlecove::testing {

// A valid, enabled manifest for `id` (display name "Fake <id>").
connector_core::manifest::ConnectorManifest fake_manifest(std::string id, bool enabled = true);

class FakeConnector final : public connector_core::adapter::ConnectorAdapter {
    template <typename T>
    using Result = connector_core::adapter::Result<T>;

  public:
    explicit FakeConnector(
        connector_core::manifest::ConnectorManifest manifest,
        std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator> coordinator = {});

    const connector_core::manifest::ConnectorManifest& manifest() const override;
    connector_core::health::ConnectorHealth health() const override;
    Result<connector_core::adapter::ConnectorState> try_restore() const override;
    Result<connector_core::adapter::ConnectorState> connect() const override;
    Result<void> refresh_token() const override;
    Result<connector_core::sync::SyncResult> sync() const override;
    Result<void> disconnect() const override;

    // Scripted answers; by default health is "disconnected, no token", restore and connect
    // answer connected with the label "fake account", sync a completed empty sync.
    connector_core::health::ConnectorHealth health_answer;
    Result<connector_core::adapter::ConnectorState> restore_answer;
    Result<connector_core::adapter::ConnectorState> connect_answer;
    Result<void> refresh_answer;
    Result<connector_core::sync::SyncResult> sync_answer;
    Result<void> disconnect_answer;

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

    connector_core::manifest::ConnectorManifest manifest_;
    std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator> coordinator_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

}  // namespace brindlecove::testing

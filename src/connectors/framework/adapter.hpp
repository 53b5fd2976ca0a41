#pragma once

// ConnectorAdapter: the one interface every provider connector implements, and
// ConnectorState, the outcome of a sign-in or a restore.
//
// Every operation blocks until its work is done, leaves the adapter unchanged and may be
// called from several threads at once. Only interactive sign-ins are serialised, by the
// sign-in coordinator that `connect` claims.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/framework/error.hpp"
#include "connectors/framework/health.hpp"
#include "connectors/framework/manifest.hpp"
#include "connectors/framework/sync.hpp"

namespace brindlecove::connectors::framework::adapter {

struct ConnectorState {
    // A stored sign-in was usable and the account could be read.
    bool connected = false;
    // A short name of the connected account; nothing when not connected.
    std::optional<std::string> label;

    bool operator==(const ConnectorState&) const = default;
};

// {"connected":…,"label":…}, label null when absent.
void to_json(nlohmann::ordered_json& out, const ConnectorState& state);

template <typename T>
using Result = std::expected<T, error::ConnectorError>;

class ConnectorAdapter {
  public:
    virtual ~ConnectorAdapter() = default;

    // Fixed while the adapter exists; does no input or output.
    virtual const manifest::ConnectorManifest& manifest() const = 0;
    // Local state only (settings, stored token set, cache file); never fails.
    virtual health::ConnectorHealth health() const = 0;
    // Reads the account afresh with the stored sign-in. Nothing stored answers
    // {connected: false, label: null}, which is not an error.
    virtual Result<ConnectorState> try_restore() const = 0;
    // Interactive sign-in; claims the sign-in coordinator under the manifest id first.
    virtual Result<ConnectorState> connect() const = 0;
    // Renews the stored access token now, whatever its expiry.
    virtual Result<void> refresh_token() const = 0;
    // Reads the account's data, rewrites the connector's cache file.
    virtual Result<sync::SyncResult> sync() const = 0;
    // Removes the stored sign-in and local data; nothing stored is success.
    virtual Result<void> disconnect() const = 0;
    // Why the connector's settings do not load, in the words its sign-in answers with (it
    // names the settings missing); nothing when they load or the connector has none. Local
    // only, like health.
    virtual std::optional<std::string> settings_problem() const { return std::nullopt; }
    // Every setting the connector needs and misses, in its order, where its settings problem
    // names only the first; empty otherwise.
    virtual std::vector<std::string> missing_settings() const { return {}; }
};

}  // namespace brindlecove::connectors::framework::adapter

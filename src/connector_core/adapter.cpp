/*
 * Writes a connector's connection state as JSON; a missing label becomes null, so the "label" key
 * is present either way.
 */
#include "connector_core/adapter.hpp"

namespace brindlecove::connector_core::adapter {

void to_json(nlohmann::ordered_json& out, const ConnectorState& state) {
    out = nlohmann::ordered_json::object();
    out["connected"] = state.connected;
    out["label"] = state.label.has_value() ? nlohmann::ordered_json(*state.label)
                                           : nlohmann::ordered_json(nullptr);
}

}  // namespace brindlecove::connector_core::adapter

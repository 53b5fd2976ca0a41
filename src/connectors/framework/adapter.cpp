/*
 * Writes a connector state as a JSON object with both members present in a fixed order, because
 * ordered_json keeps insertion order.
 */
#include "connectors/framework/adapter.hpp"

namespace brindlecove::connectors::framework::adapter {

void to_json(nlohmann::ordered_json& out, const ConnectorState& state) {
    out = nlohmann::ordered_json::object();
    out["connected"] = state.connected;
    out["label"] = state.label.has_value() ? nlohmann::ordered_json(*state.label)
                                           : nlohmann::ordered_json(nullptr);
}

}  // namespace brindlecove::connectors::framework::adapter

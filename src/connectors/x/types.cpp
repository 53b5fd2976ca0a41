/*
 * Builds the connector's common errors, leaving `locked` false, and hands the account snapshot to
 * the shared record writer so that its JSON follows XAccountDetails::json_fields.
 */
#include "connectors/x/types.hpp"

namespace brindlecove::connectors::x::types {

XError not_connected() {
    return {XErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

XError other(std::string message) {
    return {XErrorKind::Other, std::move(message)};
}

XError network(std::string message) {
    return {XErrorKind::Network, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const XAccountDetails& details) {
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::x::types

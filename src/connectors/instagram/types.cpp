/*
 * Builds the connector's own errors and hooks the account details into nlohmann's JSON conversion,
 * with the record's json_fields deciding the members and their order.
 */
#include "connectors/instagram/types.hpp"

namespace brindlecove::connectors::instagram::types {

InstagramError not_connected() {
    return {InstagramErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

InstagramError other(std::string message) {
    return {InstagramErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const InstagramAccountDetails& details) {
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::instagram::types

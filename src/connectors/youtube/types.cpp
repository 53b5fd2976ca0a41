/*
 * Builds the connector's simple errors and adapts its types to the shared error and JSON code.
 */
#include "connectors/youtube/types.hpp"

namespace brindlecove::connectors::youtube::types {

// The parameter is unnamed because the answer does not depend on it.
std::string_view kind_name(YoutubeChannelKind) {
    return "NoChannel";
}

connectors::framework::error::ProviderErrorKind shared_kind(YoutubeChannelKind) {
    return connectors::framework::error::ProviderErrorKind::Other;
}

YoutubeError not_connected() {
    return {YoutubeErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

YoutubeError other(std::string message) {
    return {YoutubeErrorKind::Other, std::move(message)};
}

// Replaces whatever `out` held; the member names come from the record's json_fields.
void to_json(nlohmann::ordered_json& out, const YoutubeChannelDetails& details) {
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::youtube::types

#include "connectors/youtube/types.hpp"

namespace brindlecove::connectors::youtube::types {

std::string_view kind_name(YoutubeErrorKind kind) {
    switch (kind) {
        case YoutubeErrorKind::NotConnected:
            return "NotConnected";
        case YoutubeErrorKind::NoChannel:
            return "NoChannel";
        case YoutubeErrorKind::AuthorizationRequired:
            return "AuthorizationRequired";
        case YoutubeErrorKind::ConfigMissing:
            return "ConfigMissing";
        case YoutubeErrorKind::Cancelled:
            return "Cancelled";
        case YoutubeErrorKind::Network:
            return "Network";
        case YoutubeErrorKind::RateLimited:
            return "RateLimited";
        case YoutubeErrorKind::Other:
            return "Other";
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const YoutubeError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
}

YoutubeError not_connected() {
    return {YoutubeErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

YoutubeError other(std::string message) {
    return {YoutubeErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const YoutubeChannelDetails& details) {
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::youtube::types

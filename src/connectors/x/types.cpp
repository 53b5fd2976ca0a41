#include "connectors/x/types.hpp"

namespace brindlecove::connectors::x::types {

std::string_view kind_name(XErrorKind kind) {
    switch (kind) {
        case XErrorKind::NotConnected:
            return "NotConnected";
        case XErrorKind::AuthorizationRequired:
            return "AuthorizationRequired";
        case XErrorKind::ConfigMissing:
            return "ConfigMissing";
        case XErrorKind::Cancelled:
            return "Cancelled";
        case XErrorKind::Network:
            return "Network";
        case XErrorKind::Other:
            return "Other";
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const XError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
}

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

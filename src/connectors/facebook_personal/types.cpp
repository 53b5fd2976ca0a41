#include "connectors/facebook_personal/types.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace brindlecove::connectors::facebook_personal::types {

std::string_view kind_name(FacebookPersonalErrorKind kind) {
    switch (kind) {
        case FacebookPersonalErrorKind::NotConnected:
            return "NotConnected";
        case FacebookPersonalErrorKind::AuthorizationRequired:
            return "AuthorizationRequired";
        case FacebookPersonalErrorKind::ConfigMissing:
            return "ConfigMissing";
        case FacebookPersonalErrorKind::Cancelled:
            return "Cancelled";
        case FacebookPersonalErrorKind::Network:
            return "Network";
        case FacebookPersonalErrorKind::RateLimited:
            return "RateLimited";
        case FacebookPersonalErrorKind::Other:
            break;
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const FacebookPersonalError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
}

std::string to_text(const FacebookPersonalError& error) {
    return fmt::format("{}({})", kind_name(error.kind), support::text::quoted(error.message));
}

FacebookPersonalError not_connected() {
    return {FacebookPersonalErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

FacebookPersonalError other(std::string message) {
    return {FacebookPersonalErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const FacebookPersonalProfile& profile) {
    out = support::json::to_json(profile);
}

void to_json(nlohmann::ordered_json& out, const FacebookPersonalPostComments& conversation) {
    out = support::json::to_json(conversation);
}

}  // namespace brindlecove::connectors::facebook_personal::types

#include "connectors/instagram/types.hpp"

namespace brindlecove::connectors::instagram::types {

std::string_view kind_name(InstagramErrorKind kind) {
    switch (kind) {
        case InstagramErrorKind::NotConnected:
            return "NotConnected";
        case InstagramErrorKind::AuthorizationRequired:
            return "AuthorizationRequired";
        case InstagramErrorKind::ConfigMissing:
            return "ConfigMissing";
        case InstagramErrorKind::Cancelled:
            return "Cancelled";
        case InstagramErrorKind::Network:
            return "Network";
        case InstagramErrorKind::RateLimited:
            return "RateLimited";
        case InstagramErrorKind::Other:
            return "Other";
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const InstagramError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
}

InstagramError not_connected() {
    return {InstagramErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

connectors::framework::error::ProviderErrorKind provider_kind(InstagramErrorKind kind) {
    return connectors::framework::error::same_named_kind(kind);
}

InstagramError from_provider(connectors::framework::error::ProviderErrorKind kind,
                             std::string message) {
    using connectors::framework::error::ProviderErrorKind;
    InstagramErrorKind mine = InstagramErrorKind::Other;
    switch (kind) {
        case ProviderErrorKind::NotConnected:
            mine = InstagramErrorKind::NotConnected;
            break;
        case ProviderErrorKind::AuthorizationRequired:
            mine = InstagramErrorKind::AuthorizationRequired;
            break;
        case ProviderErrorKind::ConfigMissing:
            mine = InstagramErrorKind::ConfigMissing;
            break;
        case ProviderErrorKind::Cancelled:
            mine = InstagramErrorKind::Cancelled;
            break;
        case ProviderErrorKind::Network:
            mine = InstagramErrorKind::Network;
            break;
        case ProviderErrorKind::RateLimited:
            mine = InstagramErrorKind::RateLimited;
            break;
        case ProviderErrorKind::PermissionMissing:
        case ProviderErrorKind::Other:
            break;
    }
    return {mine, std::move(message)};
}

InstagramError other(std::string message) {
    return {InstagramErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const InstagramAccountDetails& details) {
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::instagram::types

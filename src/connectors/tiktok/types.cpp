#include "connectors/tiktok/types.hpp"

namespace brindlecove::connectors::tiktok::types {

std::string_view kind_name(TikTokErrorKind kind) {
    switch (kind) {
        case TikTokErrorKind::NotConnected:
            return "NotConnected";
        case TikTokErrorKind::AuthorizationRequired:
            return "AuthorizationRequired";
        case TikTokErrorKind::ConfigMissing:
            return "ConfigMissing";
        case TikTokErrorKind::Cancelled:
            return "Cancelled";
        case TikTokErrorKind::Network:
            return "Network";
        case TikTokErrorKind::RateLimited:
            return "RateLimited";
        case TikTokErrorKind::Other:
            return "Other";
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const TikTokError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
}

TikTokError not_connected() {
    return {TikTokErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

connectors::framework::error::ProviderErrorKind provider_kind(TikTokErrorKind kind) {
    return connectors::framework::error::same_named_kind(kind);
}

TikTokError from_provider(connectors::framework::error::ProviderErrorKind kind,
                          std::string message) {
    using connectors::framework::error::ProviderErrorKind;
    TikTokErrorKind mine = TikTokErrorKind::Other;
    switch (kind) {
        case ProviderErrorKind::NotConnected:
            mine = TikTokErrorKind::NotConnected;
            break;
        case ProviderErrorKind::AuthorizationRequired:
            mine = TikTokErrorKind::AuthorizationRequired;
            break;
        case ProviderErrorKind::ConfigMissing:
            mine = TikTokErrorKind::ConfigMissing;
            break;
        case ProviderErrorKind::Cancelled:
            mine = TikTokErrorKind::Cancelled;
            break;
        case ProviderErrorKind::Network:
            mine = TikTokErrorKind::Network;
            break;
        case ProviderErrorKind::RateLimited:
            mine = TikTokErrorKind::RateLimited;
            break;
        case ProviderErrorKind::PermissionMissing:
        case ProviderErrorKind::Other:
            break;
    }
    return {mine, std::move(message)};
}

TikTokError other(std::string message) {
    return {TikTokErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const TikTokAccountDetails& details) {
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::tiktok::types

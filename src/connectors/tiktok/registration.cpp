#include "connectors/tiktok/registration.hpp"

namespace brindlecove::connectors::tiktok {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row({"tiktok",
                                          "TikTok",
                                          "Profile and recent videos.",
                                          true,
                                          OAuthType::AuthorizationCodePkceCustom,
                                          CallbackScheme::Https,
                                          53686,
                                          framework::manifest::kReadOnlyRefresh,
                                          ProductionReadiness::Production,
                                          PrivacyClassification::ThirdPartyData,
                                          {"TIKTOK_CLIENT_KEY"},
                                          std::nullopt});
}

framework::registration::Registration registration() {
    // The adapter, the command rows and the cache reader join here with the connector.
    return {.key = "tiktok", .manifest = &manifest};
}

}  // namespace brindlecove::connectors::tiktok

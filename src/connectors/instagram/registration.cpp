#include "connectors/instagram/registration.hpp"

namespace brindlecove::connectors::instagram {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row(
        {"instagram",
         "Instagram",
         "Linked Instagram Business/Creator account profile and recent media.",
         true,
         OAuthType::AuthorizationCodePkce,
         CallbackScheme::Http,
         53683,
         framework::manifest::kReadOnly,
         ProductionReadiness::Production,
         PrivacyClassification::ThirdPartyData,
         {"INSTAGRAM_META_APP_ID"},
         std::nullopt});
}

framework::registration::Registration registration() {
    // The adapter, the command rows and the cache reader join here with the connector.
    return {.key = "instagram", .manifest = &manifest};
}

}  // namespace brindlecove::connectors::instagram

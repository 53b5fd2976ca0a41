#include "connectors/threads/registration.hpp"

namespace brindlecove::connectors::threads {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row({"threads",
                                          "Threads",
                                          "Profile and recent threads.",
                                          true,
                                          OAuthType::AuthorizationCodeConfidential,
                                          CallbackScheme::Http,
                                          53684,
                                          framework::manifest::kReadOnlyRefresh,
                                          ProductionReadiness::Production,
                                          PrivacyClassification::ThirdPartyData,
                                          {"THREADS_APP_ID"},
                                          std::nullopt});
}

framework::registration::Registration registration() {
    // The adapter, the command rows and the cache reader join here with the connector.
    return {.key = "threads", .manifest = &manifest};
}

}  // namespace brindlecove::connectors::threads

#include "connectors/threads/registration.hpp"

#include "connectors/threads/adapter.hpp"
#include "connectors/threads/command_rows.hpp"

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
    return {
        .key = "threads",
        .manifest = &manifest,
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
    };
}

}  // namespace brindlecove::connectors::threads

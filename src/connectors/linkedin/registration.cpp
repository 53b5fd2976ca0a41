/*
 * Registers the LinkedIn placeholder with its key, its manifest and a factory for its adapter. The
 * registration points to the manifest function, and the adapter calls that same function when it
 * is built.
 */
#include "connectors/linkedin/registration.hpp"

#include "connectors/linkedin/adapter.hpp"

namespace brindlecove::connectors::linkedin {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

// The values are matched by position, as in the other connectors' rows. LINKEDIN_CLIENT_ID is
// named here only; the registration below does not list it among its required settings.
framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row({"linkedin",
                                          "LinkedIn",
                                          "TODO: describe this connector.",
                                          false,
                                          OAuthType::NotImplemented,
                                          CallbackScheme::Https,
                                          0,
                                          framework::manifest::kReadOnly,
                                          ProductionReadiness::Scaffold,
                                          PrivacyClassification::PublicMetadataOnly,
                                          {"LINKEDIN_CLIENT_ID"},
                                          std::nullopt});
}

// Members not named here keep their defaults; unlike Instagram's registration, this one sets no
// command rows, cached account or cloud part.
framework::registration::Registration registration() {
    return {
        .key = "linkedin",
        .manifest = &manifest,
        .make_adapter =
            [](const framework::registration::AdapterContext&) {
                // The conversion to the interface pointer fixes the lambda's return type, which
                // would otherwise be a pointer to LinkedinConnector. The context is ignored
                // because the placeholder needs nothing from it.
                return std::unique_ptr<framework::adapter::ConnectorAdapter>(adapter::build());
            },
    };
}

}  // namespace brindlecove::connectors::linkedin

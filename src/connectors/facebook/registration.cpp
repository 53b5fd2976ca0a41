#include "connectors/facebook/registration.hpp"

#include "connectors/facebook/adapter.hpp"
#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/command_rows.hpp"
#include "connectors/facebook/flow.hpp"

namespace brindlecove::connectors::facebook {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row({"facebook",
                                          "Facebook",
                                          "Managed Page profile and stats.",
                                          true,
                                          OAuthType::AuthorizationCodePkce,
                                          CallbackScheme::Http,
                                          53682,
                                          framework::manifest::kReadOnly,
                                          ProductionReadiness::Production,
                                          PrivacyClassification::ThirdPartyData,
                                          {"FACEBOOK_PAGE_APP_ID"},
                                          std::nullopt});
}

framework::registration::Registration registration() {
    return {
        .key = "facebook",
        .manifest = &manifest,
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
        .cached_account = &cache::cached_user,
        .forget_account = framework::registration::fresh_start<&flow::start_from_nothing>(),
    };
}

}  // namespace brindlecove::connectors::facebook

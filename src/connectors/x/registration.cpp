/*
 * Describes the X connector to the framework: manifest() gives the facts to show and check, and
 * registration() ties them to the adapter, the commands and the cloud's access to the token set.
 * Both return fresh values and do no work of their own.
 */
#include "connectors/x/registration.hpp"

#include "connectors/x/adapter.hpp"
#include "connectors/x/command_rows.hpp"
#include "connectors/x/endpoints.hpp"
#include "connectors/x/flow.hpp"
#include "connectors/x/store.hpp"

namespace brindlecove::connectors::x {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

framework::manifest::ConnectorManifest manifest() {
    // The fields are positional, so their order must follow the row type. 53688 repeats
    // config::kDefaultRedirectPort and has to change with it. The last literal is split before the
    // 5 because a hex escape takes in every hex digit that follows.
    return framework::manifest::from_row(
        {"x",
         "X",
         "Profile and recent posts.",
         true,
         OAuthType::AuthorizationCodePkce,
         CallbackScheme::Https,
         53688,
         framework::manifest::kReadOnlyRefresh,
         ProductionReadiness::Production,
         PrivacyClassification::ThirdPartyData,
         {"X_CLIENT_ID"},
         "X's API v2 has metered/rate-limited endpoints; no client-side quota tracking "
         "exists yet (see architecture audit, \xC2\xA7"
         "5)."});
}

// The cloud facet uses the same store functions and the same generation as the flows, so both
// sides work on one token item.
framework::registration::Registration registration() {
    return {
        .key = "x",
        .manifest = &manifest,
        .required_settings = {"X_CLIENT_ID"},
        .tls_variables = {"X_OAUTH_TLS_CERT_PATH", "X_OAUTH_TLS_KEY_PATH"},
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
        // The cloud keeps X sets but does not pull or pair them: a pulled set needs a fresh
        // start, which X has none of.
        .cloud =
            {
                .provider = "x",
                .credentials = {framework::cloud_facet::token_set<
                    types::XTokenSet, &store::load_tokens, &store::save_tokens>(
                    std::nullopt, [] { return std::string(endpoints::kScope); })},
                .sign_in_generation = &flow::sign_in_generation,
            },
    };
}

}  // namespace brindlecove::connectors::x

/*
 * Describes the Threads connector to the framework as plain data and a table of functions. The
 * manifest is handed over as a function pointer and the adapter as a callable, so taking the
 * registration runs neither. The cloud part joins the store's load and save functions to the
 * flow's sign-in generation. No state is kept here; each call builds its value anew.
 */
#include "connectors/threads/registration.hpp"

#include "connectors/threads/adapter.hpp"
#include "connectors/threads/command_rows.hpp"
#include "connectors/threads/endpoints.hpp"
#include "connectors/threads/flow.hpp"
#include "connectors/threads/store.hpp"

namespace brindlecove::connectors::threads {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

framework::manifest::ConnectorManifest manifest() {
    // The row is filled by position, and several neighbours are strings, so a swapped pair would
    // compile and mislabel the connector. THREADS_APP_ID is named again in the registration's
    // required settings; change both together.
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
    // Designated initialisers must stay in the order in which Registration declares its members,
    // or this does not compile. The key repeats the manifest's first entry and the cloud provider
    // name, so a rename has to touch all three.
    return {
        .key = "threads",
        .manifest = &manifest,
        .required_settings = {"THREADS_APP_ID"},
        .tls_variables = {"THREADS_OAUTH_TLS_CERT_PATH", "THREADS_OAUTH_TLS_KEY_PATH"},
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
        // The cloud keeps Threads sets but does not pull or pair them: a pulled set needs a
        // fresh start, which Threads has none of.
        .cloud =
            {
                .provider = "threads",
                .credentials = {framework::cloud_facet::token_set<
                    types::ThreadsTokenSet, &store::load_tokens, &store::save_tokens>(
                    std::nullopt, [] { return std::string(endpoints::kScope); })},
                .sign_in_generation = &flow::sign_in_generation,
            },
    };
}

}  // namespace brindlecove::connectors::threads

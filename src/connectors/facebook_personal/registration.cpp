#include "connectors/facebook_personal/registration.hpp"

#include "connectors/facebook_personal/command_rows.hpp"
#include "connectors/facebook_personal/flow.hpp"
#include "connectors/facebook_personal/user_store.hpp"

namespace brindlecove::connectors::facebook_personal {

framework::registration::Registration registration() {
    return {
        .key = "facebook_personal",
        .required_settings = {"FACEBOOK_PERSONAL_APP_ID"},
        .tls_variables = {"FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH",
                          "FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH"},
        .add_command_rows = &add_command_rows,
        .forget_account = framework::registration::fresh_start<&flow::start_from_nothing>(),
        .cleared_secrets = {{"facebook_personal", "oauth_tokens", "facebook_personal_token"}},
        .cleared_files = {{"facebook_personal_cache.json", "facebook_personal_cache",
                           "failed to remove cache file: "}},
        // A sync or sign-in still running when the token and cache are cleared stores nothing
        // back afterwards.
        .end_generation =
            [](const std::function<void()>& steps) {
                flow::sign_in_generation().end_generation(steps);
            },
        // The Facebook profile is an identity type of the cloud's facebook identities; the
        // cloud pulls it but pairs only the Pages user (connectors/facebook).
        .cloud =
            {
                .provider = "facebook",
                .pulled = true,
                .credentials = {framework::cloud_facet::token_set<
                    types::FacebookPersonalTokenSet, &user_store::load_tokens,
                    &user_store::save_tokens>("personal_profile", &flow::requested_scope)},
                .sign_in_generation = &flow::sign_in_generation,
            },
    };
}

}  // namespace brindlecove::connectors::facebook_personal

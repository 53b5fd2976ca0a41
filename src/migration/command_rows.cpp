/*
 * Registers three asynchronous commands that carry page calls into the cloud migration: an account
 * upsert, a credential upload and an identity pull. Each row pairs a name with a lambda that adds
 * the registrations to the arguments and forwards them, so no migration logic lives here. The
 * lambdas copy `registrations`, which is only a span: the array behind it must stay alive as long
 * as the table can run a command.
 */
#include "migration/command_rows.hpp"

#include <string>

#include "migration/cloud_account_sync.hpp"
#include "migration/cloud_identity_pull.hpp"
#include "migration/credential_upload.hpp"

namespace brindlecove::migration {

void add_command_rows(brindlecove::commands::CommandTable& table, Registrations registrations) {
    using namespace brindlecove::commands::rows;
    namespace http_ = support::http;

    // The entries after the failure handler line up by position with the lambda's parameters.
    // Seven of them are plain strings, so a swapped pair would still compile and send, say, the
    // account id as the identity type.
    table.add(async_command(
        "cloud_upsert_account",
        [registrations](const std::string& cloud_api_url, const std::string& session_token,
                        const std::string& workspace_id, const std::string& provider,
                        const std::string& provider_account_id, const std::string& identity_type,
                        const std::string& display_name, const http_::ClientFactory& client) {
            return cloud_account_sync::cloud_upsert_account(
                registrations, cloud_api_url, session_token, workspace_id, provider,
                provider_account_id, identity_type, display_name, client);
        },
        on_failure(&cloud_account_sync::internal_task_error), arg<std::string>("cloud_api_url"),
        arg<std::string>("session_token"), arg<std::string>("workspace_id"),
        arg<std::string>("provider"), arg<std::string>("provider_account_id"),
        arg<std::string>("identity_type"), arg<std::string>("display_name"), http));
    table.add(async_command(
        "migration_upload_credential",
        [registrations](const std::string& cloud_api_url, const std::string& session_token,
                        const std::string& item_id, const std::string& provider,
                        const std::string& identity_type, const std::string& display_name,
                        const http_::ClientFactory& client) {
            // The item id comes before the provider here, unlike the upsert's order.
            return migration_upload_credential(registrations, cloud_api_url, session_token, item_id,
                                               provider, identity_type, display_name, client);
        },
        on_failure(&internal_task_error), arg<std::string>("cloud_api_url"),
        arg<std::string>("session_token"), arg<std::string>("item_id"),
        arg<std::string>("provider"), arg<std::string>("identity_type"),
        arg<std::string>("display_name"), http));
    // Takes nothing from the page: both parameters, the application context and the client
    // factory, are filled by `app` and `http`, in that order.
    table.add(async_command(
        "cloud_pull_identities",
        [registrations](platform::AppContext& app_context, const http_::ClientFactory& client) {
            return cloud_identity_pull::cloud_pull_identities(registrations, app_context, client);
        },
        on_failure(&cloud_identity_pull::internal_task_error), app, http));
}

}  // namespace brindlecove::migration

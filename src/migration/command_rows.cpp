#include "migration/command_rows.hpp"

#include <string>

#include "migration/cloud_account_sync.hpp"
#include "migration/cloud_identity_pull.hpp"
#include "migration/credential_upload.hpp"

namespace brindlecove::migration {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;

    table.add(async_command(
        "cloud_upsert_account", &cloud_account_sync::cloud_upsert_account,
        on_failure(&cloud_account_sync::internal_task_error), arg<std::string>("cloud_api_url"),
        arg<std::string>("session_token"), arg<std::string>("workspace_id"),
        arg<std::string>("provider"), arg<std::string>("provider_account_id"),
        arg<std::string>("identity_type"), arg<std::string>("display_name"), http));
    table.add(async_command("migration_upload_credential", &migration_upload_credential,
                            on_failure(&internal_task_error), arg<std::string>("cloud_api_url"),
                            arg<std::string>("session_token"), arg<std::string>("item_id"),
                            arg<std::string>("provider"), arg<std::string>("identity_type"),
                            arg<std::string>("display_name"), http));
    table.add(async_command("cloud_pull_identities", &cloud_identity_pull::cloud_pull_identities,
                            on_failure(&cloud_identity_pull::internal_task_error), app, http));
}

}  // namespace brindlecove::migration

/*
 * Binds command names to their handlers in the caller's command table. Each row lists, in the
 * order of the handler's parameters, where the arguments come from: named values of the call, the
 * application context or the shared connector registry. The asynchronous rows also carry a
 * converter for worker failures, which the synchronous ones do not. Handlers are only referred to
 * here, not run.
 */
#include "connectors/commands/command_rows.hpp"

#include <string>
#include <vector>

#include "connectors/commands/broker_commands.hpp"
#include "connectors/commands/connector_commands.hpp"
#include "connectors/commands/diagnostics_commands.hpp"
#include "connectors/commands/local_account_clear.hpp"
#include "connectors/commands/pairing_settings.hpp"
#include "connectors/framework/error.hpp"
#include "connectors/framework/state.hpp"

namespace brindlecove::connectors::commands {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    // Every asynchronous handler below answers a ConnectorError on failure, so they can share this
    // converter. It is the function catch_as_internal_error also uses, which gives a failed worker
    // and an exception in a handler's body the same form.
    const auto failed_worker = on_failure(&connectors::framework::error::internal_task_error);

    // The sources stand as the handler's parameters do: application, identity ids, registry. A
    // parameter moved or added in the handler needs the same change here.
    table.add(async_command("local_account_data_clear",
                            &brindlecove::connectors::commands::local_account_data_clear,
                            failed_worker, app, arg<std::vector<std::string>>("identity_ids"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command("connector_disconnect",
                            &brindlecove::connectors::commands::connector_disconnect, failed_worker,
                            arg<std::string>("connector_id"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command("connector_sync", &brindlecove::connectors::commands::connector_sync,
                            failed_worker, arg<std::string>("connector_id"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command(
        "connector_connect", &brindlecove::connectors::commands::connector_connect, failed_worker,
        arg<std::string>("connector_id"), state<ConnectorRegistryState>("registry")));
    table.add(async_command(
        "connector_restore", &brindlecove::connectors::commands::connector_restore, failed_worker,
        arg<std::string>("connector_id"), state<ConnectorRegistryState>("registry")));
    table.add(async_command(
        "connector_health", &brindlecove::connectors::commands::connector_health, failed_worker,
        arg<std::string>("connector_id"), state<ConnectorRegistryState>("registry")));
    // The application comes between the id and the registry here, again because the handler
    // declares its parameters in that order.
    table.add(async_command("connector_settings_problem",
                            &brindlecove::connectors::commands::connector_settings_problem,
                            failed_worker, arg<std::string>("connector_id"), app,
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command(
        "connector_status", &brindlecove::connectors::commands::connector_status, failed_worker,
        arg<std::string>("connector_id"), state<ConnectorRegistryState>("registry")));
    // The listing reads manifests only and has no failure result, so the row needs no converter.
    table.add(sync_command("connector_list",
                           &brindlecove::connectors::commands::connector_list_command,
                           state<ConnectorRegistryState>("state")));
    // The handler's error is a plain string rather than a ConnectorError, and it needs no registry
    // because the page supplies the whole text.
    table.add(sync_command("diagnostics_save_report",
                           &brindlecove::connectors::commands::diagnostics_save_report,
                           arg<std::string>("path"), arg<std::string>("contents")));
    table.add(sync_command("connector_diagnostics",
                           &brindlecove::connectors::commands::connector_diagnostics,
                           state<ConnectorRegistryState>("state")));
    // The handler takes no parameters, so no sources follow it.
    table.add(
        sync_command("oauth_broker_cancel",
                     &brindlecove::connectors::commands::broker_commands::oauth_broker_cancel));
    table.add(sync_command(
        "oauth_broker_available",
        &brindlecove::connectors::commands::broker_commands::oauth_broker_available, app));
    table.add(sync_command(
        "web_login_settings_problem",
        &brindlecove::connectors::commands::pairing_settings::web_login_settings_problem, app));
}

}  // namespace brindlecove::connectors::commands

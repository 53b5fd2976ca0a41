/*
 * Adds the connector and diagnostics rows to the command table, tying each command name to its
 * handler and the parameters to bind. No handler runs here; the dispatcher later finds a row by
 * name and calls through it. The asynchronous rows share one failure conversion, while the
 * synchronous ones keep the default message.
 */
#include "connector_commands/command_rows.hpp"

#include <string>
#include <vector>

#include "connector_commands/connector_commands.hpp"
#include "connector_commands/diagnostics_commands.hpp"
#include "connector_commands/local_account_clear.hpp"
#include "connector_commands/state.hpp"
#include "connector_core/error.hpp"

namespace brindlecove::connector_commands {

void add_command_rows(lib::CommandTable& table) {
    using namespace lib::rows;
    // Each row receives its own copy. Without it, async_command compiles only for handlers whose
    // error type is std::string or that return no std::expected.
    const auto failed_worker = on_failure(&connector_core::error::internal_task_error);

    // Parameters bind left to right and are passed by position, so their order must match the
    // handler's. Here a call lacking `identityIds` is refused before the registry is looked up.
    table.add(async_command("local_account_data_clear", &local_account_data_clear, failed_worker,
                            app, arg<std::vector<std::string>>("identity_ids"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command("connector_disconnect", &connector_disconnect, failed_worker,
                            arg<std::string>("connector_id"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command("connector_sync", &connector_sync, failed_worker,
                            arg<std::string>("connector_id"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command("connector_connect", &connector_connect, failed_worker,
                            arg<std::string>("connector_id"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command("connector_restore", &connector_restore, failed_worker,
                            arg<std::string>("connector_id"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command("connector_health", &connector_health, failed_worker,
                            arg<std::string>("connector_id"),
                            state<ConnectorRegistryState>("registry")));
    table.add(async_command("connector_status", &connector_status, failed_worker,
                            arg<std::string>("connector_id"),
                            state<ConnectorRegistryState>("registry")));
    // The registry is found by its type; the label `state` instead of `registry` changes only the
    // missing-state message.
    table.add(sync_command("connector_list", &connector_list_command,
                           state<ConnectorRegistryState>("state")));
    // Both arguments are strings, so the compiler cannot notice if their order is swapped.
    table.add(sync_command("diagnostics_save_report", &diagnostics_save_report,
                           arg<std::string>("path"), arg<std::string>("contents")));
    table.add(sync_command("connector_diagnostics", &connector_diagnostics,
                           state<ConnectorRegistryState>("state")));
}

}  // namespace brindlecove::connector_commands

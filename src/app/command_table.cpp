/*
 * Collects the command rows in one table, the subsystems' first and then those of each registered
 * connector that supplies a callback for them. The migration rows are also given the connector
 * registrations. The finished table is returned by value.
 */
#include "app/command_table.hpp"

#include "connectors/all.hpp"
#include "connectors/commands/command_rows.hpp"
#include "device_trust/command_rows.hpp"
#include "migration/command_rows.hpp"
#include "page/command_rows.hpp"
#include "publishing/command_rows.hpp"

namespace brindlecove::app {

brindlecove::commands::CommandTable build_command_table() {
    brindlecove::commands::CommandTable table;
    page::add_command_rows(table);
    connectors::commands::add_command_rows(table);
    device_trust::add_command_rows(table);
    migration::add_command_rows(table, connectors::all());
    publishing::add_command_rows(table);
    for (const auto& registration : connectors::all()) {
        if (registration.add_command_rows)
            registration.add_command_rows(table);
    }
    return table;
}

}  // namespace brindlecove::app

#pragma once

// Command rows of the connector framework: the seven connector commands, the diagnostics
// export, report saving and local account-data clearing.

#include "lib/command_table.hpp"

namespace brindlecove::connector_commands {

void add_command_rows(lib::CommandTable& table);

}  // namespace brindlecove::connector_commands

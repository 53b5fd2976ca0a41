#pragma once

// Command rows of the connector framework: the seven connector commands, the diagnostics
// export, report saving and local account-data clearing.

#include "commands/command_table.hpp"

namespace brindlecove::connectors::commands {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::commands

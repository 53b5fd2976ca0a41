#pragma once

// The Instagram connector's rows in the command table.

#include "commands/command_table.hpp"

namespace brindlecove::connectors::instagram {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::instagram

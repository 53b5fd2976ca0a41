#pragma once

// The X connector's rows in the command table.

#include "commands/command_table.hpp"

namespace brindlecove::connectors::x {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::x

#pragma once

// Command rows of the application shell and its runtime services: the platform label, the
// device name, the cloud address and the three encrypted-local-store commands.

#include "lib/command_table.hpp"

namespace brindlecove::lib {

void add_shell_commands(CommandTable& table);

}  // namespace brindlecove::lib

#pragma once

// The rows of the application shell's own commands: the platform and device name, the
// encrypted local store and the cloud address.

#include "commands/command_table.hpp"

namespace brindlecove::page {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::page

#pragma once

// The Facebook Pages connector's rows of the command table.

#include "commands/command_table.hpp"

namespace brindlecove::connectors::facebook {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::facebook

#pragma once

#include "commands/command_table.hpp"

namespace brindlecove::connectors::facebook_personal {

// The Facebook profile connector's commands.
void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::facebook_personal

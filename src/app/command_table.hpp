#pragma once

// The application's command table: the rows of every subsystem and every connector.

#include "commands/command_table.hpp"

namespace brindlecove::app {

brindlecove::commands::CommandTable build_command_table();

}  // namespace brindlecove::app

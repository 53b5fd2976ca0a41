#pragma once

#include "commands/command_table.hpp"

namespace brindlecove::connectors::spotify {

// The Spotify connector's six commands.
void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::spotify

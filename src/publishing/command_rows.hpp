#pragma once

// Command rows of publishing that belong to no connector: the media uploads to the product
// cloud and the cut-over switches.

#include "commands/command_table.hpp"

namespace brindlecove::publishing {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::publishing

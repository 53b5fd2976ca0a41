#pragma once

// The TikTok connector's rows in the command table.

#include "commands/command_table.hpp"

namespace brindlecove::connectors::tiktok {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::tiktok

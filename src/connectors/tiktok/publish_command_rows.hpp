#pragma once

// The rows of TikTok publishing's job commands in the command table.

#include "commands/command_table.hpp"

namespace brindlecove::connectors::tiktok {

void add_publish_run_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::tiktok

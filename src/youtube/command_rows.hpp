#pragma once

// The YouTube connector's rows in the command table.

#include "lib/command_table.hpp"

namespace brindlecove::youtube {

void add_command_rows(lib::CommandTable& table);

}  // namespace brindlecove::youtube

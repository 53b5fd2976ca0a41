#pragma once

// Command rows of device trust: the pairing codes, the device identity key, the two recovery
// keys, local authentication and the platform self-check.

#include "lib/command_table.hpp"

namespace brindlecove::security {

void add_command_rows(lib::CommandTable& table);

}  // namespace brindlecove::security

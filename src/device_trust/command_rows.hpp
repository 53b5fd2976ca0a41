#pragma once

// Command rows of device trust: the pairing codes, the device identity key, the two recovery
// keys, local authentication and the platform self-check.

#include "commands/command_table.hpp"

namespace brindlecove::device_trust {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::device_trust

#pragma once

// Command rows of the cloud identity migration: the account upsert, the credential upload and
// the identity pull.

#include "commands/command_table.hpp"

namespace brindlecove::migration {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::migration

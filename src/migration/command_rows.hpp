#pragma once

// Command rows of the cloud identity migration: the account upsert, the credential upload and
// the identity pull, each through the connectors' registrations it is given (which outlive the
// table).

#include "commands/command_table.hpp"
#include "migration/credential_bridge.hpp"

namespace brindlecove::migration {

void add_command_rows(brindlecove::commands::CommandTable& table, Registrations registrations);

}  // namespace brindlecove::migration

#pragma once

// The Spotify for Artists reader's rows in the command table.

#include "commands/command_table.hpp"

namespace brindlecove::connectors::spotify_artist {

void add_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::spotify_artist

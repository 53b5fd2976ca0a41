#pragma once

// The command table: the rows of every command routed so far, found by exact name. Each
// subsystem adds its rows in its own command_rows.cpp (app/command_table.cpp lists them;
// command_row.hpp gives the form of a row).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_row.hpp"

namespace brindlecove::commands {

class CommandTable {
  public:
    // Adds a row. The row's name and mode were checked against kCommandNames when it compiled;
    // a name that is already routed is not added again but recorded in problems().
    void add(CommandRow row);

    // The row of exactly this name (byte for byte), or null. Allocates nothing.
    const CommandRow* find(std::string_view name) const noexcept;

    // The routed rows, in the order they were added.
    std::span<const CommandRow> rows() const noexcept { return rows_; }

    // Rows refused by add, one text each; empty for a sound table.
    const std::vector<std::string>& problems() const noexcept { return problems_; }

  private:
    std::vector<CommandRow> rows_;
    // Indices into rows_, sorted by name.
    std::vector<std::size_t> by_name_;
    std::vector<std::string> problems_;
};

}  // namespace brindlecove::commands

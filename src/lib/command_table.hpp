#pragma once

// The command table: the rows of every command routed so far, found by exact name. Each
// subsystem adds its rows in a function of its own (see build_command_table in
// command_table.cpp for the list, and command_row.hpp for the form of a row).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_row.hpp"

namespace brindlecove::lib {

class CommandTable {
  public:
    // Adds a row. A row whose name is not one of kCommandNames, whose mode differs from the
    // mode listed there, or whose name is already routed is not added; it is recorded in
    // problems() instead.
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

// The application's table: the rows of every subsystem built so far.
CommandTable build_command_table();

}  // namespace brindlecove::lib

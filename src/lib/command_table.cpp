/*
 * Keeps command rows in arrival order next to a vector of indices sorted by name, so that add and
 * find both locate a name by binary search. build_command_table lets each subsystem add its rows
 * in turn. A row that fails a check leaves a text in problems() and the build carries on, so that
 * list has to be read to learn of a refusal.
 */
#include "lib/command_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connector_commands/command_rows.hpp"
#include "connector_core/broker/commands.hpp"
#include "lib/shell_commands.hpp"
#include "youtube/command_rows.hpp"
#include "security/command_rows.hpp"

namespace brindlecove::lib {

namespace {

const CommandName* listed(std::string_view name) {
    for (const auto& entry : kCommandNames) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

}  // namespace

void CommandTable::add(CommandRow row) {
    const CommandName* entry = listed(row.name);
    if (entry == nullptr) {
        problems_.push_back(fmt::format("{}: not a command name of the application", row.name));
        return;
    }
    if (entry->mode != row.mode) {
        problems_.push_back(fmt::format("{}: declared {} but listed {}", row.name,
                                        row.mode == Mode::sync ? "sync" : "async",
                                        entry->mode == Mode::sync ? "sync" : "async"));
        return;
    }
    auto at = std::lower_bound(
        by_name_.begin(), by_name_.end(), row.name,
        [this](std::size_t index, const std::string& name) { return rows_[index].name < name; });
    if (at != by_name_.end() && rows_[*at].name == row.name) {
        problems_.push_back(fmt::format("{}: routed twice", row.name));
        return;
    }
    // The new row's index is the current size, so it must be taken before the push_back. With "b"
    // and "c" stored as 0 and 1, adding "a" turns by_name_ into 2, 0, 1.
    by_name_.insert(at, rows_.size());
    rows_.push_back(std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const noexcept {
    if (name.size() < kShortestCommandName || name.size() > kLongestCommandName)
        return nullptr;
    auto at = std::lower_bound(
        by_name_.begin(), by_name_.end(), name,
        [this](std::size_t index, std::string_view key) { return rows_[index].name < key; });
    if (at == by_name_.end() || rows_[*at].name != name)
        return nullptr;
    // Points into rows_, so a later add that makes the vector grow leaves this pointer dangling.
    return &rows_[*at];
}

CommandTable build_command_table() {
    CommandTable table;
    // One line per subsystem, in the order of kCommandNames.
    add_shell_commands(table);
    connector_commands::add_command_rows(table);
    connector_core::broker::commands::add_command_rows(table);
    youtube::add_command_rows(table);
    security::add_command_rows(table);
    return table;
}

}  // namespace brindlecove::lib

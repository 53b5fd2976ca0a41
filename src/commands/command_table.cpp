/*
 * Stores rows in arrival order beside a list of their indices sorted by name, so adding and
 * finding both binary-search the indices.
 */
#include "commands/command_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brindlecove::commands {

void CommandTable::add(CommandRow row) {
    auto at = std::lower_bound(
        by_name_.begin(), by_name_.end(), row.name,
        [this](std::size_t index, std::string_view name) { return rows_[index].name < name; });
    if (at != by_name_.end() && rows_[*at].name == row.name) {
        problems_.push_back(fmt::format("{}: routed twice", row.name));
        return;
    }
    // Taken before the push, the size is the new row's position; adding `b` then `a` leaves
    // by_name_ as {1, 0}.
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
    // Points into rows_, so a later add may invalidate it.
    return &rows_[*at];
}

}  // namespace brindlecove::commands

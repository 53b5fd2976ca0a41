// The page reaches every command of the table: ui/commands.txt lists the commands the page
// calls, and it names exactly the table's commands (plus those still being built elsewhere),
// each of them written in the page's code, which names no command outside the list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/command_table.hpp"
#include "commands/command_names.hpp"

namespace brindlecove {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> listed_commands() {
    std::set<std::string> names;
    std::ifstream in(std::string(BRINDLECOVE_SOURCE_DIR) + "/ui/commands.txt");
    EXPECT_TRUE(in.good());
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with('#'))
            continue;
        EXPECT_TRUE(names.insert(line).second) << line << " is listed twice";
    }
    return names;
}

std::set<std::string> table_commands() {
    std::set<std::string> names;
    const commands::CommandTable table = app::build_command_table();
    for (const commands::CommandRow& row : table.rows())
        names.emplace(row.name);
    return names;
}

// The quoted texts of the page's code (every script under ui/: the parts of its module in
// ui/scripts/ and the first call in ui/assets/first.js) that are command names.
std::set<std::string> commands_in_page_code() {
    std::set<std::string> known;
    for (const commands::CommandName& entry : commands::kCommandNames)
        known.emplace(entry.name);
    std::string code;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::string(BRINDLECOVE_SOURCE_DIR) + "/ui")) {
        if (entry.path().extension() == ".js")
            code += read_text(entry.path().string());
    }
    std::set<std::string> found;
    const std::regex quoted("\"([a-z_]+)\"");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), quoted);
         it != std::sregex_iterator(); ++it) {
        if (known.contains((*it)[1].str()))
            found.insert((*it)[1].str());
    }
    return found;
}

TEST(PageCommands, TheListNamesExactlyTheTable) {
    EXPECT_EQ(listed_commands(), table_commands());
}

TEST(PageCommands, ThePageCodeCallsExactlyTheListedCommands) {
    EXPECT_EQ(commands_in_page_code(), listed_commands());
}

}  // namespace
}  // namespace brindlecove

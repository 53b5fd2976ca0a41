// The page reaches every command of the table: ui/commands.txt lists the commands the page
// calls, and it names exactly the table's commands (plus those still being built elsewhere),
// each of them written in the page's code, which names no command outside the list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/command_table.hpp"
#include "commands/command_names.hpp"

namespace brindlecove {
namespace {

// Commands the page already calls whose rows are added on other branches. Each name leaves
// this set when its rows reach this branch; the test fails while a name is in both.
const std::set<std::string> kPendingOnOtherBranches = {
    // X connector
    "x_login",
    "x_sync",
    "x_try_restore",
    "x_refresh_token",
    "x_disconnect",
    "x_cached_snapshot",
    // TikTok connector
    "tiktok_login",
    "tiktok_sync",
    "tiktok_try_restore",
    "tiktok_refresh_token",
    "tiktok_disconnect",
    "tiktok_cached_snapshot",
    // Facebook profile sign-in
    "facebook_personal_login",
    // Publishing
    "tiktok_publish_validate",
    "tiktok_direct_post_validate",
    "tiktok_video_file_info",
    "publishing_upload_draft_media",
    "create_ai_upload_master_media",
    "publishing_cutover_flags",
    "tiktok_publish_save_draft",
    "tiktok_direct_post_save_draft",
    "tiktok_publish_list_jobs",
    "tiktok_direct_post_list_jobs",
    "tiktok_publish_start",
    "tiktok_publish_retry",
    "tiktok_direct_post_start",
    "tiktok_direct_post_retry",
    "tiktok_publish_cancel",
    "tiktok_direct_post_cancel",
    "tiktok_publish_has_upload_scope",
    "tiktok_publish_has_scope",
    "tiktok_publish_creator_info",
    // Cloud identity migration
    "cloud_upsert_account",
    "migration_upload_credential",
    "cloud_pull_identities",
};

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

// The quoted texts of the page's code that are command names.
std::set<std::string> commands_in_page_code() {
    std::set<std::string> known;
    for (const commands::CommandName& entry : commands::kCommandNames)
        known.emplace(entry.name);
    const std::string code = read_text(std::string(BRINDLECOVE_SOURCE_DIR) + "/ui/assets/index.js");
    std::set<std::string> found;
    const std::regex quoted("\"([a-z_]+)\"");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), quoted);
         it != std::sregex_iterator(); ++it) {
        if (known.contains((*it)[1].str()))
            found.insert((*it)[1].str());
    }
    return found;
}

TEST(PageCommands, TheListNamesTheTableAndWhatIsPendingElsewhere) {
    const std::set<std::string> listed = listed_commands();
    const std::set<std::string> table = table_commands();
    for (const std::string& name : table) {
        EXPECT_TRUE(listed.contains(name))
            << name << " is in the table but the page never calls it";
        EXPECT_FALSE(kPendingOnOtherBranches.contains(name))
            << name << " has reached the table: take it out of kPendingOnOtherBranches";
    }
    for (const std::string& name : listed) {
        EXPECT_TRUE(table.contains(name) || kPendingOnOtherBranches.contains(name))
            << name << " is listed but is not a command of the table";
    }
    for (const std::string& name : kPendingOnOtherBranches)
        EXPECT_TRUE(listed.contains(name)) << name << " is pending but not listed";
}

TEST(PageCommands, ThePageCodeCallsExactlyTheListedCommands) {
    EXPECT_EQ(commands_in_page_code(), listed_commands());
}

}  // namespace
}  // namespace brindlecove

/*
 * Checks the compiled permission lists and the functions that build and query them. The first
 * tests pin the tables by count, so a changed grant shows up here and the numbers have to be
 * updated with it. The later ones ask what a given window may call, how a denial weighs against a
 * grant, which addresses the opener's scope admits and how patterns match. Small sets built by
 * hand are used where the compiled lists have no case to offer, such as denials.
 */
#include "page/permissions.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace brindlecove::page::permissions {
namespace {

TEST(Permissions, SetsAndPermissionCounts) {
    const Lists& lists = compiled();
    struct Expected {
        std::string_view key;
        std::size_t permissions;
    };
    // The rows are compared by index, so their order has to match that of the compiled sets.
    const Expected expected[] = {
        {"core", 0},          {"core:app", 32},     {"core:event", 8},     {"core:image", 10},
        {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 24},
        {"core:webview", 36}, {"core:window", 158}, {"dialog", 10},        {"opener", 7},
        {"updater", 8},
    };
    // Asserted, because the loop reads expected[i] for each compiled set and would run past the
    // array if there were more sets than rows.
    ASSERT_EQ(lists.sets.size(), std::size(expected));
    std::size_t total = 0;
    for (std::size_t i = 0; i < lists.sets.size(); ++i) {
        SCOPED_TRACE(lists.sets[i].key);
        EXPECT_EQ(lists.sets[i].key, expected[i].key);
        EXPECT_EQ(lists.sets[i].permissions.size(), expected[i].permissions);
        total += lists.sets[i].permissions.size();
    }
    // The sum of the thirteen rows: 330 for the core sets, then 10, 7 and 8.
    EXPECT_EQ(total, 355u);
}

TEST(Permissions, GrantTableOfMain) {
    const Lists& lists = compiled();
    EXPECT_EQ(lists.allowed.size(), 100u);
    EXPECT_TRUE(lists.denied.empty());
    std::map<std::string, int> per_service;
    for (const auto& [command, grants] : lists.allowed) {
        ASSERT_TRUE(command.starts_with("plugin:"));
        // "plugin:" is 7 characters long, so the name starts at 7 and runs up to the bar. For
        // "plugin:dialog|open" the bar is at 13, which leaves 6 characters, "dialog".
        per_service[command.substr(7, command.find('|') - 7)]++;
        // Asserted, since grants[0] is read next and would be out of range for an empty list.
        ASSERT_EQ(grants.size(), 1u) << command;
        EXPECT_TRUE(grants[0].local);
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    }
    // These counts add up to the 100 grants checked above, so a grant moved from one service to
    // another is noticed even when the total stays the same.
    const std::map<std::string, int> expected{
        {"app", 8},     {"event", 4},     {"image", 5},  {"menu", 22},
        {"path", 8},    {"resources", 1}, {"tray", 12},  {"webview", 4},
        {"window", 28}, {"dialog", 2},    {"opener", 2}, {"updater", 4},
    };
    EXPECT_EQ(per_service, expected);
}

TEST(Permissions, ResolvesCallsOfTheMainPage) {
    struct Case {
        std::string_view command;
        std::string_view window;
        bool local;
        bool allowed;
    };
    // "mainx" shows that the window name must match as a whole and not just by its beginning. A
    // command that is in no set is refused in the same way as one that is known but not granted.
    const Case cases[] = {
        {"plugin:dialog|open", "main", true, true},
        {"plugin:dialog|save", "main", true, true},
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|unlisten", "main", true, true},
        {"plugin:opener|open_url", "main", true, true},
        {"plugin:opener|reveal_item_in_dir", "main", true, true},
        {"plugin:updater|check", "main", true, true},
        {"plugin:window|title", "main", true, true},
        {"plugin:app|shell_version", "main", true, true},
        // The dialog's default set would allow `message`; the grant takes only open and save.
        {"plugin:dialog|message", "main", true, false},
        {"plugin:dialog|confirm", "main", true, false},
        {"plugin:opener|open_path", "main", true, false},
        {"plugin:window|set_title", "main", true, false},
        {"plugin:window|close", "main", true, false},
        {"plugin:webview|print", "main", true, false},
        {"plugin:app|exit", "main", true, false},
        {"plugin:unknown|thing", "main", true, false},
        // Another window, or a remote page in main, gets nothing.
        {"plugin:dialog|open", "spotify-artist-login", true, false},
        {"plugin:dialog|open", "mainx", true, false},
        {"plugin:dialog|open", "main", false, false},
        // The application's own commands are not in these lists.
        {"connector_list", "main", true, false},
    };
    const Lists& lists = compiled();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window));
        // An empty result means the call is refused. It is the same for a denied command and for
        // one without a matching grant.
        EXPECT_EQ(!lists.resolve(c.command, c.window, c.window, c.local).empty(), c.allowed);
    }
}

TEST(Permissions, DenialsOverrideGrants) {
    // One permission allows `open` and the other denies it, so the same command can be resolved
    // with and without the denial.
    PermissionSet dialog{
        "dialog", {}, {{"allow-open", {"open"}, {}, {}}, {"deny-open", {}, {"open"}, {}}}};
    Lists lists = resolve_capability({dialog}, {"dialog:allow-open"}, {"main"});
    EXPECT_FALSE(lists.resolve("plugin:dialog|open", "main", "main", true).empty());
    // Both permissions are granted here, and the denial wins: the command that resolved a moment
    // ago now yields nothing.
    lists = resolve_capability({dialog}, {"dialog:allow-open", "dialog:deny-open"}, {"main"});
    EXPECT_TRUE(lists.resolve("plugin:dialog|open", "main", "main", true).empty());
    lists = resolve_capability({dialog}, {"dialog:allow-open"}, {"spotify-*"});
    // The pattern "spotify-*" matches the first of the two names. The second, "x", does not match,
    // so one match is enough.
    EXPECT_FALSE(lists.resolve("plugin:dialog|open", "spotify-login", "x", true).empty());
    EXPECT_TRUE(lists.resolve("plugin:dialog|open", "main", "main", true).empty());
}

TEST(Permissions, OpenerScope) {
    Scope scope = compiled().scope_of("opener");
    // Asserted because the entry at index 3 is read below.
    ASSERT_EQ(scope.allow.size(), 4u);
    EXPECT_EQ(scope.allow[0].dump(), R"({"url":"mailto:*"})");
    EXPECT_EQ(scope.allow[3].dump(), R"({"url":"https://*"})");
    EXPECT_TRUE(scope.deny.empty());
    EXPECT_TRUE(compiled().scope_of("dialog").allow.empty());

    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://www.youtube.com/watch?v=abc", true},
        {"http://example.com/", true},
        {"mailto:someone@example.com", true},
        {"tel:+441234", true},
        {"file:///etc/passwd", false},
        {"brindlecove://localhost/index.html", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url));
        EXPECT_EQ(url_in_scope(scope, c.url), c.allowed);
    }
    scope.deny.push_back(nlohmann::ordered_json{{"url", "https://blocked.example/*"}});
    EXPECT_FALSE(url_in_scope(scope, "https://blocked.example/a"));
}

TEST(Permissions, GlobPatterns) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool match;
    };
    const Case cases[] = {
        {"main", "main", true},          {"main", "main2", false},   {"*", "", true},
        {"a*b*c", "axxbyyc", true},      {"a*b*c", "axxbyy", false}, {"*.html", "x.html", true},
        {"https://*", "https://", true}, {"ma?n", "main", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
    }
}

TEST(Permissions, RefusalText) {
    // The page receives this text as the error, and the channel tests expect the same wording.
    EXPECT_EQ(refusal("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
}

}  // namespace
}  // namespace brindlecove::page::permissions

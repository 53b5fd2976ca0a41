/*
 * Checks how a comma-separated directive text becomes a filter on level and target. Each table row
 * parses a text and asks about one event; further tests cover the texts that parsing refuses and
 * the most detailed level a filter can let through. The default directives are pinned word for
 * word because other checks build on them.
 */
#include "runtime/logging/filter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/logging/pipeline.hpp"

namespace brindlecove::runtime::logging {
namespace {

TEST(DefaultDirectives, AreExactly) {
    EXPECT_EQ(default_directives(),
              "info,brindlecove_desktop_lib::connector_core=debug,"
              "brindlecove_desktop_lib::youtube=debug,brindlecove_desktop_lib::tiktok=debug,"
              "brindlecove_desktop_lib::spotify=debug,brindlecove_desktop_lib::facebook=debug,"
              "brindlecove_desktop_lib::instagram=debug,brindlecove_desktop_lib::migration=debug,"
              "brindlecove_desktop_lib::publishing=debug");
}

TEST(Filter, Matching) {
    struct Case {
        std::string directives;
        Level level;
        std::string target;
        bool enabled;
    };
    // One segment longer than the directive for migration, so the rows that use it show that a
    // directive also covers the targets below its own.
    const std::string migration = "brindlecove_desktop_lib::migration::cloud_token_refresh";
    // The longest matching target decides, wherever it stands in the text: with "info" and
    // "youtube=off" in either order, youtube stays off. A bare level covers the remaining targets,
    // and without one they are disabled. A target with no level lets everything through, level
    // names ignore case, and blanks and empty pieces are skipped.
    const std::vector<Case> cases = {
        {default_directives(), Level::Debug, migration, true},
        {default_directives(), Level::Trace, migration, false},
        {default_directives(), Level::Debug, "brindlecove_desktop_lib::env", false},
        {default_directives(), Level::Info, "brindlecove_desktop_lib::env", true},
        {default_directives(), Level::Warn, "brindlecove_desktop_lib", true},
        {default_directives(), Level::Info, "GLib-GIO", true},
        {"error", Level::Warn, "brindlecove_desktop_lib", false},
        {"error", Level::Error, "brindlecove_desktop_lib", true},
        {"WARN", Level::Warn, "x", true},
        {"off", Level::Error, "x", false},
        {"info,brindlecove_desktop_lib::youtube=off", Level::Error,
         "brindlecove_desktop_lib::youtube::api", false},
        {"brindlecove_desktop_lib::youtube=off,info", Level::Info,
         "brindlecove_desktop_lib::youtube", false},
        {"brindlecove_desktop_lib=trace,brindlecove_desktop_lib::env=warn", Level::Info,
         "brindlecove_desktop_lib::env", false},
        {"brindlecove_desktop_lib=trace,brindlecove_desktop_lib::env=warn", Level::Trace,
         "brindlecove_desktop_lib::youtube", true},
        {"brindlecove_desktop_lib::youtube=debug", Level::Error, "brindlecove_desktop_lib", false},
        {"brindlecove_desktop_lib::youtube", Level::Trace, "brindlecove_desktop_lib::youtube",
         true},
        {" info , x=debug ,", Level::Debug, "x::y", true},
    };
    for (const Case& c : cases) {
        auto filter = Filter::parse(c.directives);
        // A refused text has no filter, so this must hold before the next line dereferences it.
        ASSERT_TRUE(filter.has_value()) << c.directives;
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled)
            << c.directives << " / " << static_cast<int>(c.level) << " / " << c.target;
    }
}

TEST(Filter, TextsThatAreNotDirectives) {
    // One bad piece refuses the whole text: "info,x=" fails although "info" alone is fine. Unknown
    // levels, missing targets, span filters and names with a blank inside are refused too.
    for (const char* text :
         {"", " , ", "x=loud", "=debug", "a[span]=info", "info,x=", "a b=info"}) {
        EXPECT_FALSE(Filter::parse(text).has_value()) << text;
    }
}

TEST(Filter, MaxLevel) {
    EXPECT_EQ(Filter::parse(default_directives())->max_level(), Level::Debug);
    // The maximum runs over all directives, so one detailed target raises it for the whole filter.
    // With "off" no level can pass, and there is no maximum.
    EXPECT_EQ(Filter::parse("error,x=trace")->max_level(), Level::Trace);
    EXPECT_EQ(Filter::parse("off")->max_level(), std::nullopt);
}

}  // namespace
}  // namespace brindlecove::runtime::logging

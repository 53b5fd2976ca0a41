// The program's own options answer before anything starts; anything else it does not know is
// refused the same way, and a bare launch starts the application. The manual page's exit
// statuses name every refusal.

#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace brindlecove::app::command_line {
namespace {

struct Case {
    std::vector<const char*> args;
    int status;
    std::string out_starts;
    std::string err_starts;
};

std::vector<Case> cases() {
    return {
        {{"--version"}, 0, "Brindlecove 1.0.6\n", ""},
        {{"--help"}, 0, "Usage: brindlecove-desktop [OPTION]\n", ""},
        {{"-h"}, 0, "Usage: brindlecove-desktop [OPTION]\n", ""},
        // The first answering option wins over what else is given.
        {{"--bogus", "--version"}, 0, "Brindlecove 1.0.6\n", ""},
        {{"--bogus"}, 2, "", "brindlecove-desktop: unknown option '--bogus'\n"},
        {{"some-file.txt"}, 2, "", "brindlecove-desktop: unexpected argument 'some-file.txt'\n"},
        {{"--version=2"}, 2, "", "brindlecove-desktop: unknown option '--version=2'\n"},
    };
}

TEST(CommandLine, AnswersItsOptionsAndRefusesTheRest) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.args.front());
        auto early = read(c.args);
        ASSERT_TRUE(early.has_value());
        EXPECT_EQ(early->status, c.status);
        EXPECT_TRUE(early->out.starts_with(c.out_starts)) << early->out;
        EXPECT_TRUE(early->err.starts_with(c.err_starts)) << early->err;
        EXPECT_EQ(early->out.empty(), c.out_starts.empty());
        EXPECT_EQ(early->err.empty(), c.err_starts.empty());
    }
    const auto help = read(std::vector<const char*>{"--help"});
    EXPECT_NE(help->out.find("--version"), std::string::npos);
}

// The EXIT STATUS section of the manual page, as its source reads.
std::string exit_status_section() {
    std::ifstream in(std::filesystem::path(BRINDLECOVE_SOURCE_DIR) / "resources" / "man" /
                     "brindlecove-desktop.1.in");
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t start = page.find(".SH EXIT STATUS\n");
    if (start == std::string::npos)
        return {};
    const std::size_t end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(CommandLine, TheManualPageNamesEveryRefusal) {
    const std::string section = exit_status_section();
    ASSERT_FALSE(section.empty());
    for (const Case& c : cases()) {
        if (c.status == 0)
            continue;
        SCOPED_TRACE(c.args.front());
        // "brindlecove-desktop: unknown option '--bogus'": what kind of refusal it is.
        const std::size_t from = c.err_starts.find(": ") + 2;
        const std::string kind = c.err_starts.substr(from, c.err_starts.find(" '") - from);
        EXPECT_NE(section.find(kind), std::string::npos) << kind << " in " << section;
        EXPECT_NE(section.find(std::to_string(c.status) + " for"), std::string::npos) << section;
    }
}

TEST(CommandLine, ABareLaunchStartsTheApplication) {
    EXPECT_FALSE(read({}).has_value());
}

}  // namespace
}  // namespace brindlecove::app::command_line

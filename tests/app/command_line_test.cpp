// The program's own options answer before anything starts; anything else it does not know is
// refused the same way, and a bare launch starts the application.

#include "app/command_line.hpp"

#include <gtest/gtest.h>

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

TEST(CommandLine, AnswersItsOptionsAndRefusesTheRest) {
    const std::vector<Case> cases = {
        {{"--version"}, 0, "Brindlecove 1.0.6\n", ""},
        {{"--help"}, 0, "Usage: brindlecove-desktop [OPTION]\n", ""},
        {{"-h"}, 0, "Usage: brindlecove-desktop [OPTION]\n", ""},
        // The first answering option wins over what else is given.
        {{"--bogus", "--version"}, 0, "Brindlecove 1.0.6\n", ""},
        {{"--bogus"}, 2, "", "brindlecove-desktop: unknown option '--bogus'\n"},
        {{"some-file.txt"}, 2, "", "brindlecove-desktop: unexpected argument 'some-file.txt'\n"},
        {{"--version=2"}, 2, "", "brindlecove-desktop: unknown option '--version=2'\n"},
    };
    for (const Case& c : cases) {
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

TEST(CommandLine, ABareLaunchStartsTheApplication) {
    EXPECT_FALSE(read({}).has_value());
}

}  // namespace
}  // namespace brindlecove::app::command_line

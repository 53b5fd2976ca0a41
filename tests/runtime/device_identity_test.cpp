/*
 * Checks how the device's display name is found, by running the code against small shell scripts
 * that take the place of the system's programs. The fixture points PATH at a temporary folder,
 * each test writes the scripts it wants there, and device_display_name() then asks hostnamectl
 * first, hostname second and falls back to a fixed name. Two further tests give it a command that
 * does not finish in time and measure that it moves on.
 */
#include "runtime/device_identity.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::device_identity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindlecove::testing::TempDir;

// Fake `hostnamectl` and `hostname` programs on a PATH of their own.
class DeviceName : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = ::getenv("PATH");
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned. PATH is replaced, not extended, so a program a test does not write is truly
        // missing.
        old_path_ = path ? path : "";
        ::setenv("PATH", bin_.path().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    // A program that prints `output` (printf escapes allowed) and exits with `status`; the
    // pretty-name one answers only when asked for --pretty.
    void program(const std::string& name, const std::string& output, int status = 0,
                 const std::string& extra = "") {
        fs::path p = bin_ / name;
        std::ofstream out(p);
        out << "#!/bin/sh\n";
        // Called with any other arguments the script exits with 64, which shows up in the test as
        // a fallback to the next source.
        if (name == "hostnamectl") {
            out << "[ \"$#\" = 1 ] && [ \"$1\" = --pretty ] || exit 64\n";
        } else {
            out << "[ \"$#\" = 0 ] || exit 64\n";
        }
        // `extra` runs before the printf, so it can delay the output. The shell's printf expands
        // the escapes: \047 in a row becomes an apostrophe. The line sent to standard error must
        // not end up in the name.
        out << extra << "printf '" << output << "'\necho ignored >&2\nexit " << status << "\n";
        // The script has to be complete on disk and no longer open for writing before it is run;
        // Linux refuses to execute a file that is.
        out.close();
        ::chmod(p.c_str(), 0755);
    }

    TempDir bin_{"bcv-device"};
    std::string old_path_;
};

TEST_F(DeviceName, Table) {
    struct Case {
        const char* name;
        // The output and exit status of the script; without a value the script is not written at
        // all.
        std::optional<std::pair<std::string, int>> pretty;
        std::optional<std::pair<std::string, int>> host;
        std::string expected;
    };
    // The host name is trimmed first and loses one .local afterwards, with no second trim: "my box
    // .local" keeps its inner space as "my box ". When nothing remains, as with ".local", the
    // fixed name is used. A failing status discards the output even if it is readable.
    const std::vector<Case> cases = {
        {"pretty name with line feed",
         {{"Ada\\047s Laptop\\n", 0}},
         {{"ignored\\n", 0}},
         "Ada's Laptop"},
        {"pretty name trimmed of Unicode white space",
         {{"\\302\\240 Studio \\n", 0}},
         std::nullopt,
         "Studio"},
        {"empty pretty name falls back to host name",
         {{"\\n", 0}},
         {{"studio.local\\n", 0}},
         "studio"},
        {"failing pretty name", {{"Name\\n", 1}}, {{"box\\n", 0}}, "box"},
        {"pretty name not UTF-8", {{"\\377\\n", 0}}, {{"box\\n", 0}}, "box"},
        {"no hostnamectl on PATH", std::nullopt, {{"  box \\n", 0}}, "box"},
        {"one .local removed only", std::nullopt, {{"a.local.local\\n", 0}}, "a.local"},
        {"upper-case suffix kept", std::nullopt, {{"a.LOCAL\\n", 0}}, "a.LOCAL"},
        {"host name that is only .local", std::nullopt, {{".local\\n", 0}}, "Brindlecove Desktop"},
        {"white space before .local is kept", std::nullopt, {{"my box .local\\n", 0}}, "my box "},
        {"host name not UTF-8", std::nullopt, {{"\\377\\n", 0}}, "Brindlecove Desktop"},
        {"both fail", {{"x", 2}}, {{"y", 3}}, "Brindlecove Desktop"},
        {"both print white space", {{" \\n", 0}}, {{"\\t\\n", 0}}, "Brindlecove Desktop"},
        {"neither exists", std::nullopt, std::nullopt, "Brindlecove Desktop"},
    };
    for (const Case& c : cases) {
        // Clears the scripts of the row before, which would otherwise answer for a program this
        // row leaves out. Removing a file that is not there is no error.
        fs::remove(bin_ / "hostnamectl");
        fs::remove(bin_ / "hostname");
        if (c.pretty) {
            program("hostnamectl", c.pretty->first, c.pretty->second);
        }
        if (c.host) {
            program("hostname", c.host->first, c.host->second);
        }
        EXPECT_EQ(device_display_name(), c.expected) << c.name;
    }
}

TEST_F(DeviceName, StopsACommandThatDoesNotEnd) {
    // The sleep has to be named by its full path, since PATH holds only the test's own folder.
    program("hostnamectl", "late\\n", 0, "/bin/sleep 30\n");
    program("hostname", "quick\\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_display_name(300ms), "quick");
    // Far above the 300 ms limit, to allow for a slow machine, yet far below the 30 s sleep, so it
    // tells a stopped command from one that was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(DeviceName, StopsACommandWhoseChildKeepsItsOutputOpen) {
    // The script itself prints and exits at once, but the sleep in the background inherits its
    // standard output and keeps the pipe open. A reader waiting for the end of the output would
    // wait 30 s. The "early" already printed is not used either.
    program("hostnamectl", "early\\n", 0, "/bin/sleep 30 &\n");
    program("hostname", "quick\\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_display_name(300ms), "quick");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(DevicePlatform, IsDesktop) {
    EXPECT_EQ(kPlatformLabel, "desktop");
}

}  // namespace
}  // namespace brindlecove::runtime::device_identity

// The layer check (scripts/check-layers) over a small source tree of two files: one that
// includes the other. What it refuses names the including file and fails the check.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A status of -1 means that the shell could not be started or did not exit normally. It matches
// neither status the tests expect, 0 for a pass and 1 for a refusal.
struct Checked {
    int status = -1;
    std::string output;
};

// Runs the script through the shell and gathers both its output streams as one text. The paths
// stand between single quotes, so they may hold spaces but no single quote.
Checked check_layers(const fs::path& tree) {
    const std::string command =
        "'" BRINDLECOVE_SOURCE_DIR "/scripts/check-layers' '" + tree.string() + "' 2>&1";
    Checked checked;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return checked;
    std::array<char, 512> buffer{};
    // A line longer than 511 characters arrives in pieces, which the appending joins again.
    // Reading to the end before pclose also keeps the script from blocking on a full pipe.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        checked.output += buffer.data();
    const int status = ::pclose(pipe);
    // A script that the shell cannot run gives 126 or 127 here, which fails the tests just as -1
    // does.
    checked.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return checked;
}

TEST(CheckLayers, RefusesIncludesThatRunBackUpOrAcross) {
    // The include line is written into file and names included. Both paths are relative to the
    // checked tree, which takes the place of src.
    const struct {
        const char* file;
        const char* included;
        bool refused;
    } cases[] = {
        // A connector reaches neither the connector commands nor another connector.
        {"connectors/spotify_artist/a.cpp", "connectors/commands/b.hpp", true},
        {"connectors/spotify_artist/a.hpp", "connectors/commands/b.hpp", true},
        {"connectors/spotify_artist/a.cpp", "connectors/spotify/b.hpp", true},
        {"connectors/spotify_artist/a.cpp", "connectors/spotify_artist/b.hpp", false},
        {"connectors/spotify_artist/a.cpp", "connectors/framework/b.hpp", false},
        {"connectors/spotify_artist/a.cpp", "cloud/b.hpp", false},
        // What sits above the connectors may use the commands.
        {"connectors/all.cpp", "connectors/commands/b.hpp", false},
        {"migration/a.cpp", "connectors/commands/b.hpp", false},
        {"app/a.cpp", "connectors/commands/b.hpp", false},
        // The commands and the framework name no connector.
        {"connectors/commands/a.cpp", "connectors/spotify/b.hpp", true},
        {"connectors/framework/a.cpp", "connectors/commands/b.hpp", true},
        {"support/a.cpp", "runtime/b.hpp", true},
    };
    for (const auto& c : cases) {
        // Each case gets a new tree, so a refused include cannot affect the result of the next
        // one.
        const brindlecove::testing::TempDir tree("brindlecove-layers");
        for (const fs::path name : {c.file, c.included}) {
            fs::create_directories((tree / name).parent_path());
            std::ofstream(tree / name) << "#pragma once\n";
        }
        std::ofstream(tree / c.file, std::ios::app) << "#include \"" << c.included << "\"\n";
        const Checked checked = check_layers(tree.path());
        EXPECT_EQ(checked.status, c.refused ? 1 : 0) << c.file << " -> " << c.included << "\n"
                                                     << checked.output;
        if (c.refused) {
            // For the first case the output must contain "src/connectors/spotify_artist/a.cpp
            // includes connectors/commands/b.hpp".
            EXPECT_NE(checked.output.find(std::string("src/") + c.file + " includes " + c.included),
                      std::string::npos)
                << checked.output;
        } else {
            // A pass is silent: even a warning on either stream would fail the case.
            EXPECT_EQ(checked.output, "");
        }
    }
}

// No source but the writer's own makes a folder or a file, or writes or renames one, by name:
// each way of doing so is named with its line; reading, a comment that mentions one, a write at
// a descriptor through the writer and the writer itself pass.
TEST(CheckLayers, RefusesWritesByName) {
    // Some pairs differ in little: ::mkdir is refused but ::mkdirat passes, write_atomic is
    // refused but write_atomic_at passes, and openat is refused with O_CREAT but passes with
    // O_RDONLY. The file matters as well: support/atomic_file.cpp and support/owned_entry.cpp may
    // hold calls that runtime/a.cpp may not.
    const struct {
        const char* file;
        const char* line;
        bool refused;
    } cases[] = {
        {"cloud/a.cpp", "    fs::create_directories(dir, ec);", true},
        {"connectors/framework/a.cpp", "    std::filesystem::create_directory(dir);", true},
        {"publishing/a.cpp", "    auto w = support::atomic_file::write_atomic(file, text);", true},
        {"runtime/a.cpp", "    std::ofstream out(path);", true},
        {"runtime/a.cpp", "    FILE* f = fopen(path, \"w\");", true},
        {"runtime/a.cpp", "    ::mkdir(path, 0700);", true},
        {"runtime/a.cpp", "    mkdir(path.c_str(), 0700);", true},
        {"runtime/a.cpp", "    const int fd = ::open(path, O_WRONLY | O_CREAT, 0600);", true},
        {"runtime/a.cpp", "    int fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL, 0600);", true},
        {"runtime/a.cpp", "    int fd = ::open(dir, O_TMPFILE | O_WRONLY, 0600);", true},
        {"runtime/a.cpp", "    int fd = creat(path, 0600);", true},
        {"runtime/a.cpp", "    ::creat(path, 0600);", true},
        {"runtime/a.cpp", "    std::rename(from, to);", true},
        {"runtime/a.cpp", "    ::rename(from.c_str(), to.c_str());", true},
        {"runtime/a.cpp", "    std::filesystem::rename(from, to);", true},
        {"runtime/a.cpp", "    fs::rename(from, to, ec);", true},
        {"runtime/a.cpp", "    fs::copy_file(from, to);", true},
        {"runtime/a.cpp", "    std::fstream out(path, std::ios::out);", true},
        {"runtime/a.cpp", "    write_atomic(path, text);", true},
        {"runtime/a.cpp", "    std::ifstream in(path);", false},
        {"runtime/a.cpp", "    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW);",
         false},
        {"runtime/a.cpp", "    owned_entry::make_file_at(folder.get(), dir, name);", false},
        {"support/owned_entry.cpp", "    ::openat(folder, name, O_RDWR | O_CREAT, 0600);", false},
        {"runtime/a.cpp", "    // never fs::create_directories here", false},
        {"runtime/a.cpp", "    atomic_file::write_atomic_at(folder.get(), name, text);", false},
        {"support/atomic_file.cpp", "    return write_atomic(target, contents);", false},
        {"runtime/a.cpp", "    ::mkdirat(folder, name, 0700);", false},
    };
    for (const auto& c : cases) {
        const brindlecove::testing::TempDir tree("brindlecove-layers");
        fs::create_directories((tree / c.file).parent_path());
        std::ofstream(tree / c.file) << "#pragma once\nvoid f() {\n" << c.line << "\n}\n";
        const Checked checked = check_layers(tree.path());
        EXPECT_EQ(checked.status, c.refused ? 1 : 0) << c.line << "\n" << checked.output;
        if (c.refused) {
            EXPECT_NE(checked.output.find(std::string("src/") + c.file + ":3 writes by name"),
                      std::string::npos)
                << checked.output;
        } else {
            EXPECT_EQ(checked.output, "") << c.line;
        }
    }
}

}  // namespace

// The connectors' JSON files are read only when they are the person's own: a file another user
// planted in the data folder, or a link to a file elsewhere, is never read and answers its
// refusal, naming the file, where a missing file is none.

#include "connectors/framework/json_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/owned_entry.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::framework::json_file {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;

TEST(JsonFile, OnlyAFileOfOursIsRead) {
    const TempDir temp("bcv-json-file");
    const fs::path data = temp / "data";
    const fs::path file = data / "x_cache.json";
    const std::string text = R"({"planted":true})";
    struct Case {
        std::string name;
        bool needs_root;
        std::function<void()> plant;
        bool read;
        bool refused;
    };
    const auto put = [&](const fs::path& at, mode_t mode) {
        fs::create_directories(at.parent_path());
        std::ofstream(at) << text;
        ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    };
    const std::vector<Case> cases = {
        {"ours", false, [&] { put(file, 0600); }, true, false},
        {"missing", false, [&] { fs::create_directories(data); }, false, false},
        {"ours, open to everyone", false, [&] { put(file, 0666); }, false, true},
        {"the user's own link to a file of theirs", false,
         [&] {
             put(temp / "elsewhere.json", 0600);
             fs::create_directories(data);
             fs::create_symlink(temp / "elsewhere.json", file);
         },
         true, false},
        {"another user's link to a file elsewhere", true,
         [&] {
             put(temp / "elsewhere.json", 0600);
             fs::create_directories(data);
             fs::create_symlink(temp / "elsewhere.json", file);
             ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
         },
         false, true},
        {"another user's", true,
         [&] {
             put(file, 0644);
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         },
         false, true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        c.plant();
        const auto read = read_text(file);
        ASSERT_EQ(!read, c.refused);
        if (!read) {
            const std::string message = read.error().message();
            EXPECT_TRUE(message.starts_with("could not use '" + file.string() + "': ")) << message;
            EXPECT_NE(read.error().found, support::owned_entry::Found::system_error);
            continue;
        }
        EXPECT_EQ(read->has_value(), c.read);
        if (*read) {
            EXPECT_EQ(**read, text);
        }
    }
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A write goes into the data folder as it is judged at the write, at its descriptor: a folder
// put in its place after the read (one a group with another member can write to, another
// user's open to all) never receives the file, and the write names it with the fix.
TEST(JsonFile, AFolderSwappedInAfterTheReadNeverReceivesTheWrite) {
    const TempDir temp("bcv-json-file");
    const fs::path data = fs::canonical(temp.path()) / "data";
    const fs::path file = data / "x_cache.json";
    const support::owned_entry::ScopedGroupLookup shared_groups([](gid_t, uid_t) { return true; });
    struct Case {
        std::string name;
        bool needs_root;
        std::function<void(const fs::path&)> loosen;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a folder its group can write to", false,
         [](const fs::path& dir) { ASSERT_EQ(::chmod(dir.c_str(), 0770), 0); },
         "other users can write to it"},
        {"another user's folder, open to all", true,
         [](const fs::path& dir) {
             ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
             ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        fs::remove_all(temp / "mine");
        ASSERT_TRUE(write_text(file, "{}"));
        ASSERT_EQ(read_text(file), "{}");
        fs::rename(data, temp / "mine");
        fs::create_directory(data);
        c.loosen(data);

        const auto written = write_text(file, R"({"the person's":true})");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().step, WriteStep::CreateDirectory);
        EXPECT_TRUE(written.error().detail.starts_with(
            "could not use " + support::owned_entry::shell_quoted(data) + ": " + c.reason + "; "))
            << written.error().detail;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::is_empty(data));
        fs::remove_all(data);
    }
}

// The data folder, removed while the program runs, is made again at the next write for its
// owner alone whatever the umask, with any folder above it that went too.
TEST(JsonFile, ARemovedDataFolderIsMadeAgainPrivate) {
    const TempDir temp("bcv-json-file");
    const fs::path data = fs::canonical(temp.path()) / "share" / "data";
    ASSERT_TRUE(write_text(data / "x_cache.json", "{}"));
    fs::remove_all(temp / "share");
    const mode_t umask_before = ::umask(022);
    const auto written = write_text(data / "x_cache.json", R"({"again":true})");
    ::umask(umask_before);
    ASSERT_TRUE(written) << describe(written.error(), "", "");
    EXPECT_EQ(mode_of(temp / "share"), 0700u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "x_cache.json"), 0600u);
    EXPECT_EQ(read_text(data / "x_cache.json"), R"({"again":true})");
}

}  // namespace
}  // namespace brindlecove::connectors::framework::json_file

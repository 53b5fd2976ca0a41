/*
 * Runs write_atomic_at against real files and checks the contents, permission bits and directory
 * listing it leaves behind. A small helper opens the target's parent folder and hands over the
 * descriptor with the bare file name. The fixture gives each test its own temporary directory and
 * lists the names in it, so a leftover temporary file fails a test even when the target itself is
 * right. Beyond plain replacement, the cases cover the umask, things planted at the temporary
 * name, failures before and at the rename, and concurrent writers.
 */
#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace brindlecove::support::atomic_file {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;

// Writes `target` as the program does: at its folder's descriptor.
std::expected<void, std::error_code> write_atomic(const fs::path& target, std::string_view contents,
                                                  mode_t mode = 0600) {
    // O_PATH gives a descriptor that only marks a location, which is enough for calls made
    // relative to it. The target must have a folder part: a bare file name has an empty parent
    // path, and open refuses that with ENOENT.
    const int folder = ::open(target.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A missing parent folder is reported from here, before write_atomic_at is reached.
    if (folder < 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    // The result is held rather than returned at once, so the descriptor is closed on success and
    // on failure alike.
    auto written = write_atomic_at(folder, target.filename().string(), contents, mode);
    ::close(folder);
    return written;
}

class WriteAtomic : public ::testing::Test {
  protected:
    // Not recursive, so the contents of a subdirectory do not appear. Names that begin with a dot
    // do, which is how a leftover temporary file is noticed.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }

    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempDir dir_{"bcv-cache"};
};

TEST_F(WriteAtomic, ReplacesTheTargetAndLeavesOnlyIt) {
    fs::path target = dir_ / "tiktok_cache.json";
    // The unnamed stream is destroyed at the semicolon, so the bytes are on file before the write
    // under test. These 28 bytes are longer than the 7 that replace them, so overwriting in place
    // without truncating would leave a visible tail.
    std::ofstream(target) << "old contents that are longer";
    ASSERT_TRUE(write_atomic(target, "{\"a\":1}").has_value());
    EXPECT_EQ(read(target), "{\"a\":1}");
    EXPECT_EQ(names(), std::set<std::string>{"tiktok_cache.json"});

    ASSERT_TRUE(write_atomic(target, "").has_value());
    EXPECT_EQ(read(target), "");
    // Tells an empty target from a missing one, which read() cannot: file_size throws when there
    // is no file.
    EXPECT_EQ(fs::file_size(target), 0u);
}

// What the program writes is its owner's alone, whatever the umask (002 is the usual one of a
// user with a private group).
TEST_F(WriteAtomic, TheTargetIsTheOwnersAloneWhateverTheUmask) {
    fs::path target = dir_ / "spotify_cache.json";
    for (const mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}}) {
        // The umask belongs to the whole process, and setting it returns the previous one, kept
        // here to be put back after the write.
        const mode_t old = ::umask(mask);
        ASSERT_TRUE(write_atomic(target, "x").has_value());
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // st_mode also carries the file type, so only the permission bits are compared. The mask
        // in the failure message prints in decimal: 022 shows as 18.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << mask;
    }
}

TEST_F(WriteAtomic, AGivenModeHoldsBeforeTheTargetIsReplaced) {
    // The old target is world-readable; the new one is owner-only from its first moment, and the
    // umask neither widens nor narrows it.
    fs::path target = dir_ / "ns.enc.json";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);
    // Only the first round replaces the 0644 file; the second starts from the 0600 file that the
    // first one left.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        const mode_t old = ::umask(mask);
        ASSERT_TRUE(write_atomic(target, "new", 0600).has_value());
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << mask;
    }
    EXPECT_EQ(read(target), "new");
}

TEST_F(WriteAtomic, GoesThroughTheSiblingTemporaryFile) {
    // A directory in the temporary file's place makes the open fail, which shows its name.
    fs::path target = dir_ / "tiktok_cache.json";
    // The expected name is a dot, the target's name, the process id and ".tmp", in the target's
    // own folder. For process 4242 that is ".tiktok_cache.json.4242.tmp".
    fs::path temp = dir_ / fmt::format(".tiktok_cache.json.{}.tmp", ::getpid());
    fs::create_directory(temp);
    auto result = write_atomic(target, "data");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::is_a_directory);
    EXPECT_FALSE(fs::exists(target));
}

// Whatever someone put at the temporary name is replaced, never written through: the file it
// leads to keeps its bytes and the target becomes a file of its own with the new contents.
TEST_F(WriteAtomic, SomethingAtTheTemporaryNameIsNotWrittenThrough) {
    // Lies inside the test directory so that a hard link to the victim stays on one file system;
    // names() then lists the folder but not the script in it.
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path victim = elsewhere / "run.sh";
    const fs::path target = dir_ / "youtube_cache.json";
    const fs::path temp = dir_ / fmt::format(".youtube_cache.json.{}.tmp", ::getpid());
    struct Case {
        const char* what;
        void (*plant)(const fs::path& victim, const fs::path& at);
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const fs::path& v, const fs::path& at) { fs::create_symlink(v, at); }},
        {"a hard link", [](const fs::path& v, const fs::path& at) { fs::create_hard_link(v, at); }},
        {"a stale file", [](const fs::path&, const fs::path& at) { std::ofstream(at) << "stale"; }},
    };
    // Creating a link fails if its name is taken, so each round relies on the one before having
    // left the temporary name free.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(victim) << "#!/bin/sh\necho keep me\n"; }
        c.plant(victim, temp);
        ASSERT_TRUE(write_atomic(target, "{\"new\":true}").has_value());
        EXPECT_EQ(read(victim), "#!/bin/sh\necho keep me\n");
        // A count of 2 would mean that the planted hard link survived, either at the temporary
        // name or renamed to the target.
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(read(target), "{\"new\":true}");
        EXPECT_EQ(names(), (std::set<std::string>{"elsewhere", "youtube_cache.json"}));
        fs::remove(target);
    }
}

TEST_F(WriteAtomic, MissingDirectoryFailsAndLeavesNothing) {
    auto result = write_atomic(dir_ / "missing" / "cache.json", "data");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(names().empty());
}

TEST_F(WriteAtomic, FailedRenameRemovesTheTemporaryFile) {
    fs::path target = dir_ / "facebook_cache.json";
    // A file cannot be renamed over a directory, so the temporary file can be written and only the
    // last step fails.
    fs::create_directory(target);
    std::ofstream(target / "inside") << "keep";
    auto result = write_atomic(target, "data");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::is_a_directory);
    EXPECT_EQ(names(), std::set<std::string>{"facebook_cache.json"});
    EXPECT_EQ(read(target / "inside"), "keep");
}

TEST_F(WriteAtomic, SixteenWritersOfOneTargetLeaveOneCompleteVersion) {
    fs::path target = dir_ / "cloud_identity_map.json";
    std::vector<std::string> versions;
    // Each version is 256 KiB of a single letter, 'a' to 'p', so a file mixed from two writers
    // equals none of them.
    for (int i = 0; i < 16; ++i) {
        // Large enough that unserialised writers would interleave.
        versions.push_back(std::string(256 * 1024, static_cast<char>('a' + i)));
    }
    std::vector<std::thread> threads;
    // Sized before the threads start, with one slot per writer, so the counters need no lock.
    std::vector<int> failures(16, 0);
    for (int i = 0; i < 16; ++i) {
        // The index is captured by value because the loop changes it while earlier threads are
        // still running.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 4; ++round) {
                if (!write_atomic(target, versions[i])) {
                    ++failures[i];
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(failures[i], 0) << "writer " << i;
    }
    std::string contents = read(target);
    // Which writer finishes last is not fixed, so any of the 16 versions is accepted, but only
    // whole.
    EXPECT_NE(std::find(versions.begin(), versions.end(), contents), versions.end());
    EXPECT_EQ(names(), std::set<std::string>{"cloud_identity_map.json"});
}

}  // namespace
}  // namespace brindlecove::support::atomic_file

// Locks of the program's lock files: a lock another process of the user's holds is waited on
// only so long, then refused with the lock file and its holder, whatever the file's mode, ACL or
// drive; one that only another user's process holds is set aside for a fresh private file.

#include "support/file_lock.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/acl.hpp"
#include "testing/lock_holder.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::support::file_lock {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::LockHolder;
using brindlecove::testing::TempDir;

constexpr uid_t kOtherUser = 65534;

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Every mode, ACL or drive a lock file of the user's may have: a copy's or restore's 0644, the
// 0755 a drive without modes shows every file as, a named user's read ACL, an administrator's
// default ACL on the folder (every file made there gets one), a second name (the person's own
// `cp -al` backup). While another process of the user's holds it, a lock waits on it and is
// refused once the wait ends; once that process lets go, the lock is taken on the same file.
TEST(FileLock, ALockFileIsNeverReplacedWhileAProcessOfTheUsersHoldsIt) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir, const fs::path& file)> loosen;
    };
    const std::vector<Case> cases = {
        {"0644",
         [](const fs::path&, const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0644), 0); }},
        {"0755, as a drive without modes shows it",
         [](const fs::path&, const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0755), 0); }},
        {"a named user's read ACL",
         [](const fs::path&, const fs::path& f) {
             ASSERT_TRUE(brindlecove::testing::set_acl(
                 f, ACL_TYPE_ACCESS,
                 fmt::format("u::rw-,u:{}:r--,g::---,m::r--,o::---", kOtherUser)));
         }},
        {"a default ACL on its folder",
         [](const fs::path& dir, const fs::path& f) {
             fs::remove(f);
             ASSERT_TRUE(brindlecove::testing::give_default_read_acl(dir, kOtherUser));
             ASSERT_TRUE(lock_exclusive(f));  // made there, with the folder's ACL
         }},
        {"a second name elsewhere",
         [](const fs::path& dir, const fs::path& f) {
             fs::create_hard_link(f, dir / "elsewhere");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp("bcv-lock");
        const fs::path dir = fs::canonical(temp.path()) / "data";
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
        const fs::path lock_file = dir / ".key.lock";
        ASSERT_TRUE(lock_exclusive(lock_file));
        c.loosen(dir, lock_file);
        const ino_t inode = stat_of(lock_file).st_ino;

        LockHolder holder(lock_file, LockHolder::Kind::exclusive);
        ASSERT_TRUE(holder.holding());
        int waits = 0;
        {
            const ScopedWaiter waiter([&](int) {
                ++waits;
                return false;
            });
            auto lock = lock_exclusive(lock_file);
            ASSERT_FALSE(lock) << "taken while another process of the user's holds it";
            EXPECT_EQ(lock.error().found, owned_entry::Found::locked);
            EXPECT_EQ(waits, 1);
        }
        EXPECT_EQ(stat_of(lock_file).st_ino, inode);
        {
            const ScopedWaiter waiter([&](int) {
                holder.release();
                return true;
            });
            auto lock = lock_exclusive(lock_file);
            ASSERT_TRUE(lock) << lock.error().message();
        }
        EXPECT_EQ(stat_of(lock_file).st_ino, inode);
    }
}

// A lock that only another user's process holds, through a descriptor it opened while the file
// let it (a restore's 0644, or before the person made it 0600; shared or exclusive): no lock of
// the person's is held there, so the file is set aside at once for a fresh private one, which
// the lock holds; the old file's other names keep what it had. Another lock of the user's then
// waits on the fresh one.
TEST(FileLock, ALockOnlyAnotherUsersProcessHoldsIsSetAsideAtOnce) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing another user takes root";
    const struct {
        const char* name;
        mode_t mode;
        LockHolder::Kind kind;
    } cases[] = {
        {"0644, held shared", 0644, LockHolder::Kind::shared},
        {"made 0600 since, held shared", 0600, LockHolder::Kind::shared},
        {"made 0600 since, held exclusively", 0600, LockHolder::Kind::exclusive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp("bcv-lock");
        const fs::path dir = fs::canonical(temp.path());
        const fs::path lock_file = dir / ".key.lock";
        { std::ofstream(lock_file) << "kept by its other names"; }
        fs::create_hard_link(lock_file, dir / "elsewhere");
        ASSERT_EQ(::chmod(lock_file.c_str(), c.mode), 0);
        const ino_t old_inode = stat_of(lock_file).st_ino;
        LockHolder theirs(lock_file, c.kind, kOtherUser);
        ASSERT_TRUE(theirs.holding());
        int waits = 0;
        const ScopedWaiter waiter([&](int) {
            ++waits;
            return false;
        });
        auto lock = lock_exclusive(lock_file, Wait::none);
        ASSERT_TRUE(lock) << lock.error().message();
        EXPECT_EQ(waits, 0);
        const struct stat now = stat_of(lock_file);
        EXPECT_NE(now.st_ino, old_inode);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_nlink, 1u);
        EXPECT_EQ(now.st_size, 0);
        std::ifstream in(dir / "elsewhere");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept by its other names");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
            << "nothing but the lock file and the other name is left";

        std::thread([&] {
            auto second = lock_exclusive(lock_file);
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().holder, fmt::format("this program (process {})", ::getpid()));
        }).join();
        EXPECT_EQ(waits, 1);
    }
}

// A private lock file that another process holds is tried again through the wait, and taken
// once the holder is gone; a wait that ends first (or none, as on the window's thread) refuses it
// with the lock file, the process holding it, and what to do.
TEST(FileLock, AHeldLockIsWaitedOnOnlySoLongThenRefusedWithItsHolder) {
    const TempDir temp("bcv-lock");
    const fs::path lock_file = fs::canonical(temp.path()) / ".lock";
    {
        auto first = lock_exclusive(lock_file);
        ASSERT_TRUE(first) << first.error().message();
    }
    const auto refused_by = [&](const LockHolder& holder) {
        return fmt::format("could not use {}: it is locked by process {}",
                           support::owned_entry::shell_quoted(lock_file), holder.pid());
    };

    LockHolder holder(lock_file, LockHolder::Kind::exclusive);
    ASSERT_TRUE(holder.holding());
    std::vector<int> attempts;
    {
        const ScopedWaiter waiter([&](int attempt) {
            attempts.push_back(attempt);
            return attempt < 3;
        });
        auto lock = lock_exclusive(lock_file);
        ASSERT_FALSE(lock);
        EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(lock.error().error, std::errc::resource_unavailable_try_again);
        EXPECT_TRUE(lock.error().message().starts_with(refused_by(holder)))
            << lock.error().message();
        EXPECT_TRUE(lock.error().message().ends_with("; try again once that process has ended"))
            << lock.error().message();
    }
    {
        attempts.clear();
        const ScopedWaiter waiter([&](int attempt) {
            attempts.push_back(attempt);
            return false;
        });
        auto lock = lock_exclusive(lock_file, Wait::none);
        ASSERT_FALSE(lock);
        EXPECT_TRUE(attempts.empty()) << "no wait at all";
        EXPECT_TRUE(lock.error().message().starts_with(refused_by(holder)))
            << lock.error().message();
    }
    {
        // The window's thread never waits; another thread of the process still does.
        attempts.clear();
        const ScopedWaiter waiter([&](int attempt) {
            attempts.push_back(attempt);
            return false;
        });
        const ScopedNoWait window_thread;
        auto lock = lock_exclusive(lock_file);
        ASSERT_FALSE(lock);
        EXPECT_TRUE(attempts.empty());
        EXPECT_TRUE(lock.error().message().starts_with(refused_by(holder)))
            << lock.error().message();
        std::thread([&] { EXPECT_FALSE(lock_exclusive(lock_file)); }).join();
        EXPECT_EQ(attempts, (std::vector<int>{1}));
    }
    {
        attempts.clear();
        const ScopedWaiter waiter([&](int attempt) {
            attempts.push_back(attempt);
            if (attempt == 2)
                holder.release();
            return true;
        });
        auto lock = lock_exclusive(lock_file);
        ASSERT_TRUE(lock) << lock.error().message();
        EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
    }
}

// The holders are read from the lines of the kernel's table that name the file and a process: a
// waiter's line, another file's, and a lock of an open file description (no process) are not.
TEST(FileLock, TheHoldersAreReadFromTheLinesThatNameTheFile) {
    const struct {
        const char* table;
        std::vector<pid_t> holders;
    } cases[] = {
        {"1: FLOCK  ADVISORY  READ 4242 08:01:1234 0 EOF\n", {4242}},
        {"1: FLOCK  ADVISORY  WRITE 17 08:01:99 0 EOF\n"
         "1: -> FLOCK  ADVISORY  WRITE 18 08:01:1234 0 EOF\n"
         "2: POSIX  ADVISORY  WRITE 4243 08:01:1234 0 EOF\n",
         {4243}},
        {"1: FLOCK  ADVISORY  READ 4242 08:01:1234 0 EOF\n"
         "2: FLOCK  ADVISORY  READ 4244 08:01:1234 0 EOF\n",
         {4242, 4244}},
        {"1: FLOCK  ADVISORY  WRITE 17 08:01:12345 0 EOF\n", {}},
        {"3: OFDLCK ADVISORY  READ -1 08:01:1234 0 EOF\n", {}},
        {"1: FLOCK ADVISORY READ 4242x 08:01:1234 0 EOF", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holders_in_lock_table(c.table, makedev(8, 1), 1234), c.holders) << c.table;
        EXPECT_EQ(holder_in_lock_table(c.table, makedev(8, 1), 1234),
                  c.holders.empty() ? std::nullopt : std::optional<pid_t>(c.holders.front()));
    }
}

}  // namespace
}  // namespace brindlecove::support::file_lock

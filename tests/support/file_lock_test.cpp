// Locks of the program's lock files: a lock somebody else holds is waited on only so long, then
// refused with the lock file and its holder; a lock file others could have opened is replaced
// by a fresh private one before it is used, so whoever holds the old one holds nothing.

#include "support/file_lock.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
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

// Every way others could have opened the user's lock file: a copy's or restore's 0644 (held
// shared by another user who opened it then), a group bit, an ACL, a second name. The lock is
// taken at once, without a wait, on a fresh 0600 file; whatever the old one was is left to its
// holder, and a second name keeps what it had.
TEST(FileLock, ALockFileOthersCouldHaveOpenedIsReplacedBeforeUse) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> loosen;
        bool held_by_another_user = false;
    };
    const TempDir temp("bcv-lock");
    const fs::path dir = fs::canonical(temp.path());
    const std::vector<Case> cases = {
        {"0644, held shared by another user", [](const fs::path&) {}, true},
        {"0640", [](const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0640), 0); }},
        {"a named user's ACL",
         [](const fs::path& f) {
             ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
             ASSERT_EQ(
                 std::system(fmt::format("setfacl -m u:{}:r '{}'", kOtherUser, f.string()).c_str()),
                 0);
         }},
        {"a second name elsewhere",
         [&](const fs::path& f) {
             ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
             fs::create_hard_link(f, dir / "elsewhere");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path lock_file = dir / ".key.lock";
        { std::ofstream(lock_file) << "kept by its other names"; }
        ASSERT_EQ(::chmod(lock_file.c_str(), 0644), 0);
        c.loosen(lock_file);
        const ino_t old_inode = stat_of(lock_file).st_ino;
        std::optional<LockHolder> holder;
        if (c.held_by_another_user && ::geteuid() == 0)
            holder.emplace(lock_file, LockHolder::Kind::shared, kOtherUser);
        else if (c.held_by_another_user)
            holder.emplace(lock_file, LockHolder::Kind::shared);
        {
            int waits = 0;
            const ScopedWaiter waiter([&](int) {
                ++waits;
                return false;
            });
            auto lock = lock_exclusive(lock_file);
            ASSERT_TRUE(lock) << lock.error().message();
            EXPECT_EQ(waits, 0);
        }
        const struct stat now = stat_of(lock_file);
        EXPECT_NE(now.st_ino, old_inode);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_nlink, 1u);
        EXPECT_EQ(now.st_size, 0);
        if (fs::exists(dir / "elsewhere")) {
            std::ifstream in(dir / "elsewhere");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                      "kept by its other names");
        }
        fs::remove(dir / "elsewhere");
        fs::remove(lock_file);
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
    if (::geteuid() == 0) {
        // Another user's process is named with its user.
        LockHolder theirs(lock_file, LockHolder::Kind::exclusive, kOtherUser);
        const struct passwd* account = ::getpwuid(kOtherUser);
        ASSERT_NE(account, nullptr);
        auto lock = lock_exclusive(lock_file, Wait::none);
        ASSERT_FALSE(lock);
        EXPECT_TRUE(lock.error().message().starts_with(
            fmt::format("{} (support_file_lo) of user {};", refused_by(theirs), account->pw_name)))
            << lock.error().message();
    }
}

// The holder is read from the line of the kernel's table that names the file and a process: a
// waiter's line, another file's, and a lock of an open file description (no process) are not.
TEST(FileLock, TheHolderIsReadFromTheLineThatNamesTheFile) {
    const struct {
        const char* table;
        std::optional<pid_t> holder;
    } cases[] = {
        {"1: FLOCK  ADVISORY  READ 4242 08:01:1234 0 EOF\n", 4242},
        {"1: FLOCK  ADVISORY  WRITE 17 08:01:99 0 EOF\n"
         "1: -> FLOCK  ADVISORY  WRITE 18 08:01:1234 0 EOF\n"
         "2: POSIX  ADVISORY  WRITE 4243 08:01:1234 0 EOF\n",
         4243},
        {"1: FLOCK  ADVISORY  WRITE 17 08:01:12345 0 EOF\n", std::nullopt},
        {"3: OFDLCK ADVISORY  READ -1 08:01:1234 0 EOF\n", std::nullopt},
        {"1: FLOCK ADVISORY READ 4242x 08:01:1234 0 EOF", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holder_in_lock_table(c.table, makedev(8, 1), 1234), c.holder) << c.table;
}

}  // namespace
}  // namespace brindlecove::support::file_lock

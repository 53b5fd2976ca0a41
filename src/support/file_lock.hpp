#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/owned_entry.hpp"

namespace brindlecove::support::file_lock {

// Whether a held lock is waited for (a bounded wait, as kLockWait says) or refused at the first
// try: the main thread never waits, since a window that waits on a lock does not appear.
enum class Wait { bounded, none };

// An exclusive advisory lock (flock) on a lock file, held until the object goes. Processes that
// lock the same file take turns; within one process, two locks of one file through two objects
// also wait for each other, so a thread must not take a lock it already holds.
class ExclusiveLock {
  public:
    ExclusiveLock(ExclusiveLock&& other) noexcept;
    ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock();

  private:
    friend std::expected<ExclusiveLock, owned_entry::Refusal> lock_exclusive(
        const std::filesystem::path& lock_file, Wait wait);
    friend class LockAccess;
    explicit ExclusiveLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// How long a lock that somebody holds is waited for: tried again after a pause that doubles
// from 10 ms up to half a second, until this much time has passed.
inline constexpr std::chrono::seconds kLockWait{20};

// Whether to try a held lock again after its `attempt`th try (counted from 1); it makes the
// pause itself. The default waits as kLockWait says.
using Waiter = std::function<bool(int attempt)>;

// For tests: every lock taken while the object lives waits through `waiter`, not the clock.
class ScopedWaiter {
  public:
    explicit ScopedWaiter(Waiter waiter);
    ~ScopedWaiter();
    ScopedWaiter(const ScopedWaiter&) = delete;
    ScopedWaiter& operator=(const ScopedWaiter&) = delete;

  private:
    Waiter earlier_;
};

// While the object lives, every lock this thread takes is taken as with Wait::none: the
// window's thread holds one for its life, so that nothing it runs (a command of the page that
// answers in place) waits on a lock.
class ScopedNoWait {
  public:
    ScopedNoWait();
    ~ScopedNoWait();
    ScopedNoWait(const ScopedNoWait&) = delete;
    ScopedNoWait& operator=(const ScopedNoWait&) = delete;
};

// Opens `lock_file` (owned_entry::open_lock_file: created 0600 when missing, never through a
// link, its folder trusted and the file as opened the user's own; its folder must exist) and
// takes it exclusively. The lock file is used as it is, whatever its mode, ACL or drive: it is
// never replaced while a process of the user's may hold it, so every process of theirs that locks
// it excludes the others. A lock that only other users' processes hold (by the kernel's table of
// locks: a descriptor opened while the file let them, or on a drive that keeps no modes) is no
// lock of ours: the file is set aside at once for a fresh private one, locked before it takes
// the name; where the file system cannot do that in one step, the refusal names the command that
// removes the lock file (it holds nothing). A lock of the user's own (or of a holder the table
// does not tell) still held once the wait is over is refused
// (std::errc::resource_unavailable_try_again) with the lock file and, when the table tells, the
// process that holds it. A lock file that is not the user's is refused with its name before
// anything waits on it.
std::expected<ExclusiveLock, owned_entry::Refusal> lock_exclusive(
    const std::filesystem::path& lock_file, Wait wait = Wait::bounded);

// The processes that hold a lock on the file `device`/`inode`, as the kernel's table of locks
// (the text of /proc/locks) names them, in its order; waiters are not holders.
std::vector<pid_t> holders_in_lock_table(std::string_view table, dev_t device, ino_t inode);

// The first of them; none when no line of the table names one.
std::optional<pid_t> holder_in_lock_table(std::string_view table, dev_t device, ino_t inode);

}  // namespace brindlecove::support::file_lock

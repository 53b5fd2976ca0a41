#include "support/file_lock.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brindlecove::support::file_lock {

namespace fs = std::filesystem;

class LockAccess {
  public:
    static ExclusiveLock make(int fd) { return ExclusiveLock(fd); }
};

namespace {

// How often a lock file whose name led to another file once it was locked (another process of
// ours set it aside meanwhile) is opened again before giving up.
constexpr int kReopens = 8;

owned_entry::Refusal failed(const fs::path& entry, int code) {
    return owned_entry::failure(entry, std::error_code(code, std::system_category()));
}

std::mutex& waiter_mutex() {
    static std::mutex mutex;
    return mutex;
}

Waiter& waiter_override() {
    static Waiter waiter;
    return waiter;
}

// The default wait: pauses doubling from 10 ms to 500 ms, for kLockWait in all.
Waiter clock_waiter() {
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    return [until](int attempt) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        const auto pause = std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(10) * (1 << std::min(attempt, 6)),
            std::chrono::milliseconds(500));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            pause, std::chrono::steady_clock::duration(until - now)));
        return true;
    };
}

Waiter current_waiter() {
    const std::lock_guard lock(waiter_mutex());
    return waiter_override() ? waiter_override() : clock_waiter();
}

// How many ScopedNoWait this thread holds.
thread_local int no_wait_here = 0;

// Lock files set aside in this process take turns, so that two threads never use one
// temporary name at once.
std::mutex& aside_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string user_of(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return fmt::format("uid {}", uid);
}

std::string lock_table() {
    std::ifstream locks("/proc/locks");
    return {std::istreambuf_iterator<char>(locks), {}};
}

// The user ids of process `pid` (real, effective, saved, file system), as its status tells;
// none when it is gone or does not say.
std::optional<std::vector<uid_t>> uids_of(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Uid:"))
            continue;
        std::vector<uid_t> uids;
        std::string_view rest = std::string_view(line).substr(4);
        while (!rest.empty()) {
            const std::size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            rest.remove_prefix(start);
            uid_t uid = 0;
            const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
            if (error != std::errc())
                return std::nullopt;
            uids.push_back(uid);
            rest.remove_prefix(static_cast<std::size_t>(stop - rest.data()));
        }
        if (uids.empty())
            return std::nullopt;
        return uids;
    }
    return std::nullopt;
}

// Who holds the lock a try found taken, as far as the kernel's table of locks tells.
enum class Holders {
    // A process that is (or may be) one of the user's: one of its ids is the user's, or it
    // cannot be told whose it is. Such a lock is waited on, never set aside.
    maybe_ours,
    // Only processes of other users: what they hold is no lock of ours.
    others_only,
    // Nobody any more: it was released since.
    none,
};

Holders holders_of(const struct stat& info) {
    const auto pids = holders_in_lock_table(lock_table(), info.st_dev, info.st_ino);
    if (pids.empty())
        return Holders::none;
    for (const pid_t pid : pids) {
        if (pid == ::getpid())
            return Holders::maybe_ours;
        const auto uids = uids_of(pid);
        if (!uids || std::find(uids->begin(), uids->end(), ::geteuid()) != uids->end())
            return Holders::maybe_ours;
    }
    return Holders::others_only;
}

// Who holds a lock on the file `info` describes, as the kernel's table of locks tells: "process
// 4242 (flock)", "process 4242 (flock) of user alex" for another user's, or none when it does
// not say.
std::optional<std::string> holder_of(const struct stat& info) {
    const auto pid = holder_in_lock_table(lock_table(), info.st_dev, info.st_ino);
    if (!pid)
        return std::nullopt;
    if (*pid == ::getpid())
        return fmt::format("this program (process {})", *pid);
    // The process names itself: only its plain printable characters are told.
    std::string command;
    std::ifstream(fmt::format("/proc/{}/comm", *pid)) >> command;
    std::erase_if(command, [](char c) { return c < '!' || c > '~'; });
    // Whose process, when it is not the user's own: its effective user.
    const auto uids = uids_of(*pid);
    const std::string owner = uids && uids->size() > 1 && (*uids)[1] != ::geteuid()
                                  ? fmt::format(" of user {}", user_of((*uids)[1]))
                                  : std::string();
    return fmt::format("process {}{}{}", *pid, command.empty() ? "" : " (" + command + ")", owner);
}

owned_entry::Refusal held(const fs::path& at, int fd) {
    struct stat info {};
    std::optional<std::string> holder;
    if (::fstat(fd, &info) == 0)
        holder = holder_of(info);
    auto refusal =
        owned_entry::failure(at, std::make_error_code(std::errc::resource_unavailable_try_again));
    refusal.found = owned_entry::Found::locked;
    refusal.holder = holder.value_or("another process");
    return refusal;
}

// Whether the name `name` in `folder` still leads to the file open at `fd`.
bool still_named(int folder, const std::string& name, int fd) {
    struct stat locked {};
    struct stat named {};
    return ::fstat(fd, &locked) == 0 &&
           ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

// What setting a lock file aside came to: the lock on the fresh file now at its name, another
// process of ours that set it aside first (the name is to be opened again), or a refusal.
struct Aside {
    std::optional<ExclusiveLock> lock;
    std::optional<owned_entry::Refusal> refusal;
};

// Puts a fresh private lock file, locked before it has the name, at `name` in `folder` in place
// of the one open at `fd`, which only other users' processes hold. The two are swapped in one
// step (RENAME_EXCHANGE), so that the name never leads to a file nobody of ours holds, and the
// old one is then removed; when what the swap took from the name is not the file judged
// (another process of ours put its own there meanwhile), it is swapped back. A file system that
// cannot swap names gets the refusal with the command that clears the lock file, which holds
// nothing.
Aside set_aside(int folder, const std::string& name, int fd, const fs::path& at) {
    const std::lock_guard aside(aside_mutex());
    struct stat judged {};
    if (::fstat(fd, &judged) != 0)
        return {std::nullopt, failed(at, errno)};
    const std::string temporary = fmt::format(".{}.{}.aside", name, ::getpid());
    (void)::unlinkat(folder, temporary.c_str(), 0);
    auto made = owned_entry::make_file_at(folder, at.parent_path(), temporary);
    if (!made)
        return {std::nullopt, failed(at, made.error().error.value())};
    const int fresh = ::dup(made->get());
    if (fresh < 0)
        return {std::nullopt, failed(at, errno)};
    ExclusiveLock lock = LockAccess::make(fresh);
    const auto gone = [&](owned_entry::Refusal refusal) {
        (void)::unlinkat(folder, temporary.c_str(), 0);
        return Aside{std::nullopt, std::move(refusal)};
    };
    if (::flock(fresh, LOCK_EX | LOCK_NB) != 0)
        return gone(failed(at, errno));
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return gone(failed(at, errno));
        auto refusal = held(at, fd);
        refusal.fix = owned_entry::Fix{owned_entry::Command::remove, at};
        return gone(std::move(refusal));
    }
    struct stat taken {};
    const bool same = ::fstatat(folder, temporary.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                      taken.st_dev == judged.st_dev && taken.st_ino == judged.st_ino;
    if (!same) {
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0)
            return {std::nullopt, failed(at, errno)};  // the other one keeps its lock file
        (void)::unlinkat(folder, temporary.c_str(), 0);
        return {};
    }
    (void)::unlinkat(folder, temporary.c_str(), 0);
    return {std::move(lock), std::nullopt};
}

}  // namespace

ScopedWaiter::ScopedWaiter(Waiter waiter) {
    const std::lock_guard lock(waiter_mutex());
    earlier_ = std::exchange(waiter_override(), std::move(waiter));
}

ScopedWaiter::~ScopedWaiter() {
    const std::lock_guard lock(waiter_mutex());
    waiter_override() = std::move(earlier_);
}

ScopedNoWait::ScopedNoWait() {
    ++no_wait_here;
}

ScopedNoWait::~ScopedNoWait() {
    --no_wait_here;
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ExclusiveLock::~ExclusiveLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<pid_t> holders_in_lock_table(std::string_view table, dev_t device, ino_t inode) {
    const std::string file = fmt::format("{:02x}:{:02x}:{}", major(device), minor(device), inode);
    std::vector<pid_t> holders;
    while (!table.empty()) {
        const std::size_t end = table.find('\n');
        const std::string_view line = table.substr(0, end);
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
        std::vector<std::string_view> words;
        for (std::size_t at = 0; at < line.size() && words.size() < 7;) {
            const std::size_t start = line.find_first_not_of(" \t", at);
            if (start == std::string_view::npos)
                break;
            const std::size_t stop = std::min(line.find_first_of(" \t", start), line.size());
            words.push_back(line.substr(start, stop - start));
            at = stop;
        }
        // "1: FLOCK  ADVISORY  READ 4242 08:01:1234 0 EOF"; a waiter's line has "->" after its
        // number, and an open file description's lock has no process (-1).
        if (words.size() < 6 || words[1] == "->" || words[5] != file)
            continue;
        pid_t pid = 0;
        const auto [stop, error] =
            std::from_chars(words[4].data(), words[4].data() + words[4].size(), pid);
        if (error == std::errc() && stop == words[4].data() + words[4].size() && pid > 0)
            holders.push_back(pid);
    }
    return holders;
}

std::optional<pid_t> holder_in_lock_table(std::string_view table, dev_t device, ino_t inode) {
    const auto holders = holders_in_lock_table(table, device, inode);
    if (holders.empty())
        return std::nullopt;
    return holders.front();
}

std::expected<ExclusiveLock, owned_entry::Refusal> lock_exclusive(const fs::path& lock_file,
                                                                  Wait wait) {
    auto folder = owned_entry::open_folder(lock_file.parent_path());
    if (!folder)
        return std::unexpected(std::move(folder.error()));
    const std::string name = lock_file.filename().string();
    Waiter waiter;
    int attempt = 0;
    for (int reopen = 0; reopen < kReopens; ++reopen) {
        auto opened = owned_entry::open_lock_file(lock_file);
        if (!opened)
            return std::unexpected(std::move(opened.error()));
        const int fd = ::dup(opened->get());
        if (fd < 0)
            return std::unexpected(failed(lock_file, errno));
        ExclusiveLock lock(fd);
        bool reopen_it = false;
        bool retried_free = false;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return std::unexpected(failed(lock_file, errno));
            struct stat info {};
            if (::fstat(fd, &info) != 0)
                return std::unexpected(failed(lock_file, errno));
            const Holders holders = holders_of(info);
            if (holders == Holders::others_only) {
                // Another user holds it through a descriptor of their own (opened while the file
                // let them, or on a drive that keeps no modes): nothing of ours is held there.
                Aside aside = set_aside(folder->get(), name, fd, lock_file);
                if (aside.lock)
                    return std::move(*aside.lock);
                if (aside.refusal)
                    return std::unexpected(std::move(*aside.refusal));
                reopen_it = true;
                break;
            }
            // A lock the table does not name a holder of (released since the try, or not to be
            // told) is tried once more at once, then waited on as one of ours is.
            if (holders == Holders::none && !retried_free) {
                retried_free = true;
                continue;
            }
            if (wait == Wait::none || no_wait_here > 0)
                return std::unexpected(held(lock_file, fd));
            if (!waiter)
                waiter = current_waiter();
            if (!waiter(++attempt))
                return std::unexpected(held(lock_file, fd));
        }
        // A lock file that another process of ours set aside while this one waited on it locks
        // nothing: the name leads to the fresh one now.
        if (!reopen_it && still_named(folder->get(), name, fd))
            return lock;
    }
    return std::unexpected(failed(lock_file, EAGAIN));
}

}  // namespace brindlecove::support::file_lock

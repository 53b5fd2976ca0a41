#include "support/file_lock.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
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

#include "support/atomic_file.hpp"

namespace brindlecove::support::file_lock {

namespace fs = std::filesystem;

namespace {

// How often a lock file that was replaced under us (by another process's replacement of a loose
// one) is opened again before giving up.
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

// Replacements of loose lock files in this process take turns, so that two threads never both
// replace one file (the second would take the name from under the first one's lock).
std::mutex& replace_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Whether somebody other than the user could have opened the lock file open at `fd`: a bit for
// group or other, an ACL, or another name for it elsewhere.
bool others_could_open(int fd, const struct stat& info) {
    if ((info.st_mode & 077) != 0 || info.st_nlink > 1)
        return true;
    // A file whose ACL says no more than its mode has no such attribute.
    return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0;
}

// Replaces the user's lock file `name` in `folder` by a fresh private one when others could
// have opened it. What is not the user's regular file is left for open_lock_file to refuse.
std::expected<void, owned_entry::Refusal> make_private(int folder, const std::string& name,
                                                       const fs::path& at) {
    const std::lock_guard replacing(replace_mutex());
    const owned_entry::Descriptor found(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (found.get() < 0)
        return {};
    struct stat info {};
    if (::fstat(found.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        !others_could_open(found.get(), info))
        return {};
    if (auto written = atomic_file::write_atomic_at(folder, name, {}, 0600); !written)
        return std::unexpected(failed(at, written.error().value()));
    return {};
}

std::string user_of(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return fmt::format("uid {}", uid);
}

// Who holds a lock on the file `info` describes, as the kernel's table of locks tells: "process
// 4242 (flock)", "process 4242 (flock) of user alex" for another user's, or none when it does
// not say.
std::optional<std::string> holder_of(const struct stat& info) {
    std::ifstream locks("/proc/locks");
    const std::string table{std::istreambuf_iterator<char>(locks), {}};
    const auto pid = holder_in_lock_table(table, info.st_dev, info.st_ino);
    if (!pid)
        return std::nullopt;
    if (*pid == ::getpid())
        return fmt::format("this program (process {})", *pid);
    // The process names itself: only its plain printable characters are told.
    std::string command;
    std::ifstream(fmt::format("/proc/{}/comm", *pid)) >> command;
    std::erase_if(command, [](char c) { return c < '!' || c > '~'; });
    // Whose process, when it is not the user's own.
    struct stat process {};
    const std::string owner = ::stat(fmt::format("/proc/{}", *pid).c_str(), &process) == 0 &&
                                      process.st_uid != ::geteuid()
                                  ? fmt::format(" of user {}", user_of(process.st_uid))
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

std::optional<pid_t> holder_in_lock_table(std::string_view table, dev_t device, ino_t inode) {
    const std::string file = fmt::format("{:02x}:{:02x}:{}", major(device), minor(device), inode);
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
            return pid;
    }
    return std::nullopt;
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
        if (auto fresh = make_private(folder->get(), name, lock_file); !fresh)
            return std::unexpected(std::move(fresh.error()));
        auto opened = owned_entry::open_lock_file(lock_file);
        if (!opened)
            return std::unexpected(std::move(opened.error()));
        const int fd = ::dup(opened->get());
        if (fd < 0)
            return std::unexpected(failed(lock_file, errno));
        ExclusiveLock lock(fd);
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return std::unexpected(failed(lock_file, errno));
            if (wait == Wait::none || no_wait_here > 0)
                return std::unexpected(held(lock_file, fd));
            if (!waiter)
                waiter = current_waiter();
            if (!waiter(++attempt))
                return std::unexpected(held(lock_file, fd));
        }
        // A loose lock file that another process of ours replaced while this one waited on it
        // locks nothing: the name leads to the fresh one now.
        if (still_named(folder->get(), name, fd))
            return lock;
    }
    return std::unexpected(failed(lock_file, EAGAIN));
}

}  // namespace brindlecove::support::file_lock

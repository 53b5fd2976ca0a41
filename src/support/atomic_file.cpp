#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/owned_entry.hpp"
#include "support/text.hpp"

namespace brindlecove::support::atomic_file {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Writers of one target share the temporary file name, so they take turns. Targets map onto a
// fixed set of locks by their folder (device and inode) and name.
std::mutex& lock_for(const struct stat& folder, const std::string& name) {
    static std::array<std::mutex, 64> locks;
    const std::string key = fmt::format("{}:{}/{}", folder.st_dev, folder.st_ino, name);
    return locks[std::hash<std::string>{}(key) % locks.size()];
}

std::string temporary_name(const std::string& target) {
    const std::string name =
        target.empty() ? std::string("cache") : support::text::from_utf8_lossy(target);
    return fmt::format(".{}.{}.tmp", name, ::getpid());
}

// Removes the temporary files that writers of `own`'s target which no longer run left beside it
// (a process killed between creating its temporary file and the rename). A live writer's file is
// left alone: it is about to be renamed.
void remove_orphaned_temporaries(int folder, const std::string& own) {
    const std::string prefix = own.substr(0, own.size() - fmt::format("{}.tmp", ::getpid()).size());
    std::vector<std::string> orphans;
    for (const std::string& sibling : owned_entry::names_in(folder)) {
        if (!sibling.starts_with(prefix) || !sibling.ends_with(".tmp") ||
            sibling.size() < prefix.size() + 4)
            continue;
        const std::string_view digits =
            std::string_view(sibling).substr(prefix.size(), sibling.size() - prefix.size() - 4);
        pid_t pid = 0;
        const auto [end_of_pid, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (error != std::errc() || end_of_pid != digits.data() + digits.size() || pid <= 0)
            continue;
        if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            orphans.push_back(sibling);
    }
    for (const std::string& orphan : orphans)
        (void)::unlinkat(folder, orphan.c_str(), 0);
}

std::expected<void, std::error_code> write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_atomic_at(int folder, const std::string& name,
                                                     std::string_view contents, mode_t mode) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    struct stat folder_info {};
    if (::fstat(folder, &folder_info) != 0)
        return std::unexpected(last_error());
    std::lock_guard lock(lock_for(folder_info, name));
    const std::string temp = temporary_name(name);
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        (void)::unlinkat(folder, temp.c_str(), 0);
        return std::unexpected(ec);
    };

    // Whatever holds the temporary name (a file a crashed writer left, or a link someone put
    // there) is removed, not written through; the new file is then made afresh, so a link put
    // there in between makes the open fail instead of being followed.
    if (::unlinkat(folder, temp.c_str(), 0) != 0 && errno != ENOENT) {
        return fail(last_error());
    }
    // Made with no more than `mode` from the start (the umask can only take bits away), then
    // set to exactly `mode` before anything is written to it.
    int fd =
        ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return fail(last_error());
    }
    std::expected<void, std::error_code> written;
    if (::fchmod(fd, mode) != 0) {
        written = std::unexpected(last_error());
    } else {
        written = write_all(fd, contents);
    }
    if (written && ::fdatasync(fd) != 0) {
        written = std::unexpected(last_error());
    }
    ::close(fd);
    if (!written) {
        return fail(written.error());
    }
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        return fail(last_error());
    }
    remove_orphaned_temporaries(folder, temp);
    return {};
}

}  // namespace brindlecove::support::atomic_file

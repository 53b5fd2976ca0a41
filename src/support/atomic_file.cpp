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
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/text.hpp"

namespace brindlecove::support::atomic_file {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Writers of one target share the temporary file name, so they take turns. Targets map onto a
// fixed set of locks by their absolute path.
std::mutex& lock_for(const fs::path& target) {
    static std::array<std::mutex, 64> locks;
    std::error_code ec;
    fs::path absolute = fs::absolute(target, ec);
    std::string key = (ec ? target : absolute).lexically_normal().string();
    return locks[std::hash<std::string>{}(key) % locks.size()];
}

fs::path temporary_path(const fs::path& target) {
    std::string name = target.has_filename()
                           ? support::text::from_utf8_lossy(target.filename().string())
                           : std::string("cache");
    return target.parent_path() / fmt::format(".{}.{}.tmp", name, ::getpid());
}

// Removes the temporary files that writers of `target` which no longer run left beside it (a
// process killed between creating its temporary file and the rename). A live writer's file is
// left alone: it is about to be renamed.
void remove_orphaned_temporaries(const fs::path& target, const fs::path& own) {
    const std::string name = own.filename().string();
    const std::string prefix =
        name.substr(0, name.size() - fmt::format("{}.tmp", ::getpid()).size());
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path().empty() ? "." : target.parent_path(), ec),
         end;
         !ec && it != end; it.increment(ec)) {
        const std::string sibling = it->path().filename().string();
        if (!sibling.starts_with(prefix) || !sibling.ends_with(".tmp"))
            continue;
        const std::string_view digits =
            std::string_view(sibling).substr(prefix.size(), sibling.size() - prefix.size() - 4);
        pid_t pid = 0;
        const auto [end_of_pid, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (error != std::errc() || end_of_pid != digits.data() + digits.size() || pid <= 0)
            continue;
        if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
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

std::expected<void, std::error_code> write(const fs::path& target, std::string_view contents,
                                           std::optional<mode_t> mode) {
    std::lock_guard lock(lock_for(target));
    const fs::path temp = temporary_path(target);
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(ec);
    };

    // Whatever holds the temporary name (a file a crashed writer left, or a link someone put
    // there) is removed, not written through; the new file is then made afresh, so a link put
    // there in between makes the open fail instead of being followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        return fail(last_error());
    }
    // Made with no more than `mode` from the start (the umask can only take bits away), then
    // set to exactly `mode` before anything is written to it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode.value_or(0666));
    if (fd < 0) {
        return fail(last_error());
    }
    std::expected<void, std::error_code> written;
    if (mode && ::fchmod(fd, *mode) != 0) {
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
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(last_error());
    }
    remove_orphaned_temporaries(target, temp);
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_atomic(const fs::path& target,
                                                  std::string_view contents) {
    return write(target, contents, std::nullopt);
}

std::expected<void, std::error_code> write_atomic(const fs::path& target, std::string_view contents,
                                                  mode_t mode) {
    return write(target, contents, mode);
}

}  // namespace brindlecove::support::atomic_file

#include "runtime/logging/rolling_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/private_path.hpp"
#include "support/time.hpp"

namespace brindlecove::runtime::logging {

namespace fs = std::filesystem;

namespace {

std::string day_of(std::chrono::system_clock::time_point t) {
    return support::time::format_rfc3339(t, 0).substr(0, 10);
}

// The creation time where the file system records one, else the last modification time.
std::tuple<std::int64_t, std::uint32_t> birth_time(const fs::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) !=
        0) {
        return {0, 0};
    }
    const struct statx_timestamp& ts = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    return {ts.tv_sec, ts.tv_nsec};
}

}  // namespace

RollingFile::RollingFile(fs::path dir, std::string prefix, std::string suffix,
                         std::size_t max_files)
    : dir_(std::move(dir)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)),
      max_files_(max_files) {}

std::expected<RollingFile, std::string> RollingFile::open(
    fs::path dir, std::string prefix, std::string suffix, std::size_t max_files,
    std::chrono::system_clock::time_point now) {
    RollingFile file(std::move(dir), std::move(prefix), std::move(suffix), max_files);
    if (auto opened = file.open_day(now); !opened) {
        return std::unexpected(opened.error());
    }
    return file;
}

RollingFile::RollingFile(RollingFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      prefix_(std::move(other.prefix_)),
      suffix_(std::move(other.suffix_)),
      max_files_(other.max_files_),
      day_(std::move(other.day_)),
      fd_(std::exchange(other.fd_, -1)) {}

RollingFile& RollingFile::operator=(RollingFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        dir_ = std::move(other.dir_);
        prefix_ = std::move(other.prefix_);
        suffix_ = std::move(other.suffix_);
        max_files_ = other.max_files_;
        day_ = std::move(other.day_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RollingFile::~RollingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string RollingFile::file_name(std::chrono::system_clock::time_point t) const {
    return fmt::format("{}.{}.{}", prefix_, day_of(t), suffix_);
}

std::expected<void, std::string> RollingFile::open_day(std::chrono::system_clock::time_point t) {
    std::string name = file_name(t);
    prune(name);
    fs::path path = dir_ / name;
    // Never through a symbolic link put at the day's name (it would make the log append to any
    // file the user can write), and never a FIFO or device: O_NOFOLLOW refuses the link,
    // O_NONBLOCK keeps a FIFO from waiting for a reader, and the file as opened must be a
    // regular one of ours with no other name (a hard link is another file's contents, and a
    // file of another user's is theirs to read and rewrite).
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP) {
            return std::unexpected(
                fmt::format("{}: a symbolic link, not a regular file", path.string()));
        }
        return std::unexpected(fmt::format(
            "{}: {}", path.string(), std::error_code(errno, std::system_category()).message()));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format(
            "{}: {}", path.string(), std::error_code(error, std::system_category()).message()));
    }
    if (auto refusal = support::private_path::file_refusal(info)) {
        ::close(fd);
        return std::unexpected(fmt::format("{}: {}", path.string(), *refusal));
    }
    // The log is the owner's alone, whatever the umask or an older build made it.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format(
            "{}: {}", path.string(), std::error_code(error, std::system_category()).message()));
    }
    // Writes are made whole by the loop in write(); the flag only served the open.
    (void)::fcntl(fd, F_SETFL, O_APPEND);
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    day_ = day_of(t);
    return {};
}

void RollingFile::prune(const std::string& keep) const noexcept {
    if (max_files_ == 0) {
        return;
    }
    try {
        std::string head = prefix_ + ".";
        std::string tail = "." + suffix_;
        std::vector<std::tuple<std::int64_t, std::uint32_t, std::string>> others;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_, ec)) {
            std::string name = entry.path().filename().string();
            if (name == keep || name.size() < head.size() + tail.size() ||
                !name.starts_with(head) || !name.ends_with(tail) || !entry.is_regular_file(ec)) {
                continue;
            }
            auto [sec, nsec] = birth_time(entry.path());
            others.emplace_back(sec, nsec, std::move(name));
        }
        std::sort(others.begin(), others.end());
        // Together with the file being opened, no more than max_files_ remain.
        std::size_t excess = others.size() + 1 > max_files_ ? others.size() + 1 - max_files_ : 0;
        for (std::size_t i = 0; i < excess; ++i) {
            fs::remove(dir_ / std::get<2>(others[i]), ec);
        }
    } catch (...) {
        // Pruning is best effort; logging goes on with the files left in place.
    }
}

void RollingFile::write(std::string_view line, std::chrono::system_clock::time_point now) noexcept {
    try {
        if (day_of(now) != day_) {
            // A file for the new day that cannot be opened leaves the old one in use.
            (void)open_day(now);
        }
    } catch (...) {
    }
    if (fd_ < 0) {
        return;
    }
    while (!line.empty()) {
        ssize_t n = ::write(fd_, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace brindlecove::runtime::logging

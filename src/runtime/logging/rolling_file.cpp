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

#include "support/time.hpp"

namespace brindlecove::runtime::logging {

namespace fs = std::filesystem;

namespace {

std::string day_of(std::chrono::system_clock::time_point t) {
    return support::time::format_rfc3339(t, 0).substr(0, 10);
}

std::string system_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

}  // namespace

RollingFile::RollingFile(support::owned_entry::Descriptor folder, fs::path dir, std::string prefix,
                         std::string suffix, std::size_t max_files)
    : folder_(std::move(folder)),
      dir_(std::move(dir)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)),
      max_files_(max_files) {}

std::expected<RollingFile, std::string> RollingFile::open(
    support::owned_entry::Descriptor folder, fs::path dir, std::string prefix, std::string suffix,
    std::size_t max_files, std::chrono::system_clock::time_point now) {
    RollingFile file(std::move(folder), std::move(dir), std::move(prefix), std::move(suffix),
                     max_files);
    if (auto opened = file.open_day(now); !opened) {
        return std::unexpected(opened.error().text());
    }
    return file;
}

RollingFile::RollingFile(RollingFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      dir_(std::move(other.dir_)),
      prefix_(std::move(other.prefix_)),
      suffix_(std::move(other.suffix_)),
      max_files_(other.max_files_),
      day_(std::move(other.day_)),
      tried_day_(std::move(other.tried_day_)),
      fd_(std::exchange(other.fd_, -1)),
      narrowed_(std::move(other.narrowed_)) {}

RollingFile& RollingFile::operator=(RollingFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        folder_ = std::move(other.folder_);
        dir_ = std::move(other.dir_);
        prefix_ = std::move(other.prefix_);
        suffix_ = std::move(other.suffix_);
        max_files_ = other.max_files_;
        day_ = std::move(other.day_);
        tried_day_ = std::move(other.tried_day_);
        fd_ = std::exchange(other.fd_, -1);
        narrowed_ = std::move(other.narrowed_);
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

std::expected<void, RollingFile::DayRefusal> RollingFile::open_day(
    std::chrono::system_clock::time_point t) {
    tried_day_ = day_of(t);
    std::string name = file_name(t);
    prune(name);
    // Judged as every file of ours (support::owned_entry): never through a link, never a FIFO
    // or a device, the user's own regular file with no other name that nobody else can change;
    // what it narrows is kept to be logged once the file is in use.
    support::owned_entry::ScopedNarrowings narrowings;
    auto opened = support::owned_entry::open_append_at(folder_.get(), dir_, name);
    for (auto& narrowing : narrowings.take())
        narrowed_.push_back(std::move(narrowing));
    if (!opened) {
        const support::owned_entry::Refusal& refusal = opened.error();
        const std::string reason = refusal.reason();
        std::string fix = refusal.explanation().substr(reason.size());
        if (fix.starts_with("; "))
            fix.erase(0, 2);
        return std::unexpected(DayRefusal{
            fmt::format("{}: {}", support::owned_entry::shell_quoted(refusal.entry), reason),
            std::move(fix)});
    }
    const int fd = ::dup(opened->get());
    if (fd < 0)
        return std::unexpected(
            DayRefusal{fmt::format("{}: {}", support::owned_entry::shell_quoted(dir_ / name),
                                   system_text(errno)),
                       {}});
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
        // The program's own files only: the user's regular files with no other name, judged at
        // the folder's descriptor. What another user planted at a log's name neither counts
        // nor is removed.
        std::vector<std::tuple<std::int64_t, std::uint32_t, std::string>> own;
        for (std::string& name : support::owned_entry::names_in(folder_.get())) {
            if (name == keep || name.size() < head.size() + tail.size() ||
                !name.starts_with(head) || !name.ends_with(tail)) {
                continue;
            }
            struct statx stx {};
            if (::statx(folder_.get(), name.c_str(), AT_SYMLINK_NOFOLLOW,
                        STATX_TYPE | STATX_UID | STATX_NLINK | STATX_BTIME | STATX_MTIME,
                        &stx) != 0 ||
                !S_ISREG(stx.stx_mode) || stx.stx_uid != ::geteuid() || stx.stx_nlink != 1) {
                continue;
            }
            // The creation time where the file system records one, else the last change.
            const struct statx_timestamp& ts =
                (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
            own.emplace_back(ts.tv_sec, ts.tv_nsec, std::move(name));
        }
        std::sort(own.begin(), own.end());
        // Together with the file being opened, no more than max_files_ remain.
        std::size_t excess = own.size() + 1 > max_files_ ? own.size() + 1 - max_files_ : 0;
        for (std::size_t i = 0; i < excess; ++i) {
            (void)::unlinkat(folder_.get(), std::get<2>(own[i]).c_str(), 0);
        }
    } catch (...) {
        // Pruning is best effort; logging goes on with the files left in place.
    }
}

std::optional<std::string> RollingFile::write(std::string_view line,
                                              std::chrono::system_clock::time_point now) noexcept {
    std::optional<std::string> problem;
    try {
        // Tried once a day: a file for the new day that cannot be opened leaves the old one in
        // use, and the caller is told why, once.
        if (const std::string today = day_of(now); today != day_ && today != tried_day_) {
            if (auto opened = open_day(now); !opened)
                problem = fmt::format("could not open the log file: {}; the log goes on in {}{}{}",
                                      opened.error().what,
                                      support::owned_entry::shell_quoted(
                                          dir_ / (prefix_ + "." + day_ + "." + suffix_)),
                                      opened.error().fix.empty() ? "" : "; ", opened.error().fix);
        }
    } catch (...) {
    }
    if (fd_ < 0) {
        return problem;
    }
    while (!line.empty()) {
        ssize_t n = ::write(fd_, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return problem;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    return problem;
}

}  // namespace brindlecove::runtime::logging

#include "support/owned_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "support/private_path.hpp"

namespace brindlecove::support::owned_entry {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

std::error_code system_error(int code) {
    return {code, std::system_category()};
}

Refusal failed(const fs::path& entry, int code) {
    return Refusal{entry, std::strerror(code), system_error(code), false};
}

Refusal not_ours(const fs::path& entry, std::string reason, bool remove_it) {
    return Refusal{entry, std::move(reason),
                   std::make_error_code(std::errc::operation_not_permitted), remove_it};
}

// Why a folder above ours cannot be trusted: someone else could rename our folder away.
std::optional<std::string> above_refusal(const struct stat& info, const fs::path& at) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return fmt::format("the folder {} above it belongs to another user", at.string());
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return fmt::format("other users can write to the folder {} above it", at.string());
    return std::nullopt;
}

// Why a file of ours to read cannot be used. A second name the user made for a file of their own
// is theirs to make; another user cannot give one to a file they cannot read.
std::optional<std::string> file_refusal(const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != ::geteuid())
        return "it belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "other users can write to it";
    return std::nullopt;
}

// The path as given, absolute and without "." or ".." steps, and never ending in a separator.
fs::path normal(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::absolute(path, ec);
    if (ec)
        out = path;
    out = out.lexically_normal();
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

struct Walk {
    // The folders of the last step are ours: this user's, writable by no one else, no link.
    bool own_last = false;
    // A missing folder is made (0755; the caller makes and judges its own folder itself).
    bool create = false;
};

// Opens the folder `dir` (absolute, normal) from the root, one step below the other, judging
// every folder on the way; `entry` is what the caller was asked for, named in the refusal.
std::expected<Descriptor, Refusal> walk(const fs::path& dir, const fs::path& entry, Walk how) {
    std::deque<std::string> steps;
    for (const fs::path& part : dir.relative_path())
        steps.push_back(part.string());

    auto open_root = [&]() -> std::expected<Descriptor, Refusal> {
        Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.get() < 0)
            return std::unexpected(failed(entry, errno));
        struct stat info {};
        if (::fstat(root.get(), &info) != 0)
            return std::unexpected(failed(entry, errno));
        if (auto refusal = above_refusal(info, "/"))
            return std::unexpected(not_ours(entry, *refusal, false));
        return root;
    };
    auto current = open_root();
    if (!current)
        return current;
    fs::path at = "/";
    int links = 0;
    while (!steps.empty()) {
        const std::string step = std::move(steps.front());
        steps.pop_front();
        if (step.empty() || step == ".")
            continue;
        const bool last = steps.empty();
        Descriptor next(::openat(current->get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 && errno == ENOENT && how.create && step != "..") {
            if (::mkdirat(current->get(), step.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected(failed(entry, errno));
            next =
                Descriptor(::openat(current->get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (next.get() < 0)
            return std::unexpected(failed(entry, errno));
        struct stat info {};
        if (::fstat(next.get(), &info) != 0)
            return std::unexpected(failed(entry, errno));
        const fs::path here = step == ".." ? at.parent_path() : at / step;

        if (S_ISLNK(info.st_mode)) {
            if (last && how.own_last)
                return std::unexpected(not_ours(here, "a symbolic link, not a folder", true));
            if (++links > kMaxLinks)
                return std::unexpected(failed(entry, ELOOP));
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(next.get(), "", target.data(), target.size());
            if (length < 0)
                return std::unexpected(failed(entry, errno));
            target.resize(static_cast<std::size_t>(length));
            const fs::path link(target);
            std::deque<std::string> leads;
            for (const fs::path& part : link.relative_path())
                leads.push_back(part.string());
            steps.insert(steps.begin(), leads.begin(), leads.end());
            if (link.is_absolute()) {
                current = open_root();
                if (!current)
                    return current;
                at = "/";
            }
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return std::unexpected(last && how.own_last
                                       ? Refusal{here, "not a folder", system_error(ENOTDIR), true}
                                       : failed(entry, ENOTDIR));
        if (last && how.own_last) {
            if (auto refusal = private_path::folder_refusal(info))
                return std::unexpected(not_ours(here, *refusal, true));
        } else if (auto refusal = above_refusal(info, here)) {
            return std::unexpected(not_ours(entry, *refusal, false));
        }
        current = std::move(next);
        at = here;
    }
    return current;
}

// The reason an entry that could not be opened without following it is refused: a link, or not
// the kind asked for; none when the open failed for another reason.
std::optional<std::string> kind_refusal(int folder, const std::string& name, int error,
                                        bool want_folder) {
    if (error != ELOOP && error != ENOTDIR)
        return std::nullopt;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (S_ISLNK(info.st_mode))
        return want_folder ? "a symbolic link, not a folder"
                           : "a symbolic link, not a regular file";
    return want_folder ? "not a folder" : "not a regular file";
}

std::expected<Descriptor, Refusal> open_own_folder(const fs::path& dir, bool create) {
    if (!dir.has_parent_path() || dir == dir.root_path())
        return std::unexpected(not_ours(dir, "not a folder of its own", false));
    auto parent = walk(dir.parent_path(), dir, Walk{false, create});
    if (!parent)
        return std::unexpected(std::move(parent.error()));
    const std::string name = dir.filename().string();
    if (create && ::mkdirat(parent->get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(failed(dir, errno));
    Descriptor folder(
        ::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        if (auto refusal = kind_refusal(parent->get(), name, error, true))
            return std::unexpected(not_ours(dir, *refusal, true));
        return std::unexpected(failed(dir, error));
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return std::unexpected(failed(dir, errno));
    if (auto refusal = private_path::folder_refusal(info))
        return std::unexpected(not_ours(dir, *refusal, true));
    // A folder of ours that others may read (made with the umask's mode) is narrowed.
    if (create && (info.st_mode & 0077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return std::unexpected(failed(dir, errno));
    return folder;
}

}  // namespace

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool Refusal::missing() const {
    return error == std::errc::no_such_file_or_directory;
}

std::string Refusal::message() const {
    return fmt::format("could not use {}: {}{}", entry.string(), reason,
                       remove_it ? "; remove it" : "");
}

std::expected<Descriptor, Refusal> open_folder(const fs::path& dir) {
    return open_own_folder(normal(dir), false);
}

std::expected<Descriptor, Refusal> make_folder(const fs::path& dir) {
    return open_own_folder(normal(dir), true);
}

std::expected<Descriptor, Refusal> open_file(const fs::path& path) {
    const fs::path file = normal(path);
    if (!file.has_parent_path() || file == file.root_path())
        return std::unexpected(not_ours(file, "not a regular file", false));
    auto folder = walk(file.parent_path(), file, Walk{true, false});
    if (!folder)
        return std::unexpected(std::move(folder.error()));
    const std::string name = file.filename().string();
    // O_NONBLOCK: a FIFO put at the name would otherwise wait for a writer.
    Descriptor opened(::openat(folder->get(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.get() < 0) {
        const int error = errno;
        if (auto refusal = kind_refusal(folder->get(), name, error, false))
            return std::unexpected(not_ours(file, *refusal, true));
        return std::unexpected(failed(file, error));
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0)
        return std::unexpected(failed(file, errno));
    if (S_ISDIR(info.st_mode))
        return std::unexpected(failed(file, EISDIR));
    if (auto refusal = file_refusal(info))
        return std::unexpected(not_ours(file, *refusal, true));
    return opened;
}

std::expected<std::string, Refusal> read_file(const fs::path& path) {
    auto opened = open_file(path);
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    std::string content;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(opened->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(failed(normal(path), errno));
        }
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace brindlecove::support::owned_entry

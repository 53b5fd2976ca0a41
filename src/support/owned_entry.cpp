#include "support/owned_entry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace brindlecove::support::owned_entry {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// How deep scan goes below its folder.
constexpr int kMaxScanDepth = 16;

std::error_code system_error(int code) {
    return {code, std::system_category()};
}

Refusal failed(const fs::path& entry, int code) {
    return Refusal{entry, std::strerror(code), system_error(code), false, {}};
}

Refusal refused(const fs::path& entry, std::string reason, bool remove_it, std::string fix) {
    return Refusal{entry, std::move(reason),
                   std::make_error_code(std::errc::operation_not_permitted), remove_it,
                   std::move(fix)};
}

// --- who the user is, and who else is in a group -------------------------------------------

std::mutex& lookup_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<bool(gid_t, uid_t)>& lookup_override() {
    static std::function<bool(gid_t, uid_t)> lookup;
    return lookup;
}

std::mutex& observer_mutex() {
    static std::mutex mutex;
    return mutex;
}

NarrowedObserver& narrowed_observer() {
    static NarrowedObserver observer;
    return observer;
}

std::optional<uid_t> uid_of_name(const char* name) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    while (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return std::nullopt;
    return found->pw_uid;
}

bool system_group_has_other_member(gid_t group, uid_t user) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return true;  // nothing says who is in it
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        const auto uid = uid_of_name(*member);
        if (!uid || *uid != user)
            return true;
    }
    // Whose primary group it is. getpwent walks one process-wide cursor: one walker at a time.
    static std::mutex walk;
    const std::lock_guard lock(walk);
    bool others = false;
    ::setpwent();
    struct passwd account {};
    struct passwd* next = nullptr;
    std::vector<char> line(64 * 1024);
    while (::getpwent_r(&account, line.data(), line.size(), &next) == 0 && next != nullptr) {
        if (next->pw_gid == group && next->pw_uid != user) {
            others = true;
            break;
        }
    }
    ::endpwent();
    return others;
}

uid_t me() {
    return ::geteuid();
}

std::string user_name() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(me(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(me());
}

// A path as a shell reads it back: single-quoted unless made of plain characters only.
std::string shell_quoted(const fs::path& path) {
    const std::string text = path.string();
    bool plain = !text.empty();
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' ||
                        c == '+' || c == ',';
        plain = plain && ok;
    }
    if (plain)
        return text;
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string chmod_fix(const fs::path& at, uid_t owner) {
    return fmt::format("{}chmod go-w {}", owner == me() ? "" : "sudo ", shell_quoted(at));
}

std::string chown_fix(const fs::path& at) {
    return fmt::format("sudo chown -R {}: {}", user_name(), shell_quoted(at));
}

void tell_narrowed(const fs::path& entry, mode_t before, mode_t after) {
    NarrowedObserver observer;
    {
        const std::lock_guard lock(observer_mutex());
        observer = narrowed_observer();
    }
    if (observer)
        observer(entry, before, after);
}

// --- the rule -------------------------------------------------------------------------------

enum class Kind { folder, file };

// Where an entry lies: above the program's folders (a way to them) or in them (one of ours).
enum class Place { above, own };

bool owner_trusted(uid_t owner, Place place, Owners owners) {
    return owner == me() ||
           (owner == 0 && (place == Place::above || owners == Owners::user_or_root));
}

// Why the entry that `info` describes, at `at`, cannot be used; `entry` is what was asked for.
// Sets `narrow` when it can be used once narrowed to its owner.
std::optional<Refusal> judge(const struct stat& info, const fs::path& at, const fs::path& entry,
                             Place place, Owners owners, Kind kind, bool& narrow) {
    narrow = false;
    const bool wanted_kind = kind == Kind::folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (place == Place::above) {
        if (!owner_trusted(info.st_uid, place, owners))
            return refused(
                entry, fmt::format("the folder {} above it belongs to another user", at.string()),
                false, {});
        if (others_can_write(info) && (info.st_mode & S_ISVTX) == 0)
            return refused(
                entry, fmt::format("other users can write to the folder {} above it", at.string()),
                false, chmod_fix(at, info.st_uid));
        return std::nullopt;
    }
    const bool mine = info.st_uid == me();
    if (!wanted_kind) {
        std::string reason = kind == Kind::folder ? "not a folder" : "not a regular file";
        if (!mine && info.st_uid != 0)
            return refused(at, std::move(reason), true, "remove it, which another user made");
        return refused(at, std::move(reason), false,
                       fmt::format("move it out of the way: mv {} {}", shell_quoted(at),
                                   shell_quoted(at.string() + ".old")));
    }
    if (!owner_trusted(info.st_uid, place, owners)) {
        if (info.st_uid == 0)
            return refused(at, "it belongs to root", false, chown_fix(at));
        return refused(
            at, "it belongs to another user", true,
            fmt::format("remove it{}, which that user made; if it is a copy of yours, {}",
                        kind == Kind::folder ? " and what it holds" : "", chown_fix(at)));
    }
    if ((info.st_mode & S_IWOTH) != 0 ||
        ((info.st_mode & S_IWGRP) != 0 && group_has_other_member(info.st_gid, me())))
        return refused(at, "other users can write to it", false, chmod_fix(at, info.st_uid));
    // What the program keeps is narrowed; a settings file or folder, which the person may keep
    // anywhere and share with other programs, is used as it is.
    narrow = mine && owners == Owners::user && (info.st_mode & S_IWGRP) != 0;
    return std::nullopt;
}

// Narrows the entry open at `fd` (any descriptor of it, O_PATH too) to its owner alone.
std::expected<void, Refusal> narrow_entry(int fd, const struct stat& info, const fs::path& at) {
    const mode_t before = info.st_mode & 07777;
    const mode_t after = before & ~mode_t{077};
    int target = fd;
    Descriptor reopened(-1);
    if (S_ISDIR(info.st_mode)) {
        // An O_PATH descriptor cannot change modes: the folder is opened from it.
        reopened = Descriptor(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (reopened.get() < 0)
            return std::unexpected(failed(at, errno));
        target = reopened.get();
    }
    if (::fchmod(target, after) != 0)
        return std::unexpected(failed(at, errno));
    tell_narrowed(at, before, after);
    return {};
}

// An absolute path, its steps as written: `..` is left for the kernel.
fs::path absolute_of(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::absolute(path, ec);
    if (ec)
        out = path;
    while (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

struct Walk {
    // The last step is one of ours (else a folder above ours).
    bool own_last = false;
    // A missing folder is made 0700.
    bool create = false;
    // A missing step ends the walk with what is left (for resolving), instead of refusing.
    bool tolerate_missing = false;
    Owners owners = Owners::user;
};

struct Reached {
    Descriptor folder;
    // The real path of `folder`.
    fs::path at;
    // What could not be reached (tolerate_missing only), as written.
    fs::path rest;
};

std::expected<Descriptor, Refusal> open_root(const fs::path& entry, Owners owners) {
    Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return std::unexpected(failed(entry, errno));
    struct stat info {};
    if (::fstat(root.get(), &info) != 0)
        return std::unexpected(failed(entry, errno));
    bool narrow = false;
    if (auto refusal = judge(info, "/", entry, Place::above, owners, Kind::folder, narrow))
        return std::unexpected(std::move(*refusal));
    return root;
}

// The target of the link open (O_PATH | O_NOFOLLOW) at `fd`, once the link itself passes: its
// owner is the user (or root, where root is trusted); the folder it lies in passed already.
std::expected<fs::path, Refusal> link_target(int fd, const struct stat& info, const fs::path& here,
                                             Place place, Owners owners) {
    if (!owner_trusted(info.st_uid, place, owners))
        return std::unexpected(refused(here, "a symbolic link another user made", true,
                                       "remove the link (what it leads to stays)"));
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(fd, "", target.data(), target.size());
    if (length < 0)
        return std::unexpected(failed(here, errno));
    target.resize(static_cast<std::size_t>(length));
    return fs::path(target);
}

// Opens the folder `dir` (absolute) from the root, one step below the other, judging every entry
// on the way; `entry` is what the caller was asked for, named in refusals of folders above it.
std::expected<Reached, Refusal> walk(const fs::path& dir, const fs::path& entry, Walk how) {
    // "." and empty steps are left out, so that the last step is the last folder.
    const auto add_steps = [](std::deque<std::string>& to, auto where, const fs::path& path) {
        std::deque<std::string> parts;
        for (const fs::path& part : path.relative_path())
            if (part != "." && !part.empty())
                parts.push_back(part.string());
        to.insert(where(to), parts.begin(), parts.end());
    };
    std::deque<std::string> steps;
    add_steps(
        steps, [](auto& d) { return d.end(); }, dir);
    auto current = open_root(entry, how.owners);
    if (!current)
        return std::unexpected(std::move(current.error()));
    fs::path at = "/";
    int links = 0;
    while (!steps.empty()) {
        const std::string step = std::move(steps.front());
        steps.pop_front();
        const bool last = steps.empty();
        const Place place = last && how.own_last ? Place::own : Place::above;
        Descriptor next(::openat(current->get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        bool made = false;
        if (next.get() < 0 && errno == ENOENT && how.create && step != "..") {
            if (::mkdirat(current->get(), step.c_str(), 0700) == 0)
                made = true;
            else if (errno != EEXIST)
                return std::unexpected(failed(entry, errno));
            next =
                Descriptor(::openat(current->get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (next.get() < 0) {
            const int error = errno;
            if (error == ENOENT && how.tolerate_missing) {
                fs::path rest = step;
                for (const std::string& left : steps)
                    rest /= left;
                return Reached{std::move(*current), at, rest};
            }
            return std::unexpected(failed(entry, error));
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0)
            return std::unexpected(failed(entry, errno));
        const fs::path here = step == ".." ? at.parent_path() : at / step;

        if (S_ISLNK(info.st_mode)) {
            if (++links > kMaxLinks)
                return std::unexpected(failed(entry, ELOOP));
            auto link = link_target(next.get(), info, here, place, how.owners);
            if (!link)
                return std::unexpected(std::move(link.error()));
            add_steps(
                steps, [](auto& d) { return d.begin(); }, *link);
            if (link->is_absolute()) {
                current = open_root(entry, how.owners);
                if (!current)
                    return std::unexpected(std::move(current.error()));
                at = "/";
            }
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (place == Place::own) {
                bool narrow = false;
                return std::unexpected(
                    *judge(info, here, entry, place, how.owners, Kind::folder, narrow));
            }
            return std::unexpected(failed(entry, ENOTDIR));
        }
        if (made && (info.st_mode & 07777) != 0700) {
            Descriptor opened(::openat(next.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (opened.get() < 0 || ::fchmod(opened.get(), 0700) != 0)
                return std::unexpected(failed(entry, errno));
            info.st_mode = (info.st_mode & ~mode_t{07777}) | 0700;
        }
        bool narrow = false;
        if (auto refusal = judge(info, here, entry, place, how.owners, Kind::folder, narrow))
            return std::unexpected(std::move(*refusal));
        if (narrow) {
            if (auto narrowed = narrow_entry(next.get(), info, here); !narrowed)
                return std::unexpected(std::move(narrowed.error()));
        }
        current = std::move(next);
        at = here;
    }
    return Reached{std::move(*current), at, {}};
}

std::expected<Descriptor, Refusal> open_own_folder(const fs::path& dir, bool create,
                                                   Owners owners) {
    if (!dir.has_parent_path() || dir == dir.root_path())
        return std::unexpected(refused(dir, "not a folder of its own", false, {}));
    auto reached = walk(dir, dir, Walk{true, create, false, owners});
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    Descriptor folder(::openat(reached->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return std::unexpected(failed(dir, errno));
    if (create) {
        // A folder of ours that others may read (made with the umask's mode) is narrowed.
        struct stat info {};
        if (::fstat(folder.get(), &info) != 0)
            return std::unexpected(failed(dir, errno));
        if ((info.st_mode & 0077) != 0 && info.st_uid == me()) {
            if (::fchmod(folder.get(), info.st_mode & 0700) != 0)
                return std::unexpected(failed(dir, errno));
        }
    }
    return folder;
}

// Whether `at` (a real path) lies in /proc, whose links the kernel follows by more than their text.
bool in_proc(const fs::path& at) {
    auto step = at.begin();
    return step != at.end() && *step == "/" && ++step != at.end() && *step == "proc";
}

std::expected<Descriptor, Refusal> open_file_at(const fs::path& file, Owners owners, int links) {
    if (!file.has_parent_path() || file == file.root_path() || !file.has_filename())
        return std::unexpected(refused(file, "not a regular file", false, {}));
    // A settings file may lie in any folder nobody else can change (a sticky one too: nobody
    // else can replace the file there); a file of the program's lies in one of ours.
    const bool own_folder = owners == Owners::user;
    auto reached = walk(file.parent_path(), file, Walk{own_folder, false, false, owners});
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    const int folder = reached->folder.get();
    const std::string name = file.filename().string();
    const fs::path here = reached->at / name;
    // O_NONBLOCK: a FIFO put at the name would otherwise wait for a writer.
    constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Descriptor opened(::openat(folder, name.c_str(), kRead | O_NOFOLLOW));
    if (opened.get() < 0) {
        const int error = errno;
        struct stat info {};
        if ((error != ELOOP && error != ENOTDIR) ||
            ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(failed(file, error));
        bool narrow = false;
        if (!S_ISLNK(info.st_mode))
            return std::unexpected(
                *judge(info, here, file, Place::own, owners, Kind::file, narrow));
        if (links >= kMaxLinks)
            return std::unexpected(failed(file, ELOOP));
        Descriptor link(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (link.get() < 0)
            return std::unexpected(failed(file, errno));
        auto target = link_target(link.get(), info, here, Place::own, owners);
        if (!target)
            return std::unexpected(std::move(target.error()));
        if (!in_proc(reached->at))
            return open_file_at(reached->at / *target, owners, links + 1);
        // A descriptor of this process (/proc/self/fd/N) leads to its open file, which may have
        // no path at all (a memory file): the kernel follows it, and what it opens is judged
        // below like any file.
        opened = Descriptor(::openat(folder, name.c_str(), kRead));
        if (opened.get() < 0)
            return std::unexpected(failed(file, errno));
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0)
        return std::unexpected(failed(file, errno));
    if (S_ISDIR(info.st_mode))
        return std::unexpected(failed(file, EISDIR));
    bool narrow = false;
    if (auto refusal = judge(info, here, file, Place::own, owners, Kind::file, narrow))
        return std::unexpected(std::move(*refusal));
    if (narrow) {
        if (auto narrowed = narrow_entry(opened.get(), info, here); !narrowed)
            return std::unexpected(std::move(narrowed.error()));
    }
    return opened;
}

// Judges every entry in the open folder `dir` (at `at`), depth first.
struct ScanOf {
    Owners owners;
    std::span<const std::string_view> not_below;
};

void scan_folder(int dir, const fs::path& at, int depth, const ScanOf& how, std::size_t& left,
                 std::vector<Refusal>& out) {
    for (const std::string& name : names_in(dir)) {
        if (left == 0)
            return;
        --left;
        const fs::path here = at / name;
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        bool narrow = false;
        if (S_ISLNK(info.st_mode)) {
            if (!owner_trusted(info.st_uid, Place::own, how.owners))
                out.push_back(refused(here, "a symbolic link another user made", true,
                                      "remove the link (what it leads to stays)"));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            Descriptor sub(
                ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0 || ::fstat(sub.get(), &info) != 0)
                continue;
            if (auto refusal =
                    judge(info, here, here, Place::own, how.owners, Kind::folder, narrow)) {
                out.push_back(std::move(*refusal));
                continue;
            }
            if (narrow)
                (void)narrow_entry(sub.get(), info, here);
            const bool look_in =
                std::find(how.not_below.begin(), how.not_below.end(), name) == how.not_below.end();
            if (depth < kMaxScanDepth && look_in)
                scan_folder(sub.get(), here, depth + 1, how, left, out);
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;  // sockets and FIFOs of running programs are not opened here
        Descriptor file(
            ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() >= 0 && ::fstat(file.get(), &info) != 0)
            continue;
        if (auto refusal = judge(info, here, here, Place::own, how.owners, Kind::file, narrow)) {
            out.push_back(std::move(*refusal));
            continue;
        }
        if (narrow && file.get() >= 0)
            (void)narrow_entry(file.get(), info, here);
    }
}

}  // namespace

bool group_has_other_member(gid_t group, uid_t user) {
    std::function<bool(gid_t, uid_t)> lookup;
    {
        const std::lock_guard lock(lookup_mutex());
        lookup = lookup_override();
    }
    if (lookup)
        return lookup(group, user);
    // The database does not change under a running program often enough to ask it every time.
    static std::mutex cache_mutex;
    static std::map<std::pair<gid_t, uid_t>, bool> cache;
    {
        const std::lock_guard lock(cache_mutex);
        if (auto found = cache.find({group, user}); found != cache.end())
            return found->second;
    }
    const bool others = system_group_has_other_member(group, user);
    const std::lock_guard lock(cache_mutex);
    cache[{group, user}] = others;
    return others;
}

ScopedGroupLookup::ScopedGroupLookup(std::function<bool(gid_t, uid_t)> lookup) {
    const std::lock_guard lock(lookup_mutex());
    earlier_ = std::exchange(lookup_override(), std::move(lookup));
}

ScopedGroupLookup::~ScopedGroupLookup() {
    const std::lock_guard lock(lookup_mutex());
    lookup_override() = std::move(earlier_);
}

bool others_can_write(const struct stat& info) {
    if ((info.st_mode & S_IWOTH) != 0)
        return true;
    return (info.st_mode & S_IWGRP) != 0 && group_has_other_member(info.st_gid, me());
}

std::string ownership_fix(const fs::path& path) {
    return chown_fix(path);
}

void set_narrowed_observer(NarrowedObserver observer) {
    const std::lock_guard lock(observer_mutex());
    narrowed_observer() = std::move(observer);
}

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
    if (fix.empty())
        return fmt::format("could not use {}: {}", entry.string(), reason);
    return fmt::format("could not use {}: {}; {}", entry.string(), reason, fix);
}

std::expected<Descriptor, Refusal> open_folder(const fs::path& dir, Owners owners) {
    return open_own_folder(absolute_of(dir), false, owners);
}

std::expected<Descriptor, Refusal> make_folder(const fs::path& dir, Owners owners) {
    return open_own_folder(absolute_of(dir), true, owners);
}

std::expected<fs::path, Refusal> resolve_folder(const fs::path& dir, Owners owners) {
    const fs::path absolute = absolute_of(dir);
    auto reached = walk(absolute, absolute, Walk{true, false, true, owners});
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    if (reached->rest.empty())
        return reached->at;
    return (reached->at / reached->rest).lexically_normal();
}

std::expected<Descriptor, Refusal> open_file(const fs::path& path, Owners owners) {
    return open_file_at(absolute_of(path), owners, 0);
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
            return std::unexpected(failed(absolute_of(path), errno));
        }
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::expected<Descriptor, Refusal> open_lock_file(const fs::path& path) {
    const fs::path file = absolute_of(path);
    if (!file.has_parent_path() || !file.has_filename())
        return std::unexpected(refused(file, "not a regular file", false, {}));
    auto reached = walk(file.parent_path(), file, Walk{true, false, false, Owners::user});
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    const int folder = reached->folder.get();
    const std::string name = file.filename().string();
    const fs::path here = reached->at / name;
    constexpr std::string_view kHoldsNothing = "remove it (a lock file holds nothing)";
    Descriptor opened(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (opened.get() >= 0) {
        if (::fchmod(opened.get(), 0600) != 0)
            return std::unexpected(failed(here, errno));
        return opened;
    }
    if (errno != EEXIST)
        return std::unexpected(failed(here, errno));
    // A lock is taken on any open descriptor: reading is enough, and opens what another user
    // left readable, so that it is named rather than failing on permissions.
    opened = Descriptor(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (opened.get() < 0) {
        const int error = errno;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(failed(here, error));
        if (S_ISLNK(info.st_mode))
            return std::unexpected(refused(here, "a symbolic link, not a lock file",
                                           info.st_uid != me(), std::string(kHoldsNothing)));
        if (info.st_uid != me())
            return std::unexpected(
                refused(here, "it belongs to another user", true, std::string(kHoldsNothing)));
        return std::unexpected(failed(here, error));
    }
    if (::fstat(opened.get(), &info) != 0)
        return std::unexpected(failed(here, errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(
            refused(here, "not a regular file", info.st_uid != me(), std::string(kHoldsNothing)));
    if (info.st_uid != me())
        return std::unexpected(
            refused(here, "it belongs to another user", true, std::string(kHoldsNothing)));
    bool narrow = false;
    if (auto refusal = judge(info, here, here, Place::own, Owners::user, Kind::file, narrow))
        return std::unexpected(std::move(*refusal));
    if (narrow) {
        if (auto narrowed = narrow_entry(opened.get(), info, here); !narrowed)
            return std::unexpected(std::move(narrowed.error()));
    }
    return opened;
}

std::vector<Refusal> scan(const fs::path& dir, Owners owners,
                          std::span<const std::string_view> not_below, std::size_t limit) {
    std::vector<Refusal> out;
    auto opened = open_folder(dir, owners);
    if (!opened) {
        if (!opened.error().missing())
            out.push_back(std::move(opened.error()));
        return out;
    }
    auto real = resolve_folder(dir, owners);
    scan_folder(opened->get(), real ? *real : absolute_of(dir), 0, ScanOf{owners, not_below}, limit,
                out);
    return out;
}

std::string quoted_for_shell(const fs::path& path) {
    return shell_quoted(path);
}

std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* item = ::readdir(stream)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

}  // namespace brindlecove::support::owned_entry

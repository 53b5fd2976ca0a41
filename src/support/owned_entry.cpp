#include "support/owned_entry.hpp"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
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

// Keeps a narrowing in this thread's innermost ScopedNarrowings.
void keep_narrowing(Narrowing narrowing);

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

std::error_code system_error(int code) {
    return {code, std::system_category()};
}

Refusal failed(const fs::path& entry, int code) {
    return failure(entry, system_error(code));
}

Refusal refused(const fs::path& entry, Found found, Fix fix = {}) {
    Refusal out;
    out.entry = entry;
    out.at = entry;
    out.found = found;
    out.error = std::make_error_code(std::errc::operation_not_permitted);
    out.fix = std::move(fix);
    return out;
}

// A refusal of `entry` for the folder `at` above it.
Refusal refused_above(const fs::path& entry, const fs::path& at, Found found, Fix fix = {}) {
    Refusal out = refused(entry, found, std::move(fix));
    out.at = at;
    out.above = true;
    return out;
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

// Whether `uid` has an account on this machine.
bool has_account(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found != nullptr;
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

// What tells that a file of the account database changed: it is replaced (a new inode) or
// written (its time and size).
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed {};

    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::vector<FileStamp> database_stamps() {
    std::vector<FileStamp> out;
    for (const char* file : {"/etc/group", "/etc/passwd"}) {
        struct stat info {};
        FileStamp stamp;
        if (::stat(file, &info) == 0)
            stamp = FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
        out.push_back(stamp);
    }
    return out;
}

Fix chmod_fix(const fs::path& at, uid_t owner) {
    return Fix{Command::chmod_go_w, at, {}, owner != me()};
}

Fix chown_fix(const fs::path& at) {
    return Fix{Command::chown_to_user, at, {}, true};
}

// What puts right an entry that is not the person's, in a folder of theirs: it goes, or, for a
// folder (whose content the person may not be able to remove), it is moved aside.
Fix remove_fix(const fs::path& at, const struct stat& info) {
    return Fix{S_ISDIR(info.st_mode) ? Command::move_aside : Command::remove, at, {}, false};
}

// The innermost ScopedNarrowings of this thread, if any.
thread_local ScopedNarrowings* narrowings_here = nullptr;

void tell_narrowed(const fs::path& entry, mode_t before, mode_t after) {
    if (narrowings_here != nullptr) {
        keep_narrowing(Narrowing{entry, before, after});
        return;
    }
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

// What an owner other than the user is.
Found owner_kind(uid_t owner) {
    if (owner == 0)
        return Found::root;
    return has_account(owner) ? Found::another_user : Found::unknown_owner;
}

// The name of an ACL entry's user or group, as setfacl takes it: the name, else the number.
std::string acl_user(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

std::string acl_group(gid_t gid) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);
}

// The entries of an ACL that let somebody other than the user write: a named user who is not
// the user, a named group with another member, each only while the mask lets it write.
struct AclWriters {
    // The first of them, as setfacl names it ("u:name", "g:name").
    std::string first;
    int count = 0;
};

struct AclFree {
    void operator()(void* object) const { ::acl_free(object); }
};

std::expected<AclWriters, int> acl_writers(int fd) {
    acl_t acl = ::acl_get_fd(fd);
    if (acl == nullptr && errno == EBADF) {
        // An O_PATH descriptor: the kernel's link to it reaches the entry itself.
        const std::string self = fmt::format("/proc/self/fd/{}", fd);
        acl = ::acl_get_file(self.c_str(), ACL_TYPE_ACCESS);
    }
    if (acl == nullptr) {
        if (errno == ENOTSUP || errno == ENOSYS)
            return AclWriters{};  // a file system without ACLs
        // Who may write to an entry that is there cannot be told: never "no such entry".
        return std::unexpected(errno == ENOENT ? EIO : errno);
    }
    const std::unique_ptr<void, AclFree> owned(acl);
    bool mask_writes = true;
    std::vector<std::string> writers;
    acl_entry_t entry = nullptr;
    for (int at = ACL_FIRST_ENTRY; ::acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
            return std::unexpected(errno);
        const bool writes = ::acl_get_perm(permissions, ACL_WRITE) == 1;
        if (tag == ACL_MASK) {
            mask_writes = writes;
            continue;
        }
        if ((tag != ACL_USER && tag != ACL_GROUP) || !writes)
            continue;
        const std::unique_ptr<void, AclFree> qualifier(::acl_get_qualifier(entry));
        if (!qualifier)
            return std::unexpected(errno);
        if (tag == ACL_USER) {
            const uid_t uid = *static_cast<const uid_t*>(qualifier.get());
            if (uid != me())
                writers.push_back("u:" + acl_user(uid));
        } else {
            const gid_t gid = *static_cast<const gid_t*>(qualifier.get());
            if (group_has_other_member(gid, me()))
                writers.push_back("g:" + acl_group(gid));
        }
    }
    if (!mask_writes || writers.empty())
        return AclWriters{};
    return AclWriters{writers.front(), static_cast<int>(writers.size())};
}

// Whether an ACL could let anybody but the owner write to what `info` describes: only while its
// group bits let write, since with an ACL they are its mask, which bounds every named entry.
// Where they do not, the ACL is not read at all.
bool acl_may_write(const struct stat& info) {
    return (info.st_mode & S_IWGRP) != 0;
}

Fix acl_fix(const fs::path& at, uid_t owner, const AclWriters& writers) {
    return Fix{Command::remove_acl, at, writers.count == 1 ? writers.first : std::string(),
               owner != me()};
}

// Why the entry that `info` describes, open at `fd` (O_PATH will do), at `at`, cannot be used;
// `entry` is what was asked for. Sets `narrow` when it can be used once narrowed to its owner.
std::optional<Refusal> judge(int fd, const struct stat& info, const fs::path& at,
                             const fs::path& entry, Place place, Owners owners, Kind kind,
                             bool& narrow) {
    narrow = false;
    const bool wanted_kind = kind == Kind::folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (place == Place::above) {
        if (!owner_trusted(info.st_uid, place, owners))
            return refused_above(entry, at, owner_kind(info.st_uid));
        if ((info.st_mode & S_ISVTX) != 0)
            return std::nullopt;  // nobody else can rename ours away
        const auto acl =
            acl_may_write(info) ? acl_writers(fd) : std::expected<AclWriters, int>(AclWriters{});
        if (!acl)
            return failed(entry, acl.error());
        if (acl->count > 0)
            return refused_above(entry, at, Found::acl, acl_fix(at, info.st_uid, *acl));
        if (others_can_write(info))
            return refused_above(entry, at, Found::others_can_write, chmod_fix(at, info.st_uid));
        return std::nullopt;
    }
    const bool mine = info.st_uid == me();
    if (!wanted_kind) {
        const Found found = kind == Kind::folder ? Found::not_folder : Found::not_regular_file;
        if (!mine && info.st_uid != 0)
            return refused(at, found, remove_fix(at, info));
        return refused(at, found, Fix{Command::move_aside, at});
    }
    // A file with other names shares its mode, owner and content with them: whatever is at
    // fault, the one fix that leaves them as they are is removing this name.
    const bool linked = kind == Kind::file && info.st_nlink > 1;
    const auto refuse = [&](Found found, Fix fix) {
        if (linked)
            return refused(at, Found::hard_link, Fix{Command::remove, at});
        return refused(at, found, std::move(fix));
    };
    if (!owner_trusted(info.st_uid, place, owners)) {
        const Found found = owner_kind(info.st_uid);
        return refuse(found, found == Found::another_user ? remove_fix(at, info) : chown_fix(at));
    }
    const auto acl =
        acl_may_write(info) ? acl_writers(fd) : std::expected<AclWriters, int>(AclWriters{});
    if (!acl)
        return failed(entry, acl.error());
    if (acl->count > 0)
        return refuse(Found::acl, acl_fix(at, info.st_uid, *acl));
    if (others_can_write(info))
        return refuse(Found::others_can_write, chmod_fix(at, info.st_uid));
    // What the program keeps is narrowed; a settings file or folder, which the person may keep
    // anywhere and share with other programs, is used as it is, and so is a file with other
    // names, whose mode they share.
    narrow = mine && owners == Owners::user && (info.st_mode & S_IWGRP) != 0 && !linked;
    return std::nullopt;
}

// Why an entry that exists, at `at`, cannot be opened or looked into: what its owner and mode
// say, judged as above, else its mode keeping the user out.
Refusal unopenable(int fd, const struct stat& info, const fs::path& at, const fs::path& entry,
                   Place place, Owners owners, Kind kind) {
    bool narrow = false;
    if (auto refusal = judge(fd, info, at, entry, place, owners, kind, narrow))
        return std::move(*refusal);
    if (info.st_uid != me()) {
        // Root's, where root's is trusted (a folder above ours, a settings file).
        Refusal out = place == Place::above ? refused_above(entry, at, owner_kind(info.st_uid))
                                            : refused(at, owner_kind(info.st_uid));
        if (info.st_uid == 0 || out.found == Found::unknown_owner)
            out.fix = chown_fix(at);
        return out;
    }
    const bool linked = kind == Kind::file && info.st_nlink > 1;
    Refusal out = linked ? refused(at, Found::hard_link, Fix{Command::remove, at})
                         : refused(at, Found::cannot_open, Fix{Command::chmod_user_access, at});
    if (place == Place::above) {
        out.entry = entry;
        out.above = true;
    }
    return out;
}

bool is_permission_error(int error) {
    return error == EACCES || error == EPERM;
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
    if (::fchmod(target, after) != 0) {
        // An O_PATH descriptor of a file: changed through the kernel's link to it, which reaches
        // that file whatever its name now is.
        const std::string self = fmt::format("/proc/self/fd/{}", target);
        if (errno != EBADF || ::chmod(self.c_str(), after) != 0)
            return std::unexpected(failed(at, errno));
    }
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
    // Folders whose faults are passed over (refused already): nothing is narrowed then.
    std::span<const fs::path> passed = {};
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
    if (auto refusal =
            judge(root.get(), info, "/", entry, Place::above, owners, Kind::folder, narrow))
        return std::unexpected(std::move(*refusal));
    return root;
}

// The target of the link open (O_PATH | O_NOFOLLOW) at `fd`, once the link itself passes: its
// owner is the user (or root, where root is trusted); the folder it lies in passed already.
std::expected<fs::path, Refusal> link_target(int fd, const struct stat& info, const fs::path& here,
                                             Place place, Owners owners) {
    if (!owner_trusted(info.st_uid, place, owners))
        return std::unexpected(
            refused(here, Found::foreign_link, Fix{Command::remove, here, {}, false}));
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(fd, "", target.data(), target.size());
    if (length < 0)
        return std::unexpected(failed(here, errno));
    target.resize(static_cast<std::size_t>(length));
    return fs::path(target);
}

// Why nothing could be opened or made in the folder open at `folder` (at `at`, the last folder
// reached), which passed the rule: its owner or mode keeps the user out.
Refusal closed_folder(const Descriptor& folder, const fs::path& at, const fs::path& entry,
                      const Walk& how, int error) {
    // Every folder the walk looks into lies above the one it was asked for.
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return failed(entry, error);
    return unopenable(folder.get(), info, at, entry, Place::above, how.owners, Kind::folder);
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
            else if (is_permission_error(errno))
                return std::unexpected(closed_folder(*current, at, entry, how, errno));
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
            if (is_permission_error(error))
                return std::unexpected(closed_folder(*current, at, entry, how, error));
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
                    *judge(next.get(), info, here, entry, place, how.owners, Kind::folder, narrow));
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
        if (auto refusal =
                judge(next.get(), info, here, entry, place, how.owners, Kind::folder, narrow)) {
            if (std::find(how.passed.begin(), how.passed.end(), here) == how.passed.end())
                return std::unexpected(std::move(*refusal));
            narrow = false;
        }
        if (narrow && how.passed.empty()) {
            if (auto narrowed = narrow_entry(next.get(), info, here); !narrowed)
                return std::unexpected(std::move(narrowed.error()));
        }
        current = std::move(next);
        at = here;
    }
    return Reached{std::move(*current), at, {}};
}

std::expected<Descriptor, Refusal> open_own_folder(const fs::path& dir, bool create, Owners owners,
                                                   std::span<const fs::path> passed = {}) {
    if (!dir.has_parent_path() || dir == dir.root_path())
        return std::unexpected(refused(dir, Found::not_folder));
    auto reached = walk(
        dir, dir, Walk{.own_last = true, .create = create, .owners = owners, .passed = passed});
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    Descriptor folder(::openat(reached->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        struct stat info {};
        if (!is_permission_error(error) || ::fstat(reached->folder.get(), &info) != 0)
            return std::unexpected(failed(dir, error));
        return std::unexpected(unopenable(reached->folder.get(), info, reached->at, reached->at,
                                          Place::own, owners, Kind::folder));
    }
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

// A folder where a file should be: the system's error (a settings search tells it apart), with
// the fix that keeps whatever it holds.
Refusal folder_at_file(const fs::path& file, const fs::path& at) {
    Refusal out = failed(file, EISDIR);
    out.at = at;
    out.fix = Fix{Command::move_aside, at};
    return out;
}

std::expected<Descriptor, Refusal> open_file_at(const fs::path& file, Owners owners, int links) {
    if (!file.has_parent_path() || file == file.root_path() || !file.has_filename())
        return std::unexpected(refused(file, Found::not_regular_file));
    // A settings file may lie in any folder nobody else can change (a sticky one too: nobody
    // else can replace the file there); a file of the program's lies in one of ours.
    const bool own_folder = owners == Owners::user;
    auto reached = walk(file.parent_path(), file, Walk{.own_last = own_folder, .owners = owners});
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
        if (error == ENOENT)
            return std::unexpected(failed(file, error));
        // What exists is judged on what the folder tells of it, never taken for missing.
        Descriptor link(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (link.get() < 0) {
            const int closed = errno;
            if (!is_permission_error(closed) || ::fstat(folder, &info) != 0)
                return std::unexpected(failed(file, closed));
            return std::unexpected(unopenable(folder, info, reached->at, file,
                                              own_folder ? Place::own : Place::above, owners,
                                              Kind::folder));
        }
        if (::fstat(link.get(), &info) != 0)
            return std::unexpected(failed(file, errno));
        if (!S_ISLNK(info.st_mode)) {
            if (S_ISDIR(info.st_mode) && !is_permission_error(error))
                return std::unexpected(folder_at_file(file, here));
            if (error != ELOOP && error != ENOTDIR && error != ENXIO && !is_permission_error(error))
                return std::unexpected(failed(file, error));
            return std::unexpected(
                unopenable(link.get(), info, here, file, Place::own, owners, Kind::file));
        }
        if (links >= kMaxLinks)
            return std::unexpected(failed(file, ELOOP));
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
        return std::unexpected(folder_at_file(file, here));
    bool narrow = false;
    if (auto refusal =
            judge(opened.get(), info, here, file, Place::own, owners, Kind::file, narrow))
        return std::unexpected(std::move(*refusal));
    if (narrow) {
        if (auto narrowed = narrow_entry(opened.get(), info, here); !narrowed)
            return std::unexpected(std::move(narrowed.error()));
    }
    return opened;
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
    // Asked once per group while the database stays as it is: a group that gains a member
    // while the program runs counts from then on.
    static std::mutex cache_mutex;
    static std::map<std::pair<gid_t, uid_t>, bool> cache;
    static std::vector<FileStamp> stamps;
    {
        const std::lock_guard lock(cache_mutex);
        if (auto now = database_stamps(); now != stamps) {
            cache.clear();
            stamps = std::move(now);
        }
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

Fix ownership_fix(const fs::path& path) {
    return chown_fix(path);
}

Refusal failure(const fs::path& entry, std::error_code error) {
    Refusal out;
    out.entry = entry;
    out.at = entry;
    out.error = error;
    return out;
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

bool Refusal::by_rule() const {
    return found != Found::system_error && found != Found::locked;
}

bool Refusal::removes() const {
    return fix.command == Command::remove || fix.command == Command::move_aside;
}

std::expected<Descriptor, Refusal> open_folder(const fs::path& dir, Owners owners) {
    return open_own_folder(absolute_of(dir), false, owners);
}

std::expected<Descriptor, Refusal> make_folder(const fs::path& dir, Owners owners) {
    return open_own_folder(absolute_of(dir), true, owners);
}

std::expected<fs::path, Refusal> resolve_folder(const fs::path& dir, Owners owners) {
    const fs::path absolute = absolute_of(dir);
    auto reached = walk(absolute, absolute,
                        Walk{.own_last = true, .tolerate_missing = true, .owners = owners});
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    if (reached->rest.empty())
        return reached->at;
    // What is missing of a folder the program keeps is made in the last folder that is there:
    // one the user cannot make anything in (root's, left by a sudo run) is named now, with the
    // command that gives it back, rather than at every write. A settings folder is only read.
    if (owners == Owners::user &&
        ::faccessat(reached->folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        struct stat info {};
        if (!is_permission_error(error) || ::fstat(reached->folder.get(), &info) != 0)
            return std::unexpected(failed(absolute, error));
        return std::unexpected(unopenable(reached->folder.get(), info, reached->at, absolute,
                                          Place::above, owners, Kind::folder));
    }
    return (reached->at / reached->rest).lexically_normal();
}

std::expected<Descriptor, Refusal> open_file(const fs::path& path, Owners owners) {
    return open_file_at(absolute_of(path), owners, 0);
}

std::expected<std::string, Refusal> read_owned_file(const fs::path& path) {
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

std::expected<Descriptor, Refusal> open_folder_past(const fs::path& dir,
                                                    std::span<const fs::path> passed,
                                                    Owners owners) {
    return open_own_folder(absolute_of(dir), false, owners, passed);
}

std::expected<Descriptor, Refusal> open_entry_at(int folder, const fs::path& at,
                                                 const std::string& name, Owners owners,
                                                 Narrows narrows) {
    const fs::path here = at / name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(refused(here, Found::not_regular_file));
    Descriptor entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0)
        return std::unexpected(failed(here, errno));
    if (S_ISLNK(info.st_mode)) {
        // A link counts as its target, reached as its readers reach it.
        struct stat target {};
        if (::fstatat(folder, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode))
            return open_folder(here, owners);
        return open_file(here, owners);
    }
    const bool is_folder = S_ISDIR(info.st_mode);
    if (!is_folder && !S_ISREG(info.st_mode)) {
        // What open_file answers for a FIFO, a socket or a device at a file's name, told by its
        // descriptor of the entry alone: nothing such is opened.
        bool narrow = false;
        return std::unexpected(
            *judge(entry.get(), info, here, here, Place::own, owners, Kind::file, narrow));
    }
    const Kind kind = is_folder ? Kind::folder : Kind::file;
    bool narrow = false;
    if (auto refusal = judge(entry.get(), info, here, here, Place::own, owners, kind, narrow))
        return std::unexpected(std::move(*refusal));
    narrow = narrow && narrows == Narrows::as_readers_do;
    // A file of the user's that its mode lets them read opens as it is judged: nothing is opened
    // again, and the O_PATH descriptor answers (a look reads nothing of it).
    if (!is_folder && info.st_uid == me() && (info.st_mode & S_IRUSR) != 0) {
        if (narrow) {
            if (auto narrowed = narrow_entry(entry.get(), info, here); !narrowed)
                return std::unexpected(std::move(narrowed.error()));
        }
        return entry;
    }
    Descriptor opened(::openat(folder, name.c_str(),
                               is_folder
                                   ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                   : O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) {
        const int error = errno;
        if (!is_permission_error(error))
            return std::unexpected(failed(here, error));
        return std::unexpected(unopenable(entry.get(), info, here, here, Place::own, owners, kind));
    }
    if (narrow) {
        if (auto narrowed = narrow_entry(opened.get(), info, here); !narrowed)
            return std::unexpected(std::move(narrowed.error()));
    }
    return opened;
}

std::optional<Refusal> judge_entry_at(int folder, const fs::path& at, const std::string& name,
                                      const struct stat& seen, Owners owners, Narrows narrows) {
    // What judge answers for such a file, without its descriptor: its owner is trusted, no ACL
    // is read while the group bits do not let write, nobody else can write by its mode, nothing
    // is narrowed, and open_entry_at would open nothing more.
    constexpr mode_t kWrites = S_IWGRP | S_IWOTH;
    if (S_ISREG(seen.st_mode) && (seen.st_mode & kWrites) == 0 && (seen.st_mode & S_IRUSR) != 0 &&
        seen.st_uid == me())
        return std::nullopt;
    auto opened = open_entry_at(folder, at, name, owners, narrows);
    if (opened || opened.error().missing())
        return std::nullopt;
    return std::move(opened.error());
}

std::expected<Descriptor, Refusal> open_lock_file(const fs::path& path) {
    const fs::path file = absolute_of(path);
    if (!file.has_parent_path() || !file.has_filename())
        return std::unexpected(refused(file, Found::not_regular_file));
    auto reached = walk(file.parent_path(), file, Walk{.own_last = true});
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    const int folder = reached->folder.get();
    const std::string name = file.filename().string();
    const fs::path here = reached->at / name;
    Descriptor opened(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (opened.get() >= 0) {
        if (::fchmod(opened.get(), 0600) != 0)
            return std::unexpected(failed(here, errno));
        return opened;
    }
    if (errno != EEXIST) {
        const int error = errno;
        struct stat info {};
        if (!is_permission_error(error) || ::fstat(folder, &info) != 0)
            return std::unexpected(failed(here, error));
        return std::unexpected(
            unopenable(folder, info, reached->at, here, Place::own, Owners::user, Kind::folder));
    }
    // A lock file holds nothing: whatever is wrong with the one found, the fix is removing it.
    const auto holds_nothing = [&](Refusal refusal) {
        if (refusal.at == here && refusal.by_rule())
            refusal.fix = Fix{Command::remove, here};
        return std::unexpected(std::move(refusal));
    };
    // A lock is taken on any open descriptor: reading is enough, and opens what another user
    // left readable, so that it is named rather than failing on permissions.
    opened = Descriptor(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (opened.get() < 0) {
        const int error = errno;
        Descriptor entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0)
            return std::unexpected(failed(here, error));
        if (S_ISLNK(info.st_mode))
            return holds_nothing(
                refused(here, info.st_uid == me() ? Found::not_regular_file : Found::foreign_link));
        if (info.st_uid != me())
            return holds_nothing(refused(here, owner_kind(info.st_uid)));
        if (!is_permission_error(error))
            return std::unexpected(failed(here, error));
        return holds_nothing(
            unopenable(entry.get(), info, here, here, Place::own, Owners::user, Kind::file));
    }
    if (::fstat(opened.get(), &info) != 0)
        return std::unexpected(failed(here, errno));
    if (!S_ISREG(info.st_mode))
        return holds_nothing(refused(here, Found::not_regular_file));
    if (info.st_uid != me())
        return holds_nothing(refused(here, owner_kind(info.st_uid)));
    bool narrow = false;
    if (auto refusal =
            judge(opened.get(), info, here, here, Place::own, Owners::user, Kind::file, narrow))
        return holds_nothing(std::move(*refusal));
    if (narrow) {
        if (auto narrowed = narrow_entry(opened.get(), info, here); !narrowed)
            return std::unexpected(std::move(narrowed.error()));
    }
    return opened;
}

void keep_narrowing(Narrowing narrowing) {
    if (narrowings_here != nullptr)
        narrowings_here->kept_.push_back(std::move(narrowing));
}

ScopedNarrowings::ScopedNarrowings() : outer_(std::exchange(narrowings_here, this)) {}

ScopedNarrowings::~ScopedNarrowings() {
    narrowings_here = outer_;
}

std::vector<Narrowing> ScopedNarrowings::take() {
    return std::exchange(kept_, {});
}

std::expected<Descriptor, Refusal> open_append_at(int folder, const fs::path& dir,
                                                  const std::string& name) {
    const fs::path here = dir / name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(refused(here, Found::not_regular_file));
    // O_NONBLOCK: a FIFO put at the name would otherwise wait for a reader.
    constexpr int kAppend = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool made = true;
    Descriptor opened(::openat(folder, name.c_str(), kAppend | O_CREAT | O_EXCL, 0600));
    if (opened.get() < 0 && errno == EEXIST) {
        made = false;
        opened = Descriptor(::openat(folder, name.c_str(), kAppend));
    }
    struct stat info {};
    if (opened.get() < 0) {
        // What is there is judged on what the folder tells of it: a link (never followed), a
        // FIFO nobody reads, an entry the user cannot open.
        const int error = errno;
        Descriptor entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0)
            return std::unexpected(failed(here, error));
        if (S_ISLNK(info.st_mode))
            return std::unexpected(
                refused(here, info.st_uid == me() ? Found::not_regular_file : Found::foreign_link,
                        Fix{Command::remove, here}));
        if (!S_ISREG(info.st_mode))
            return std::unexpected(refused(here, Found::not_regular_file, remove_fix(here, info)));
        if (!is_permission_error(error))
            return std::unexpected(failed(here, error));
        return std::unexpected(
            unopenable(entry.get(), info, here, here, Place::own, Owners::user, Kind::file));
    }
    if (::fstat(opened.get(), &info) != 0)
        return std::unexpected(failed(here, errno));
    if (made) {
        if (::fchmod(opened.get(), 0600) != 0)
            return std::unexpected(failed(here, errno));
        info.st_mode = (info.st_mode & ~mode_t{07777}) | 0600;
    }
    if (!S_ISREG(info.st_mode))
        return std::unexpected(refused(here, Found::not_regular_file, remove_fix(here, info)));
    bool narrow = false;
    if (auto refusal =
            judge(opened.get(), info, here, here, Place::own, Owners::user, Kind::file, narrow))
        return std::unexpected(std::move(*refusal));
    if (info.st_nlink > 1)
        return std::unexpected(refused(here, Found::hard_link, Fix{Command::remove, here}));
    if (narrow || (info.st_mode & 077) != 0) {
        if (auto narrowed = narrow_entry(opened.get(), info, here); !narrowed)
            return std::unexpected(std::move(narrowed.error()));
    }
    return opened;
}

std::expected<Descriptor, Refusal> make_file_at(int folder, const fs::path& dir,
                                                const std::string& name) {
    const fs::path here = dir / name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(refused(here, Found::not_regular_file));
    Descriptor made(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.get() < 0 || ::fchmod(made.get(), 0600) != 0)
        return std::unexpected(failed(here, errno));
    return made;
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

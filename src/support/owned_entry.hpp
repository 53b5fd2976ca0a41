#pragma once

// Opening what lies in the program's own folders (data, configuration, cache) so that only what
// is this user's is used. One rule judges every entry on the way, each opened in turn from the
// root below the descriptor of the one above it and judged on what was opened, never looked up
// again by name. An entry is trusted when it is the user's (a folder above ours, and the
// settings folder and file, may be root's too) and nobody else can change it:
//
// - others may not write to it; a group write bit counts only when the group has a member other
//   than the user (a user's private group is the user's own). A folder above ours that others
//   may write to is trusted only with the sticky bit (as /tmp): no one can rename ours away;
// - a symbolic link counts as its target when the link is the user's (above our folders, root's
//   too), it lies in a folder that passed, and its target passes the same rule; anybody else's
//   link is refused. `..` and links are resolved as the kernel resolves them (from a link's
//   target, not from its text);
// - an entry of the user's own in our folders that only the user's own group could write (an
//   older build's or a restore's modes) is narrowed on its descriptor to its owner alone, the
//   narrowing observer told, and used; a settings file or folder (Owners::user_or_root) is used
//   as it is.
//
// A refusal says why and what puts it right without losing anything (`chmod go-w …`,
// `sudo chown -R …`); "remove it" only for an entry that is not the person's.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brindlecove::support::owned_entry {

// An open descriptor, closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Why an entry was not opened.
struct Refusal {
    // The entry asked for, or the entry on its way that is at fault.
    std::filesystem::path entry;
    std::string reason;
    // The system's error; `operation_not_permitted` for an entry or folder that is not trusted.
    std::error_code error;
    // Whether the entry at fault is not the person's (another user's, or a link someone else
    // made): removing it loses nothing of theirs.
    bool remove_it = false;
    // What puts it right and keeps the person's data: "chmod go-w '/p'", "sudo chown -R u: '/d'",
    // or, for what is not theirs, "remove it …"; empty for a system error.
    std::string fix;

    // The entry, or a folder on its way, does not exist.
    bool missing() const;
    // "could not use {entry}: {reason}", followed by "; {fix}" when there is one.
    std::string message() const;
};

// Who may own a trusted entry besides the user: nobody (the program's data and cache), or root
// as well (the settings folder and file, which an administrator may provision).
enum class Owners { user, user_or_root };

// Whether group `group` has a member other than `user`: one listed in the group database, or a
// user whose primary group it is. A group that is not in the database counts as shared.
bool group_has_other_member(gid_t group, uid_t user);

// For tests: answers the group question through `lookup` for the object's lifetime.
class ScopedGroupLookup {
  public:
    explicit ScopedGroupLookup(std::function<bool(gid_t group, uid_t user)> lookup);
    ~ScopedGroupLookup();
    ScopedGroupLookup(const ScopedGroupLookup&) = delete;
    ScopedGroupLookup& operator=(const ScopedGroupLookup&) = delete;

  private:
    std::function<bool(gid_t, uid_t)> earlier_;
};

// Whether somebody other than the user could write to what `info` describes (the rule above,
// without the sticky bit's exception).
bool others_can_write(const struct stat& info);

// The command that gives `path`, and all below it, back to the user: "sudo chown -R <user>:
// <path>".
std::string ownership_fix(const std::filesystem::path& path);

// Told of every entry narrowed (its path, its mode before and after), for the log. Set at
// start-up; none by default.
using NarrowedObserver =
    std::function<void(const std::filesystem::path& entry, mode_t before, mode_t after)>;
void set_narrowed_observer(NarrowedObserver observer);

// The folder `dir`, opened (O_RDONLY | O_DIRECTORY) and judged as above.
std::expected<Descriptor, Refusal> open_folder(const std::filesystem::path& dir,
                                               Owners owners = Owners::user);

// The folder `dir`, made with mode 0700 (set on its descriptor, whatever the umask) when it is
// missing, with any missing folder above it (0700 too), once the folders that exist above it
// have passed; then opened as open_folder does.
std::expected<Descriptor, Refusal> make_folder(const std::filesystem::path& dir,
                                               Owners owners = Owners::user);

// The real path of `dir` as the kernel resolves it (links followed, `..` taken from where a link
// led), every entry on the way judged as above; a missing tail is appended as written. Nothing is
// made.
std::expected<std::filesystem::path, Refusal> resolve_folder(const std::filesystem::path& dir,
                                                             Owners owners = Owners::user);

// The regular file `file`, opened for reading without blocking (a FIFO is never waited on) and
// judged as above. With Owners::user_or_root (a settings file), its folder is judged as a folder
// above ours: one nobody else can change, or a sticky one.
std::expected<Descriptor, Refusal> open_file(const std::filesystem::path& file,
                                             Owners owners = Owners::user);

// The whole content of open_file(file).
std::expected<std::string, Refusal> read_file(const std::filesystem::path& file);

// The lock file `file`, made 0600 when missing (never through a link at its name), its folder
// judged as above and the file, as opened, a regular file of the user's own that nobody else can
// write to. A refused lock names what to remove: a lock file holds nothing.
std::expected<Descriptor, Refusal> open_lock_file(const std::filesystem::path& file);

// Every entry below the folder `dir` (itself included, at most `limit` of them) that the rule
// refuses; what can be narrowed is narrowed. Folders named in `not_below` are judged but not
// looked into. A missing folder has none.
std::vector<Refusal> scan(const std::filesystem::path& dir, Owners owners = Owners::user,
                          std::span<const std::string_view> not_below = {},
                          std::size_t limit = 10000);

// `path` as a shell reads it back, for a command in a message: single-quoted unless made of
// plain characters only.
std::string quoted_for_shell(const std::filesystem::path& path);

// The names in the open folder `folder`, "." and ".." left out, read through a descriptor of
// its own (the folder's offset is left as it was); none when it cannot be listed.
std::vector<std::string> names_in(int folder);

}  // namespace brindlecove::support::owned_entry

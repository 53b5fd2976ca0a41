#pragma once

// Opening what lies in the program's own folders (data, configuration, cache) so that only what
// is this user's is used. One rule judges every entry on the way, each opened in turn from the
// root below the descriptor of the one above it and judged on what was opened, never looked up
// again by name. An entry is trusted when it is the user's (a folder above ours, and the
// settings folder and file, may be root's too) and nobody else can change it:
//
// - others may not write to it: not by its mode, where a group write bit counts only when the
//   group has a member other than the user (a user's private group is the user's own; the group
//   database is asked again once it changes), and not by its ACL (a named user other than the
//   user, or a named group with another member, while the mask lets them write), read from the
//   descriptor. A folder above ours that others may write to is trusted only with the sticky bit
//   (as /tmp): no one can rename ours away;
// - a file with other hard links is used when it passes (the person's own `cp -al` backup), never
//   narrowed; refused, the one fix is removing its name from our folder, since any chmod or
//   chown would change what its other names share;
// - an entry that exists but cannot be opened, or a folder that cannot be looked into or made in,
//   is judged by its owner and mode and refused with the fix that keeps it; only "no such entry"
//   is missing;
// - a symbolic link counts as its target when the link is the user's (above our folders, root's
//   too), it lies in a folder that passed, and its target passes the same rule; anybody else's
//   link is refused. `..` and links are resolved as the kernel resolves them (from a link's
//   target, not from its text);
// - an entry of the user's own in our folders that only the user's own group could write (an
//   older build's or a restore's modes) is narrowed on its descriptor to its owner alone, the
//   narrowing observer told, and used; a settings file or folder (Owners::user_or_root) is used
//   as it is.
//
// A refusal says what was found and what puts it right without losing anything (`chmod go-w`,
// `sudo chown` for root's entries and owners with no account here, and for what is inside only
// theirs); removing or moving aside only for an entry that is not the person's, never the
// adoption of another user's. Its texts and commands are support/refusal_advice's.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// What was found at the entry at fault, for a refusal of the rule (as opposed to a system error).
enum class Found {
    // None of these: the system's error (`Refusal::error`) is the answer, "no such entry" among
    // them.
    system_error,
    // It belongs to another user with an account on this machine.
    another_user,
    // It belongs to an owner with no account on this machine (a copy from another one).
    unknown_owner,
    // It belongs to root, where only the user's own is used.
    root,
    // Its mode lets another user write to it (others' bit, or a group with another member).
    others_can_write,
    // An ACL entry lets another user or group write to it (`Fix::argument` names it).
    acl,
    // A file with other hard links, refused: its other names share whatever is changed on it.
    hard_link,
    // The user's own, but its mode keeps the user out.
    cannot_open,
    // Something other than a regular file at a file's name (a FIFO, a socket, a device).
    not_regular_file,
    // Something other than a folder at a folder's name.
    not_folder,
    // A symbolic link another user made.
    foreign_link,
    // A lock file that another process holds (`Refusal::holder` says which, where it is known).
    locked,
};

// What puts a refusal right while keeping the person's data, as a command.
enum class Command {
    none,
    // `chmod go-w '<path>'` (sudo when the entry is not the user's).
    chmod_go_w,
    // `chmod u+rwX '<path>'`: the user's own entry that its mode keeps them out of.
    chmod_user_access,
    // `sudo chown -h <user>: -- '<path>'`, and for a folder a find that gives back only root's and
    // ownerless entries in it: root's entry, or one whose owner has no account here.
    chown_to_user,
    // `mv -T -n -- '<path>' '<path>.old'` (a free name): moves it aside; nothing is lost.
    move_aside,
    // `rm -- '<path>'`: a file or a link that is not the person's (a link's target stays, a hard
    // link's other names keep its content). A folder that is not theirs is moved aside instead:
    // what another user keeps in it may not be theirs to remove.
    remove,
    // `setfacl -x <argument> '<path>'`, or `setfacl -b '<path>'` when `argument` is empty.
    remove_acl,
};

struct Fix {
    Command command = Command::none;
    std::filesystem::path path;
    // For remove_acl: the ACL entry to take out ("u:name", "g:name"); empty takes out all.
    std::string argument;
    // The entry is not the user's: the command takes root (`sudo`).
    bool sudo = false;
};

// The command `fix` stands for, for a shell: every path and name quoted for it (shell_quoted),
// nothing but the command. Empty for Command::none, and where no command works (chmod on a drive
// that keeps no modes, root's mount point with no drive mounted), whose refusal says what does.
std::string command_text(const Fix& fix);

// `path` as a word a shell reads back as that path: single-quoted, `'` as `'\''`; in the shell's
// $'…' with escapes when it holds what the log's masking or escaping would change (`=`, `:`,
// "Bearer", controls, bidirectional controls, bytes that are not UTF-8), so that what the log and
// Diagnostics show pastes as it was meant. Used for paths in sentences too, so that no name reads
// as anything but a name.
std::string shell_quoted(const std::filesystem::path& path);

// Why an entry was not opened.
struct Refusal {
    // The entry asked for, or the entry on its way that is at fault.
    std::filesystem::path entry;
    // The entry at fault: `entry`, or a folder above it (`above`).
    std::filesystem::path at;
    Found found = Found::system_error;
    // The entry at fault is a folder above the one asked for.
    bool above = false;
    // The system's error; `operation_not_permitted` for an entry or folder that is not trusted.
    // Whether the rule refused it is by_rule(), asked of `found`, not of this.
    std::error_code error;
    // What puts it right and keeps the person's data; none for a system error.
    Fix fix;
    // For `locked`: what holds the lock ("process 42 (flock) of user ann").
    std::string holder;

    // The entry, or a folder on its way, does not exist.
    bool missing() const;
    // The rule refused what was found (`found` says what), as opposed to a system error or a
    // lock another process holds: what the person puts right with the fix.
    bool by_rule() const;
    // Whether the fix removes or moves aside what is at fault (it is not the person's).
    bool removes() const;
    // Why, as a clause: "it belongs to root", "other users can write to the folder '/a' above
    // it", or the system's text.
    std::string reason() const;
    // "could not use '{entry}': {reason}", and what the fix does, ending in a colon.
    std::string sentence() const;
    // The sentence, then the fix's command on a line of its own, nothing after it.
    std::string message() const;
    // The message without its "could not use '{entry}': ", for a text that names the entry
    // itself.
    std::string explanation() const;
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

// The fix that gives `path`, and root's and ownerless entries below it, back to the user.
Fix ownership_fix(const std::filesystem::path& path);

// A system error's refusal of `entry`.
Refusal failure(const std::filesystem::path& entry, std::error_code error);

// Told of every entry narrowed (its path, its mode before and after), for the log. Set at
// start-up; none by default.
using NarrowedObserver =
    std::function<void(const std::filesystem::path& entry, mode_t before, mode_t after)>;
void set_narrowed_observer(NarrowedObserver observer);

// A narrowing, as the observer is told of it.
struct Narrowing {
    std::filesystem::path entry;
    mode_t before = 0;
    mode_t after = 0;
};

// While the object lives, the narrowings made on this thread are kept in it rather than told to
// the observer: for the log itself, which cannot log while it opens its own files. Nested ones
// keep what is made while they are the innermost.
class ScopedNarrowings {
  public:
    ScopedNarrowings();
    ~ScopedNarrowings();
    ScopedNarrowings(const ScopedNarrowings&) = delete;
    ScopedNarrowings& operator=(const ScopedNarrowings&) = delete;

    // What was narrowed so far, in order; taken, it is kept no more.
    std::vector<Narrowing> take();

  private:
    friend void keep_narrowing(Narrowing narrowing);
    ScopedNarrowings* outer_;
    std::vector<Narrowing> kept_;
};

// The folder `dir`, opened (O_RDONLY | O_DIRECTORY) and judged as above.
std::expected<Descriptor, Refusal> open_folder(const std::filesystem::path& dir,
                                               Owners owners = Owners::user);

// The folder `dir`, made with mode 0700 (set on its descriptor, whatever the umask) when it is
// missing, with any missing folder above it (0700 too), once the folders that exist above it
// have passed; then opened as open_folder does.
std::expected<Descriptor, Refusal> make_folder(const std::filesystem::path& dir,
                                               Owners owners = Owners::user);

// The real path of `dir` as the kernel resolves it (links followed, `..` taken from where a link
// led), every entry on the way judged as above; a missing tail is appended as written, and, with
// Owners::user, refused when the last folder that is there is one the user cannot make it in.
// Nothing is made.
std::expected<std::filesystem::path, Refusal> resolve_folder(const std::filesystem::path& dir,
                                                             Owners owners = Owners::user);

// The regular file `file`, opened for reading without blocking (a FIFO is never waited on) and
// judged as above. With Owners::user_or_root (a settings file), its folder is judged as a folder
// above ours: one nobody else can change, or a sticky one.
std::expected<Descriptor, Refusal> open_file(const std::filesystem::path& file,
                                             Owners owners = Owners::user);

// The whole content of open_file(file): the trusted reader of our own files (support::read_file
// is the plain one, which judges nothing).
std::expected<std::string, Refusal> read_owned_file(const std::filesystem::path& file);

// The entry `name` of the open folder `folder` (at `at`, its real path: a folder of ours that
// passed the rule for `owners`), judged as open_folder or open_file judges it by its path, and
// opened as they open it (a folder to look into, a file to read), without walking from the root
// again: for a look over many entries of one folder (a file of the user's that its mode lets them
// read answers its O_PATH descriptor, since a look reads nothing of it). A link is followed as its
// readers follow it, from the root. "No such entry" is missing, as there.
// Whether judging an entry narrows what the rule narrows, as its readers do, or only tells (an
// entry of a folder that was refused, which nothing uses).
enum class Narrows { as_readers_do, never };

std::expected<Descriptor, Refusal> open_entry_at(int folder, const std::filesystem::path& at,
                                                 const std::string& name,
                                                 Owners owners = Owners::user,
                                                 Narrows narrows = Narrows::as_readers_do);

// The folder `dir`, opened as open_folder opens it but for looking into and nothing else: the
// faults of the folders at `passed` (real paths, each refused already for a fault of its own that
// its fix leaves where it is: its mode, its ACL, its owner given back) are passed over, and
// nothing on the way is narrowed. For naming at once what those fixes would leave refused on
// the way and inside; nothing read through it may be used.
std::expected<Descriptor, Refusal> open_folder_past(const std::filesystem::path& dir,
                                                    std::span<const std::filesystem::path> passed,
                                                    Owners owners = Owners::user);

// The rule's answer for the entry `name` of the open folder `folder` (at `at`, as open_entry_at
// takes them), of which fstatat(AT_SYMLINK_NOFOLLOW) at that folder told `seen`: the answer
// open_entry_at gives, none when it passes or is gone. A regular file of the user's that its mode
// lets them read and nobody else write passes on `seen` alone, with nothing opened and no ACL
// read (its group bits, the mask of any ACL, let nobody write); anything else is opened and
// judged as there (narrowed where it narrows). For a look over many entries: no path is built for
// an entry that passes.
std::optional<Refusal> judge_entry_at(int folder, const std::filesystem::path& at,
                                      const std::string& name, const struct stat& seen,
                                      Owners owners = Owners::user,
                                      Narrows narrows = Narrows::as_readers_do);

// The lock file `file`, made 0600 when missing (never through a link at its name), its folder
// judged as above and the file, as opened, a regular file of the user's own that nobody else can
// write to. A refused lock names what to remove: a lock file holds nothing.
std::expected<Descriptor, Refusal> open_lock_file(const std::filesystem::path& file);

// The regular file `name` in the open folder `folder` (at `dir`, a folder of ours the caller
// judged), opened to append to without blocking and never through a link, made 0600 when
// missing: the log's file. It is judged on its descriptor as every file of ours, and a file
// with other hard links is refused as well, since whatever is appended would be theirs too. What
// others may read, or only the user's private group write, is narrowed to its owner.
std::expected<Descriptor, Refusal> open_append_at(int folder, const std::filesystem::path& dir,
                                                  const std::string& name);

// A new empty regular file `name` in the open folder `folder` (at `dir`, a folder of ours the
// caller judged), made 0600 whatever the umask, never through a link, open to read and write;
// something already at the name fails it (file_exists).
std::expected<Descriptor, Refusal> make_file_at(int folder, const std::filesystem::path& dir,
                                                const std::string& name);

// The names in the open folder `folder`, "." and ".." left out, read through a descriptor of
// its own (the folder's offset is left as it was); none when it cannot be listed.
std::vector<std::string> names_in(int folder);

}  // namespace brindlecove::support::owned_entry

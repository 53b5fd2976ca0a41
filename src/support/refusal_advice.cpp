#include "support/owned_entry.hpp"

#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/file_modes.hpp"
#include "support/refusal_advice.hpp"
#include "support/text.hpp"

// What a refusal of the trust rule says: why, what puts it right, and the command for it.

namespace brindlecove::support::owned_entry {

namespace {

namespace fs = std::filesystem;
namespace chars = support::text;

std::string user_name() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr)
        return found->pw_name;
    return std::to_string(::geteuid());
}

// A word a shell reads back as `text`: as it is when made of plain characters only (a user or
// an ACL entry's name), else single-quoted.
std::string shell_word(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == ':';
    });
    if (plain && text.front() != '-')
        return std::string(text);
    return shell_quoted(fs::path(std::string(text)));
}

}  // namespace

namespace {

// Whether `text` needs the shell's $'…' quoting: any byte that is not part of well-formed UTF-8,
// any character that is not printable (a control, a line end, a bidirectional control), and the
// characters that would let the log's masking of secrets read a name as a secret's key or
// header ('=', ':', "Bearer").
bool needs_escapes(std::string_view text) {
    if (text.find("Bearer") != std::string_view::npos)
        return true;
    for (std::size_t at = 0; at < text.size();) {
        const auto character = chars::decode_at(text, at);
        if (!character || !chars::is_printable(character->value) ||
            chars::is_line_or_order_control(character->value))
            return true;
        const char c = text[at];
        if (c == '=' || c == ':')
            return true;
        at += character->length;
    }
    return false;
}

void append_hex(std::string& out, std::string_view bytes) {
    for (const char byte : bytes)
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(byte));
}

// `text` in the shell's $'…' quoting, made of printable characters only: every byte that is no
// part of a printable character as \xHH, and '=', ':' and the "B" of "Bearer" too, so that
// nothing the log masks can be found in it and nothing in it reorders or ends a line.
std::string escaped_quoted(std::string_view text) {
    std::string out = "$'";
    for (std::size_t at = 0; at < text.size();) {
        const auto character = chars::decode_at(text, at);
        if (!character) {
            append_hex(out, text.substr(at, 1));
            ++at;
            continue;
        }
        const std::string_view bytes = text.substr(at, character->length);
        const char c = text[at];
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (!chars::is_printable(character->value) ||
                 chars::is_line_or_order_control(character->value) || c == '=' || c == ':' ||
                 text.substr(at).starts_with("Bearer"))
            append_hex(out, bytes);
        else if (c == '\'' || c == '\\')
            out += std::string("\\") + c;
        else
            out += bytes;
        at += character->length;
    }
    return out + "'";
}

}  // namespace

std::string shell_quoted(const fs::path& path) {
    const std::string& text = path.native();
    if (needs_escapes(text))
        return escaped_quoted(text);
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool is_aside_name(std::string_view name) {
    return name.size() > kAsideEnding.size() && name.ends_with(kAsideEnding);
}

fs::path aside_of(const fs::path& path) {
    const std::string base = path.native();
    fs::path out = base + std::string(kAsideEnding);
    struct stat info {};
    for (int n = 2; ::lstat(out.c_str(), &info) == 0 || errno != ENOENT; ++n) {
        if (n > 1000)
            break;  // nothing free: the move's -n leaves what is there as it is
        out = fmt::format("{}.{}{}", base, n, kAsideEnding);
    }
    return out;
}

namespace {

// Whether `folder`, root's, is where a drive is mounted once it is plugged in, with none mounted
// there now: it lies in /media or /run/media/<user> (a user's drives) or in /mnt, on the same
// file system as the folder above it.
bool unmounted_mount_point(const fs::path& folder) {
    struct stat here {};
    struct stat above {};
    if (!folder.has_parent_path() || folder == folder.root_path() ||
        ::lstat(folder.c_str(), &here) != 0 || !S_ISDIR(here.st_mode) || here.st_uid != 0 ||
        ::lstat(folder.parent_path().c_str(), &above) != 0 || here.st_dev != above.st_dev)
        return false;
    const fs::path parent = folder.parent_path();
    return parent == "/media" || parent == "/mnt" || parent.parent_path() == "/media" ||
           parent.parent_path() == "/run/media";
}

std::function<bool(const fs::path&)>& root_refusal_answer() {
    static std::function<bool(const fs::path&)> answer;
    return answer;
}

// Whether the folder `parent` is on a file system that may refuse root (NFS, which maps root to
// nobody unless told otherwise).
bool may_refuse_root(const fs::path& parent) {
    if (const auto& answer = root_refusal_answer())
        return answer(parent);
    struct statfs system {};
    return ::statfs(parent.c_str(), &system) == 0 && system.f_type == NFS_SUPER_MAGIC;
}

// Whether the folder `path` lies in is the user's own, on a file system that may refuse root: a
// move there needs no sudo.
bool in_own_folder_where_root_may_be_refused(const fs::path& path) {
    struct stat above {};
    const fs::path parent = path.parent_path();
    return ::lstat(parent.c_str(), &above) == 0 && above.st_uid == ::geteuid() &&
           may_refuse_root(parent);
}

std::string move_text(const fs::path& path, bool sudo) {
    return fmt::format("{}mv -T -n -- {} {}", sudo ? "sudo " : "", shell_quoted(path),
                       shell_quoted(aside_of(path)));
}

// The chown of root's entry `path`, and, for a folder, of root's and ownerless entries in it
// only: another user's entries (and what is in their folders) stay theirs, no link is followed
// or changed, and a file with other names is left to its own refusal.
std::string chown_text(const fs::path& path) {
    const std::string user = shell_word(user_name());
    const std::string at = shell_quoted(path);
    std::string out = fmt::format("sudo chown -h {}: -- {}", user, at);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        out += fmt::format(
            " && sudo find {} -mindepth 1 \\( -type d ! -uid 0 ! -nouser ! -uid {} -prune \\) -o "
            "! -type l \\( -uid 0 -o -nouser \\) \\( -type d -o -links 1 \\) -execdir chown -h "
            "{}: -- {{}} +",
            at, ::geteuid(), user);
    // Where root squashing refuses the sudo, moving it aside in the user's own folder works.
    if (in_own_folder_where_root_may_be_refused(path))
        out += " || " + move_text(path, false);
    return out;
}

std::optional<file_modes::Modeless> modeless_for_chmod(const Fix& fix) {
    if (fix.command != Command::chmod_go_w)
        return std::nullopt;
    return file_modes::modeless_at(fix.path);
}

}  // namespace

ScopedRootRefusal::ScopedRootRefusal(std::function<bool(const fs::path&)> answer)
    : earlier_(std::exchange(root_refusal_answer(), std::move(answer))) {}

ScopedRootRefusal::~ScopedRootRefusal() {
    root_refusal_answer() = std::move(earlier_);
}

std::string command_text(const Fix& fix) {
    const std::string sudo = fix.sudo ? "sudo " : "";
    const std::string path = shell_quoted(fix.path);
    switch (fix.command) {
        case Command::none:
            return {};
        case Command::chmod_go_w:
            // On a drive that keeps no modes chmod changes nothing: the mount's advice is given.
            if (modeless_for_chmod(fix))
                return {};
            return fmt::format("{}chmod go-w {}", sudo, path);
        case Command::chmod_user_access:
            return fmt::format("{}chmod u+rwX {}", sudo, path);
        case Command::chown_to_user:
            // A drive's mount point with no drive mounted is not root's to give away.
            if (unmounted_mount_point(fix.path))
                return {};
            return chown_text(fix.path);
        case Command::move_aside:
            return move_text(fix.path, fix.sudo);
        case Command::remove:
            return fmt::format("{}rm -- {}", sudo, path);
        case Command::remove_acl:
            if (fix.argument.empty())
                return fmt::format("{}setfacl -b {}", sudo, path);
            return fmt::format("{}setfacl -x {} {}", sudo, shell_word(fix.argument), path);
    }
    return {};
}

std::string Refusal::reason() const {
    if (above) {
        const std::string folder = shell_quoted(at);
        switch (found) {
            case Found::root:
                return fmt::format(
                    "the folder {} above it belongs to root, and you cannot open "
                    "it or make anything in it",
                    folder);
            case Found::cannot_open:
                return fmt::format("the folder {} above it is yours, but its mode keeps you out",
                                   folder);
            case Found::another_user:
                return fmt::format("the folder {} above it belongs to another user", folder);
            case Found::unknown_owner:
                return fmt::format(
                    "the folder {} above it belongs to an owner with no account on this machine",
                    folder);
            case Found::acl:
                return fmt::format(
                    "an ACL entry ({}) lets others write to the folder {} above it",
                    fix.argument.empty() ? "more than one" : shell_word(fix.argument), folder);
            case Found::others_can_write:
                return fmt::format("other users can write to the folder {} above it", folder);
            default:
                break;
        }
    }
    switch (found) {
        case Found::system_error:
            return error.message();
        case Found::another_user:
            return "it belongs to another user";
        case Found::unknown_owner:
            return "it belongs to an owner with no account on this machine (a copy from another "
                   "one?)";
        case Found::root:
            return "it belongs to root";
        case Found::others_can_write:
            return "other users can write to it";
        case Found::acl:
            if (fix.argument.empty())
                return "its ACL lets other users write to it";
            return fmt::format("its ACL entry {} lets others write to it",
                               shell_word(fix.argument));
        case Found::hard_link:
            return "it has other hard links (names elsewhere that share its content), and it is "
                   "not yours alone to change";
        case Found::cannot_open:
            return "it is yours, but its mode keeps you out";
        case Found::not_regular_file:
            return "not a regular file";
        case Found::not_folder:
            return "not a folder";
        case Found::foreign_link:
            return "a symbolic link another user made";
        case Found::locked:
            return fmt::format("it is locked by {}; try again once that process has ended", holder);
    }
    return error.message();
}

namespace {

// What running the fix of `refusal` does, as the clause before its command.
std::string fix_clause(const Refusal& refusal) {
    switch (refusal.fix.command) {
        case Command::none:
            return {};
        case Command::chmod_go_w:
            return "to take their write access away, run";
        case Command::chmod_user_access:
            return "to let yourself in again, run";
        case Command::chown_to_user:
            return refusal.found == Found::root ? "to give it back to you, run"
                                                : "if it is a copy of yours, to make it yours, run";
        case Command::move_aside:
            return "to move it out of the way (nothing is lost), run";
        case Command::remove:
            switch (refusal.found) {
                case Found::foreign_link:
                    return "to remove the link (what it leads to stays), run";
                case Found::hard_link:
                    return "to remove this name of it (its other names keep its content), run";
                case Found::another_user:
                    return "to remove it (that user's, not yours), run";
                default:
                    return "to remove it (nothing of yours is in it), run";
            }
        case Command::remove_acl:
            return refusal.fix.argument.empty() ? "to take out the ACL's extra entries, run"
                                                : "to take out that entry, run";
    }
    return {};
}

// The group that may write to the folder `at`, one above ours, shares it on purpose (a home a
// couple share): its mode's group bit or an ACL entry, not the others' bit. The sticky bit keeps
// that sharing and keeps them from renaming or removing what is the user's.
bool shared_with_a_group(const Refusal& refusal) {
    if (!refusal.above || (refusal.found != Found::others_can_write && refusal.found != Found::acl))
        return false;
    struct stat info {};
    return ::lstat(refusal.at.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & S_IWOTH) == 0;
}

// The chmod that takes others' write access away from the user's own file with other names
// (`chmod g-w`, `o-w` or `go-w`, as its mode has them); empty when it is not theirs or no mode
// bit lets others write.
std::string own_linked_file_chmod(const Refusal& refusal) {
    struct stat info {};
    if (refusal.found != Found::hard_link || ::lstat(refusal.at.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    const bool group = (info.st_mode & S_IWGRP) != 0;
    const bool others = (info.st_mode & S_IWOTH) != 0;
    if (!group && !others)
        return {};
    return fmt::format("chmod {}-w {}",
                       group && others ? "go"
                       : group         ? "g"
                                       : "o",
                       shell_quoted(refusal.at));
}

struct Advice {
    // What running it does, as the clause before it ("to take their write access away, run").
    std::string clause;
    std::string command;
};

// What puts `refusal` right, the first way first; for a reason alone, none.
std::vector<Advice> advice_of(const Refusal& refusal) {
    std::vector<Advice> out;
    const std::string clause = fix_clause(refusal);
    const std::string command = command_text(refusal.fix);
    if (clause.empty() || command.empty())
        return out;
    if (refusal.fix.command == Command::chown_to_user) {
        struct stat info {};
        if (::lstat(refusal.fix.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            out.push_back({refusal.found == Found::root
                               ? "to give it, and root's entries in it, back to you (other "
                                 "users' entries stay theirs), run"
                               : "if it is a copy of yours, to make it and the entries in it "
                                 "with no owner here yours (other users' stay theirs), run",
                           command});
        else
            out.push_back({clause, command});
    } else {
        out.push_back({clause, command});
    }
    if (const std::string chmod = own_linked_file_chmod(refusal); !chmod.empty())
        out.push_back(
            {"as it is yours, to keep it and take that write access away from it (and so from "
             "its other names), run",
             chmod});
    if (shared_with_a_group(refusal))
        out.push_back(
            {"to keep sharing it, so that they can still write to it but cannot "
             "rename or remove what is yours, run",
             fmt::format("{}chmod +t {}", refusal.fix.sudo ? "sudo " : "",
                         shell_quoted(refusal.at))});
    return out;
}

// The reason, and what works where no command can: the mount options of a drive that keeps no
// modes, plugging in the drive whose mount point is empty.
std::string reason_here(const Refusal& refusal) {
    if (const auto modeless = modeless_for_chmod(refusal.fix))
        return fmt::format("{}; {}", refusal.reason(),
                           file_modes::advice(*modeless, ::geteuid(), ::getegid()));
    if (refusal.fix.command == Command::chown_to_user && unmounted_mount_point(refusal.fix.path))
        return fmt::format(
            "{}; it is where a drive is mounted, and no drive is mounted there "
            "now: plug the drive in or mount it, then start again",
            refusal.reason());
    return refusal.reason();
}

// The reason, what the fix does and, with `command`, the fix's command on a line of its own;
// another way to put it right follows it, after "or, ", the same way.
std::string explained(const Refusal& refusal, bool command) {
    const std::vector<Advice> advice = advice_of(refusal);
    if (advice.empty())
        return reason_here(refusal);
    if (!command)
        return fmt::format("{}; {}:", refusal.reason(), advice.front().clause);
    std::string out =
        fmt::format("{}; {}:\n{}", refusal.reason(), advice.front().clause, advice.front().command);
    for (std::size_t i = 1; i < advice.size(); ++i)
        out += fmt::format("\nor, {}:\n{}", advice[i].clause, advice[i].command);
    return out;
}

}  // namespace

std::string Refusal::sentence() const {
    return fmt::format("could not use {}: {}", shell_quoted(entry), explained(*this, false));
}

std::string Refusal::message() const {
    return fmt::format("could not use {}: {}", shell_quoted(entry), explanation());
}

std::string Refusal::explanation() const {
    return explained(*this, true);
}

}  // namespace brindlecove::support::owned_entry

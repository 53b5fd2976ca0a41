#include "support/owned_entry.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

// What a refusal of the trust rule says: why, what puts it right, and the command for it.

namespace brindlecove::support::owned_entry {

namespace {

namespace fs = std::filesystem;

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

std::string shell_quoted(const fs::path& path) {
    std::string out = "'";
    for (const char c : path.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string command_text(const Fix& fix) {
    const std::string sudo = fix.sudo ? "sudo " : "";
    const std::string path = shell_quoted(fix.path);
    switch (fix.command) {
        case Command::none:
            return {};
        case Command::chmod_go_w:
            return fmt::format("{}chmod go-w {}", sudo, path);
        case Command::chmod_user_access:
            return fmt::format("{}chmod u+rwX {}", sudo, path);
        case Command::chown_to_user:
            return fmt::format("sudo chown -R {}: {}", shell_word(user_name()), path);
        case Command::move_aside:
            return fmt::format("{}mv {} {}", sudo, path, shell_quoted(fix.path.string() + ".old"));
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

// The reason, what the fix does and, with `command`, the fix's command on a line of its own.
std::string explained(const Refusal& refusal, bool command) {
    const std::string clause = fix_clause(refusal);
    if (clause.empty())
        return refusal.reason();
    if (!command)
        return fmt::format("{}; {}:", refusal.reason(), clause);
    return fmt::format("{}; {}:\n{}", refusal.reason(), clause, command_text(refusal.fix));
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

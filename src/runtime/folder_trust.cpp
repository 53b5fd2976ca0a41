#include "runtime/folder_trust.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "runtime/logging/log.hpp"
#include "support/file_modes.hpp"
#include "support/refusal_advice.hpp"
#include "support/text.hpp"

namespace brindlecove::runtime::folder_trust {

namespace {

namespace fs = std::filesystem;
namespace owned = support::owned_entry;

constexpr std::string_view kTarget = kLogTarget;
// How deep the look goes below a folder, and how many entries it looks at in all.
constexpr int kMostDepth = 16;
constexpr std::size_t kMostEntries = 1'000'000;
// WebKit's own data: judged, not looked into.
constexpr std::string_view kNotOurs[] = {"webkit"};
// How many refused entries of one folder are named.
constexpr std::size_t kMostNamedInAFolder = 8;

std::mutex& kept_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& kept() {
    static std::vector<std::string> lines;
    return lines;
}

std::optional<std::string>& kept_unprivate() {
    static std::optional<std::string> line;
    return line;
}

// The kinds of refusal that one command puts right for a whole folder; `none` for the rest.
enum class Share : std::size_t { chmod, chown, aside, acl, none };
constexpr std::size_t kShares = 5;

struct Tally {
    std::array<std::size_t, kShares> named{};
    std::array<std::size_t, kShares> unnamed{};
};

// Whether `path` is `folder` or lies below it (both real paths).
bool within(const fs::path& path, const fs::path& folder) {
    const fs::path below = path.lexically_relative(folder);
    return !below.empty() && *below.begin() != "..";
}

// Whether `uid` has an account here; asked once per owner, since a look may meet thousands of
// entries of one.
bool has_account(uid_t uid) {
    static thread_local std::map<uid_t, bool> known;
    if (auto found = known.find(uid); found != known.end())
        return found->second;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    const bool account =
        ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
    if (known.size() > 64)
        known.clear();
    known[uid] = account;
    return account;
}

std::string user_word() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr)
        return owned::shell_quoted(found->pw_name);
    return std::to_string(::geteuid());
}

// Which command for a whole folder puts `refusal` right, when its fault lies in `folder`.
Share share_of(const owned::Refusal& refusal, const fs::path& folder) {
    if (refusal.above || !within(refusal.at, folder))
        return Share::none;
    switch (refusal.found) {
        case owned::Found::others_can_write:
            return refusal.fix.sudo ? Share::none : Share::chmod;
        case owned::Found::acl:
            return refusal.fix.sudo ? Share::none : Share::acl;
        case owned::Found::root:
        case owned::Found::unknown_owner:
            return Share::chown;
        case owned::Found::another_user:
        case owned::Found::foreign_link:
            return Share::aside;
        default:
            return Share::none;
    }
}

// The kind of refusal an entry whose owner is not trusted gets, from what fstatat tells alone
// (the rule's own order: a file with other names is refused for them, whoever owns it).
Share share_by_owner(const struct stat& info, owned::Owners owners) {
    if (S_ISREG(info.st_mode) && info.st_nlink > 1)
        return Share::none;
    if (S_ISLNK(info.st_mode))
        return Share::aside;
    if ((info.st_uid == 0 && owners == owned::Owners::user) || !has_account(info.st_uid))
        return Share::chown;
    return Share::aside;
}

// The one command for every entry of `share` in `folder`, quoted for the shell: nothing it
// changes is another user's entry made the person's, a link followed, or a file with other names.
std::string command_for(Share share, const fs::path& folder, owned::Owners owners) {
    const std::string at = owned::shell_quoted(folder);
    const uid_t me = ::geteuid();
    switch (share) {
        case Share::chmod:
            return fmt::format(
                "find {} -uid {} ! -type l \\( -type d -o -links 1 \\) -perm /022 "
                "-exec chmod go-w -- {{}} +",
                at, me);
        case Share::acl:
            return fmt::format(
                "find {} -uid {} ! -type l \\( -type d -o -links 1 \\) -exec "
                "setfacl -b -- {{}} +",
                at, me);
        case Share::chown:
            // Another user's folders are not looked into, and what they hold stays theirs.
            return fmt::format(
                "sudo find {0} -name '*.old' -prune -o \\( -type d ! -uid 0 ! -nouser ! -uid {1} "
                "-prune \\) -o ! -type l \\( -uid 0 -o -nouser \\) \\( -type d -o -links 1 "
                "\\) -execdir chown -h {2}: -- {{}} +",
                at, me, user_word());
        case Share::aside: {
            // Another account's files and links are removed, its folders moved aside (what it
            // keeps in them may not be the person's to remove); root's links too, where root's
            // entries are not trusted. Links are never made the person's. Every link goes before
            // anything is moved, its name one a move would take too, and a move never replaces
            // or goes through what is at the name it moves to; what was moved aside stays.
            const std::string whose =
                owners == owned::Owners::user
                    ? fmt::format("! -uid {} \\( -type l -o ! -uid 0 ! -nouser \\)", me)
                    : fmt::format("! -uid {} ! -uid 0 \\( -type l -o ! -nouser \\)", me);
            return fmt::format(
                "find {0} -mindepth 1 \\( -type d -name '*.old' -prune \\) -o {1} \\( -type d "
                "-prune -o -exec rm -f -- {{}} + \\); find {0} -mindepth 1 -name '*.old' -prune -o "
                "{1} -type d -prune -execdir mv -T -n -- {{}} {{}}.old \\;",
                at, whose);
        }
        case Share::none:
            break;
    }
    return {};
}

std::string_view what_share_is(Share share) {
    switch (share) {
        case Share::chmod:
            return "are yours and other users can write to them";
        case Share::acl:
            return "are yours and have ACL entries that let other users write to them";
        case Share::chown:
            return "belong to root or to an owner with no account on this machine";
        case Share::aside:
            return "are other users' entries or links (their files and links are removed, their "
                   "folders moved aside as <name>.old)";
        case Share::none:
            break;
    }
    return {};
}

// A refusal's line: its message, which says what works where it lies.
std::string line_of(const owned::Refusal& refusal) {
    return refusal.message();
}

class Look {
  public:
    explicit Look(Scan& out) : out_(out) {}

    // Names `refusal` (in `line`, else in its message) while there is room, else counts it.
    void refused(owned::Refusal refusal, Share share, Tally& tally,
                 std::optional<std::string> told = std::nullopt) {
        if (!room()) {
            refused_counted(share, tally);
            return;
        }
        // A name that is not UTF-8 is told escaped, as every text bound for the log and the page.
        std::string line = support::text::escape_ill_formed(told ? *told : line_of(refusal));
        bytes_ += nlohmann::json(line).dump().size();
        ++in_folder;
        out_.lines.push_back(std::move(line));
        out_.named.push_back(std::move(refusal));
        ++tally.named[static_cast<std::size_t>(share)];
    }

    // An entry whose owner the rule does not trust, seen through fstatat alone: named with the
    // rule's own refusal while there is room (the rule opens it to say why), else counted.
    void untrusted(int dir, const fs::path& at, const std::string& name, const struct stat& info,
                   const Folder& folder, Tally& tally) {
        const Share share = share_by_owner(info, folder.owners);
        if (given_back && share == Share::chown)
            return;  // the fix of the folder around it gives it back
        if (!room()) {
            refused_counted(share, tally);
            return;
        }
        if (auto refusal = owned::judge_entry_at(dir, at, name, info, folder.owners, narrows()))
            refused_as_found(std::move(*refusal), folder.path, tally);
    }

    // Names or counts `refusal` by the kind it is, for the folder `folder`.
    void refused_as_found(owned::Refusal refusal, const fs::path& folder, Tally& tally) {
        if (std::find(refused_folders.begin(), refused_folders.end(), refusal.at) !=
            refused_folders.end())
            return;  // a refused folder being looked into, named already
        const Share share = share_of(refusal, folder);
        refused(std::move(refusal), share, tally);
    }

    void refused_counted(Share share, Tally& tally) {
        ++out_.unnamed;
        ++tally.unnamed[static_cast<std::size_t>(share)];
    }

    bool room() const {
        return out_.named.size() < kMostNamed && bytes_ < kMostNamedBytes &&
               in_folder < kMostNamedInAFolder;
    }

    // How many more entries may be looked at.
    std::size_t left = kMostEntries;
    // The user, asked once for the whole look rather than of every entry.
    const uid_t user = ::geteuid();
    // Whether the folder being looked at lies in one that was refused (looked into only to name
    // at once what its own fix leaves refused): what is in it is judged and narrowed in nothing.
    bool in_refused = false;
    // Whether a folder refused around it gets back root's and ownerless entries with its fix.
    bool given_back = false;
    // The refused folders being looked into: a link's refusal for one of them was named already.
    std::vector<fs::path> refused_folders;

    owned::Narrows narrows() const {
        return in_refused ? owned::Narrows::never : owned::Narrows::as_readers_do;
    }
    // How many of the folder being looked at were named: names planted in one folder leave
    // room for what is refused in the others.
    std::size_t in_folder = 0;

    // The rule's answer for the entry at `here` (of kind `info`, or of what a link leads to),
    // judged whole as its readers judge it; none when it passes or is gone.
    static std::optional<owned::Refusal> whole_judgement(const fs::path& here,
                                                         const struct stat& info,
                                                         owned::Owners owners) {
        const bool folder = S_ISDIR(info.st_mode);
        auto opened = folder ? owned::open_folder(here, owners) : owned::open_file(here, owners);
        if (opened || opened.error().missing())
            return std::nullopt;
        return std::move(opened.error());
    }

  private:
    Scan& out_;
    std::size_t bytes_ = 0;
};

void look_into_names(int dir, const fs::path& at, int depth, const Folder& folder, Look& look,
                     Tally& tally);
bool fixed_in_place(const owned::Refusal& refusal);
void look_into_refused(int dir, const fs::path& at, std::span<const owned::Refusal> refused,
                       int depth, const Folder& folder, Look& look, Tally& tally);

bool trusted_owner(uid_t owner, uid_t user, owned::Owners owners) {
    return owner == user || (owner == 0 && owners == owned::Owners::user_or_root);
}

// A link of the user's at `link` whose target (or a folder on the way there) `refusal` refused:
// what is at fault there is not the person's to change from here, and removing the link loses
// nothing, so that is the fix.
void link_refused(const fs::path& link, owned::Refusal refusal, Look& look, Tally& tally) {
    if (!refusal.by_rule()) {
        look.refused(std::move(refusal), Share::none, tally);
        return;
    }
    owned::Refusal of_link{link,          refusal.at,
                           refusal.found, true,
                           refusal.error, owned::Fix{owned::Command::remove, link, {}, false}};
    std::string told = fmt::format(
        "could not use {}: it is a link of yours to {}, and {}; to remove the link "
        "(what it leads to stays), run:\n{}",
        owned::shell_quoted(link), owned::shell_quoted(refusal.at), refusal.reason(),
        owned::command_text(of_link.fix));
    look.refused(std::move(of_link), Share::none, tally, std::move(told));
}

// Judges every entry of the open folder `dir` (at `at`), depth first.
void look_into(int dir, const fs::path& at, int depth, const Folder& folder, Look& look,
               Tally& tally) {
    const std::size_t outer = std::exchange(look.in_folder, 0);
    look_into_names(dir, at, depth, folder, look, tally);
    look.in_folder = outer;
}

// Whether the fix of the folder `refusal` found at fault (the one asked for, or one on its way)
// leaves it where it is (its mode, its ACL, its owner given back), so that what is below it stays
// as it is found now. Another user's folder is moved aside with all it holds, and one the user
// cannot open cannot be looked into.
bool fixed_in_place(const owned::Refusal& refusal) {
    if (refusal.fix.path != refusal.at)
        return false;
    switch (refusal.fix.command) {
        case owned::Command::chmod_go_w:
        case owned::Command::remove_acl:
        case owned::Command::chown_to_user:
            return true;
        default:
            return false;
    }
}

// Judges what is in the folder open at `dir` (at `at`), which lies in (or is one of) the folders
// `refused` refused, as it would be judged once their own fixes are made: named, narrowed in
// nothing, never used.
void look_into_refused(int dir, const fs::path& at, std::span<const owned::Refusal> refused,
                       int depth, const Folder& folder, Look& look, Tally& tally) {
    const bool outer = std::exchange(look.in_refused, true);
    const bool outer_given_back = look.given_back;
    const std::size_t outer_folders = look.refused_folders.size();
    for (const owned::Refusal& refusal : refused) {
        // A fix that gives back root's and ownerless entries gives back those below it too.
        look.given_back = look.given_back || refusal.fix.command == owned::Command::chown_to_user;
        look.refused_folders.push_back(refusal.at);
    }
    look_into(dir, at, depth, folder, look, tally);
    look.refused_folders.resize(outer_folders);
    look.given_back = outer_given_back;
    look.in_refused = outer;
}

void look_into_names(int dir, const fs::path& at, int depth, const Folder& folder, Look& look,
                     Tally& tally) {
    for (const std::string& name : owned::names_in(dir)) {
        // What was moved aside as a refusal advised is the person's to keep or remove: it is
        // used by nothing, and neither judged nor looked into.
        if (owned::is_aside_name(name))
            continue;
        if (look.left == 0)
            return;
        --look.left;
        // Nothing is built for an entry that passes: a folder may hold many of them.
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        if (!trusted_owner(info.st_uid, look.user, folder.owners)) {
            look.untrusted(dir, at, name, info, folder, tally);
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            // The user's own link counts as what it leads to, judged as every reader judges it
            // (the folders on the way there included); what it leads to is not looked into.
            struct stat target {};
            if (::fstatat(dir, name.c_str(), &target, 0) != 0 ||
                (!S_ISDIR(target.st_mode) && !S_ISREG(target.st_mode)))
                continue;  // a dangling link, or one to a socket or a device: nothing reads it
            const fs::path here = at / name;
            auto refusal = Look::whole_judgement(here, target, folder.owners);
            if (refusal && std::find(look.refused_folders.begin(), look.refused_folders.end(),
                                     refusal->at) != look.refused_folders.end())
                continue;  // the refused folder on its way, named already
            if (refusal)
                link_refused(here, std::move(*refusal), look, tally);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const bool ours =
                std::find(std::begin(kNotOurs), std::end(kNotOurs), name) == std::end(kNotOurs);
            auto opened = owned::open_entry_at(dir, at, name, folder.owners, look.narrows());
            if (!opened) {
                if (opened.error().missing())
                    continue;
                // A refused folder is named; looked into only for what its own fix leaves refused.
                const owned::Refusal refusal = opened.error();
                look.refused_as_found(std::move(opened.error()), folder.path, tally);
                if (ours && depth < kMostDepth && fixed_in_place(refusal)) {
                    const owned::Descriptor inside(::openat(
                        dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    if (inside.get() >= 0)
                        look_into_refused(inside.get(), refusal.at, std::span(&refusal, 1),
                                          depth + 1, folder, look, tally);
                }
                continue;
            }
            if (ours && depth < kMostDepth)
                look_into(opened->get(), at / name, depth + 1, folder, look, tally);
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;  // sockets and FIFOs of the user's running programs are not opened here
        if (auto refusal =
                owned::judge_entry_at(dir, at, name, info, folder.owners, look.narrows()))
            look.refused_as_found(std::move(*refusal), folder.path, tally);
    }
}

// Why what the program keeps in the folder open at `fd` (at `at`) cannot be private, when it lies
// on a drive that keeps no modes and the mount lets others in: said once, with what works.
std::optional<std::string> unprivate(int fd, const fs::path& at) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (info.st_mode & 077) == 0)
        return std::nullopt;
    const auto modeless = support::file_modes::modeless_at(fd);
    if (!modeless)
        return std::nullopt;
    return fmt::format(
        "what the program keeps in {} cannot be private there: it shows as {:04o}, "
        "so other users of this computer can read it, and {}",
        owned::shell_quoted(at), info.st_mode & 07777,
        support::file_modes::advice(*modeless, ::geteuid(), ::getegid()));
}

// The lines that follow a folder's named refusals: for each kind that one command puts right,
// when there are several of it or some were not named, how many and the command; then how many
// more no one command covers.
void summarise(const Folder& folder, const Tally& tally, Scan& out) {
    const std::string at = owned::shell_quoted(folder.path);
    for (std::size_t i = 0; i + 1 < kShares; ++i) {
        const auto share = static_cast<Share>(i);
        const std::size_t all = tally.named[i] + tally.unnamed[i];
        if (all < 2 && tally.unnamed[i] == 0)
            continue;
        const std::string unnamed =
            tally.unnamed[i] == 0 ? std::string()
                                  : fmt::format(" ({} of them not named above)", tally.unnamed[i]);
        if (share == Share::chmod) {
            if (auto modeless = support::file_modes::modeless_at(folder.path)) {
                out.lines.push_back(
                    fmt::format("{} entries in {}{} {}; {}", all, at, unnamed, what_share_is(share),
                                support::file_modes::advice(*modeless, ::geteuid(), ::getegid())));
                continue;
            }
        }
        out.lines.push_back(
            fmt::format("{} entries in {}{} {}; to put all of them right at once, "
                        "run:\n{}",
                        all, at, unnamed, what_share_is(share),
                        command_for(share, folder.path, folder.owners)));
    }
    if (const std::size_t rest = tally.unnamed[static_cast<std::size_t>(Share::none)]; rest > 0)
        out.lines.push_back(fmt::format(
            "{} more entries in {} are refused and not named above (files with other hard links, "
            "entries you cannot open, entries of other kinds): each is named at a start once "
            "fewer are refused",
            rest, at));
}

}  // namespace

void log_narrowing() {
    owned::set_narrowed_observer(log_narrowed);
}

std::string narrowed_text(const fs::path& entry, mode_t before, mode_t after) {
    const bool group_wrote = (before & S_IWGRP) != 0 && (after & S_IWGRP) == 0;
    return fmt::format(
        "narrowed {} from {:04o} to {:04o}: {}what the program keeps is its owner's alone",
        entry.string(), before, after,
        group_wrote ? "only its owner's group could write to it, and " : "");
}

void log_narrowed(const fs::path& entry, mode_t before, mode_t after) {
    logging::info(kTarget, narrowed_text(entry, before, after));
}

namespace {

// Looks over `folders` into `out`, as scan_at_start says; `quiet` gets the lines logged before.
void look_over(std::span<const Folder> folders, Scan& out, std::vector<std::size_t>& quiet,
               std::optional<std::string>& unprivate_line) {
    Look look(out);
    for (const Folder& folder : folders) {
        Tally tally;
        // The folder itself, or one on its way, refused (and logged as it was resolved, when it
        // was refused before): kept whatever the room, since nothing in it is used. What the
        // fixes of such folders, made, would leave refused on the way and in it is named too,
        // so that one start tells all.
        const auto past_refusal = [&](owned::Refusal refusal) {
            std::vector<owned::Refusal> passed;
            std::vector<fs::path> passed_at;
            while (fixed_in_place(refusal) && passed.size() < kMostDepth) {
                passed_at.push_back(refusal.at);
                passed.push_back(std::move(refusal));
                auto inside = owned::open_folder_past(folder.path, passed_at, folder.owners);
                if (!inside) {
                    if (inside.error().missing() || std::find(passed_at.begin(), passed_at.end(),
                                                              inside.error().at) != passed_at.end())
                        return;
                    refusal = std::move(inside.error());
                    out.lines.push_back(line_of(refusal));
                    out.named.push_back(refusal);
                    continue;
                }
                // Its real path, as the kernel reached it.
                std::error_code unknown;
                fs::path at =
                    fs::read_symlink(fmt::format("/proc/self/fd/{}", inside->get()), unknown);
                if (unknown)
                    at = folder.path;
                const Folder within{at, folder.owners, std::nullopt};
                look_into_refused(inside->get(), at, passed, 0, within, look, tally);
                summarise(within, tally, out);
                return;
            }
        };
        if (folder.refused) {
            out.lines.push_back(line_of(*folder.refused));
            out.named.push_back(*folder.refused);
            quiet.push_back(out.lines.size() - 1);
            past_refusal(*folder.refused);
            continue;
        }
        auto opened = owned::open_folder(folder.path, folder.owners);
        if (!opened) {
            if (!opened.error().missing()) {
                out.lines.push_back(line_of(opened.error()));
                out.named.push_back(opened.error());
                past_refusal(std::move(opened.error()));
            }
            continue;
        }
        auto real = owned::resolve_folder(folder.path, folder.owners);
        const fs::path at = real ? *real : folder.path;
        if (folder.owners == owned::Owners::user) {
            if (auto shared = unprivate(opened->get(), at)) {
                out.lines.push_back(*shared);
                unprivate_line = std::move(shared);
            }
        }
        look_into(opened->get(), at, 0, Folder{at, folder.owners, std::nullopt}, look, tally);
        summarise(Folder{at, folder.owners, std::nullopt}, tally, out);
    }
}

}  // namespace

Scan scan_at_start(std::span<const Folder> folders) {
    Scan out;
    // The lines of folders refused before the scan, which were logged then.
    std::vector<std::size_t> quiet;
    std::optional<std::string> unprivate_line;
    try {
        look_over(folders, out, quiet, unprivate_line);
    } catch (const std::exception& fault) {
        // The look only tells; whatever stops it, the start goes on with what it found.
        logging::error(kTarget, fmt::format("the look over the program's folders stopped: {}",
                                            support::text::escape_ill_formed(fault.what())));
    }
    // Every name in them as the log and the page can hold it.
    for (std::string& line : out.lines)
        line = support::text::escape_ill_formed(line);
    if (unprivate_line)
        unprivate_line = support::text::escape_ill_formed(*unprivate_line);
    for (std::size_t i = 0; i < out.lines.size(); ++i)
        if (std::find(quiet.begin(), quiet.end(), i) == quiet.end())
            logging::warn(kTarget, out.lines[i]);
    const std::lock_guard lock(kept_mutex());
    kept() = out.lines;
    kept_unprivate() = std::move(unprivate_line);
    return out;
}

std::vector<std::string> start_refusals() {
    const std::lock_guard lock(kept_mutex());
    return kept();
}

std::optional<std::string> files_not_private() {
    const std::lock_guard lock(kept_mutex());
    return kept_unprivate();
}

}  // namespace brindlecove::runtime::folder_trust

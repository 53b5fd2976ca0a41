// Opening what lies in the program's folders: only an entry of the user's own, in a folder of
// theirs, below folders that no other user could swap it out of, is opened; anything else is
// refused with its reason and, where the entry itself is at fault, what to remove.

#include "support/owned_entry.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/folder_trust.hpp"
#include "runtime/logging/sanitize.hpp"
#include "support/file_modes.hpp"
#include "support/refusal_advice.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::support::owned_entry {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;

constexpr uid_t kOtherUser = 65534;

void write(const fs::path& file, const std::string& text, mode_t mode = 0600) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0) << file;
}

void folder(const fs::path& dir, mode_t mode) {
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Sets the access ACL of `path` from its text form ("u::rw-,u:nobody:rw-,g::---,m::rw-,o::---").
void set_acl(const fs::path& path, const std::string& text) {
    acl_t acl = ::acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr) << text;
    EXPECT_EQ(::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0) << path << " " << text;
    ::acl_free(acl);
}

// What the start-up look, which asks this rule of every entry, refuses below `dir`.
std::vector<Refusal> look(const fs::path& dir) {
    const std::vector<brindlecove::runtime::folder_trust::Folder> folders = {{dir}};
    return brindlecove::runtime::folder_trust::scan_at_start(folders).named;
}

// What `act` answers when run as the user `uid` (who is not root), in a child process: becoming
// another user takes root, and a test that runs as root would otherwise open everything.
std::string as_user(uid_t uid, const std::function<std::string()>& act) {
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        ::close(report[0]);
        std::string out;
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            out = "could not become the other user";
        else
            out = act();
        (void)!::write(report[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got;
}

std::string user_name_for_test() {
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

// A refusal as the rows below compare it: what was found, the command and its path.
std::string described(const std::optional<Refusal>& refusal) {
    if (!refusal)
        return "used";
    return fmt::format("{} {} {}", static_cast<int>(refusal->found),
                       static_cast<int>(refusal->fix.command), refusal->fix.path.string());
}

std::string described(Found found, Command command, const fs::path& at) {
    return fmt::format("{} {} {}", static_cast<int>(found), static_cast<int>(command), at.string());
}

std::optional<Refusal> refusal_of_read(const fs::path& file, Owners owners = Owners::user) {
    auto opened = open_file(file, owners);
    return opened ? std::nullopt : std::optional(opened.error());
}

// What is the user's own is read, wherever the way to it leads through folders that only they
// or root can change, or that others may write to only with the sticky bit (as /tmp).
TEST(OwnedEntry, AnEntryOfOursIsOpenedAndRead) {
    const TempDir temp("bcv-owned");
    struct Case {
        std::string name;
        std::function<fs::path()> make;  // answers the file to read
    };
    const std::vector<Case> cases = {
        {"in a private folder", [&] { return temp / "a" / "data" / "file.json"; }},
        {"in a folder others may read",
         [&] {
             folder(temp / "b" / "data", 0755);
             return temp / "b" / "data" / "file.json";
         }},
        {"below a sticky folder anyone may write to",
         [&] {
             folder(temp / "c" / "shared", 01777);
             return temp / "c" / "shared" / "data" / "file.json";
         }},
        {"below a link to a folder of ours",
         [&] {
             fs::create_directories(temp / "d" / "real");
             fs::create_directory_symlink("real", temp / "d" / "link");
             return temp / "d" / "link" / "data" / "file.json";
         }},
        {"named with a dot step", [&] { return temp / "e" / "data" / "." / "file.json"; }},
        {"at the user's own link to a file of theirs (as GNU stow makes)",
         [&] {
             write(temp / "f" / "dotfiles" / "file.json", "{\"a\":1}");
             fs::create_directories(temp / "f" / "data");
             fs::create_symlink("../dotfiles/file.json", temp / "f" / "data" / "file.json");
             return temp / "f" / "data" / "file.json";
         }},
        {"in a folder that is the user's own link to a folder of theirs",
         [&] {
             fs::create_directories(temp / "g" / "disk" / "data");
             fs::create_directory_symlink("disk/data", temp / "g" / "data");
             return temp / "g" / "data" / "file.json";
         }},
        {"below a folder above ours writable by the user's private group",
         [&] {
             folder(temp / "h" / "home", 0775);
             return temp / "h" / "home" / "data" / "file.json";
         }},
    };
    const ScopedGroupLookup private_groups([](gid_t, uid_t) { return false; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make();
        if (!fs::is_symlink(file))
            write(fs::weakly_canonical(file), "{\"a\":1}");
        const auto read = read_owned_file(file);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, "{\"a\":1}");
        EXPECT_TRUE(open_folder(file.parent_path()).has_value());
    }

    // Missing is missing, not refused: a file, and a folder on its way.
    for (const fs::path& missing : {temp / "a" / "data" / "none.json", temp / "none" / "f.json"}) {
        const auto read = read_owned_file(missing);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().missing()) << read.error().message();
        EXPECT_FALSE(open_folder(missing).has_value());
        EXPECT_TRUE(open_folder(missing).error().missing());
    }
}

// `..` is taken from where a link led, as the kernel takes it, never from the link's text: the
// folder resolved is the one every reader and writer reaches.
TEST(OwnedEntry, DotDotAfterALinkGoesUpFromTheLinksTarget) {
    const TempDir temp("bcv-owned");
    fs::create_directories(temp / "disk" / "share");
    fs::create_directories(temp / "disk" / "share2");
    fs::create_directories(temp / "home" / ".local");
    fs::create_directories(temp / "home" / ".local" / "share2");  // where text would lead
    fs::create_directory_symlink(temp / "disk" / "share", temp / "home" / ".local" / "share");
    const fs::path given = temp / "home" / ".local" / "share" / ".." / "share2" / "app";

    const auto resolved = resolve_folder(given);
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(*resolved, fs::canonical(temp.path()) / "disk" / "share2" / "app");
    ASSERT_TRUE(make_folder(given).has_value());
    EXPECT_TRUE(fs::is_directory(temp / "disk" / "share2" / "app"));
    EXPECT_FALSE(fs::exists(temp / "home" / ".local" / "share2" / "app"));
    write(temp / "disk" / "share2" / "app" / "jobs.json", "{}");
    EXPECT_TRUE(read_owned_file(given / "jobs.json").has_value());
}

// An entry of the user's own that only their private group could write (an older build's or a
// restore's 0775 and 0664) is narrowed to its owner and used, with the narrowing told; the same
// modes with a group that has another member are refused with the chmod that keeps the data.
TEST(OwnedEntry, TheUsersOwnGroupIsNarrowedAndASharedGroupIsRefused) {
    std::vector<std::pair<fs::path, mode_t>> told;
    set_narrowed_observer(
        [&](const fs::path& entry, mode_t before, mode_t) { told.emplace_back(entry, before); });
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared group" : "private group");
        const ScopedGroupLookup groups([shared](gid_t, uid_t) { return shared; });
        told.clear();
        const TempDir temp("bcv-owned");
        const fs::path data = fs::canonical(temp.path()) / "data";
        folder(data / "secure_store", 0775);
        write(data / "secure_store" / "session.enc.json", "{}", 0664);
        ASSERT_EQ(::chmod(data.c_str(), 0775), 0);

        const auto opened = open_folder(data);
        const auto read = read_owned_file(data / "secure_store" / "session.enc.json");
        if (shared) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message(),
                      fmt::format("could not use '{0}': other users can write to it; to take "
                                  "their write access away, run:\nchmod go-w '{0}'",
                                  data.string()));
            EXPECT_EQ(opened.error().found, Found::others_can_write);
            EXPECT_FALSE(opened.error().removes());
            // The folder, and what its fix leaves refused in it, each named once.
            std::vector<fs::path> named;
            for (const Refusal& refusal : look(data))
                named.push_back(refusal.entry);
            EXPECT_EQ(named, (std::vector<fs::path>{data, data / "secure_store",
                                                    data / "secure_store" / "session.enc.json"}));
            EXPECT_EQ(mode_of(data), 0775u) << "a refused entry is left as it was";
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().message();
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "secure_store"), 0700u);
        EXPECT_EQ(mode_of(data / "secure_store" / "session.enc.json"), 0600u);
        EXPECT_EQ(told.size(), 3u);
    }
    set_narrowed_observer(nullptr);
}

// The look names every entry the rule refuses at once, not one per start, and narrows the rest.
TEST(OwnedEntry, TheLookNamesEveryRefusedEntryAtOnce) {
    const ScopedGroupLookup groups([](gid_t, uid_t) { return false; });
    const TempDir temp("bcv-owned");
    const fs::path data = fs::canonical(temp.path()) / "data";
    folder(data, 0700);
    write(data / "publishing_jobs.json", "[]", 0666);
    write(data / "identity_map.json", "{}", 0664);
    folder(data / "tls", 0777);
    write(data / "tls" / "localhost.pem", "x");
    fs::create_symlink("/etc/passwd", data / "link");
    std::vector<std::string> named;
    for (const Refusal& refusal : look(data))
        named.push_back(refusal.entry.filename().string());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"publishing_jobs.json", "tls"}));
    EXPECT_EQ(mode_of(data / "identity_map.json"), 0600u);
    EXPECT_TRUE(look(temp / "none").empty());
}

// A lock file is the user's own regular file, never a link: anything else is refused with its
// name before anything could wait on it, and a new one is 0600 whatever the umask.
TEST(OwnedEntry, ALockFileIsTheUsersOwn) {
    const TempDir temp("bcv-owned");
    const fs::path dir = fs::canonical(temp.path());
    const mode_t old = ::umask(002);
    ASSERT_TRUE(open_lock_file(dir / ".key.lock").has_value());
    ::umask(old);
    EXPECT_EQ(mode_of(dir / ".key.lock"), 0600u);
    ASSERT_TRUE(open_lock_file(dir / ".key.lock").has_value()) << "found, and used";

    fs::create_symlink(dir / ".key.lock", dir / ".linked.lock");
    const auto linked = open_lock_file(dir / ".linked.lock");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(),
              fmt::format("could not use '{0}': not a regular file; to remove it (nothing of yours "
                          "is in it), run:\nrm -- '{0}'",
                          (dir / ".linked.lock").string()));
    if (::geteuid() == 0) {
        write(dir / ".planted.lock", "", 0644);
        ASSERT_EQ(::chown((dir / ".planted.lock").c_str(), kOtherUser, kOtherUser), 0);
        const auto planted = open_lock_file(dir / ".planted.lock");
        ASSERT_FALSE(planted);
        EXPECT_EQ(planted.error().found, Found::another_user);
        EXPECT_EQ(planted.error().fix.command, Command::remove);
        EXPECT_TRUE(planted.error().removes());
    }
}

// What another user planted while a folder was open to them, what others can write to, or a
// folder they could swap, is refused with what was found and the fix that keeps the person's
// data: removing or moving aside only what is not the person's, never adopting another user's
// entry. Giving an entry away takes root; those cases are skipped otherwise.
TEST(OwnedEntry, WhatIsNotOursIsRefusedWithWhatWasFoundAndItsFix) {
    const bool root = ::geteuid() == 0;
    const ScopedGroupLookup shared_groups([](gid_t, uid_t) { return true; });
    struct Expected {
        fs::path asked;
        fs::path at;  // the entry at fault, the fix's path
        Found found;
        Command command;
    };
    struct Case {
        std::string name;
        bool needs_root;
        // Plants in `dir` and answers what to ask for and what its refusal holds.
        std::function<Expected(const fs::path& dir)> plant;
        bool folder = false;  // ask open_folder, else read_file
    };
    const auto give_away = [](const fs::path& entry) {
        EXPECT_EQ(::lchown(entry.c_str(), kOtherUser, kOtherUser), 0) << entry;
    };
    const std::vector<Case> cases = {
        {"another user's link to a file of ours", true,
         [&](const fs::path& dir) {
             write(dir / "mine.json", "{}");
             fs::create_symlink(dir / "mine.json", dir / "jobs.json");
             give_away(dir / "jobs.json");
             return Expected{dir / "jobs.json", dir / "jobs.json", Found::foreign_link,
                             Command::remove};
         }},
        {"a file anyone may write to", false,
         [&](const fs::path& dir) {
             write(dir / "jobs.json", "{}", 0666);
             return Expected{dir / "jobs.json", dir / "jobs.json", Found::others_can_write,
                             Command::chmod_go_w};
         }},
        {"a file a shared group may write to", false,
         [&](const fs::path& dir) {
             write(dir / "jobs.json", "{}", 0620);
             return Expected{dir / "jobs.json", dir / "jobs.json", Found::others_can_write,
                             Command::chmod_go_w};
         }},
        {"a FIFO", false,
         [&](const fs::path& dir) {
             EXPECT_EQ(::mkfifo((dir / "jobs.json").c_str(), 0600), 0);
             return Expected{dir / "jobs.json", dir / "jobs.json", Found::not_regular_file,
                             Command::move_aside};
         }},
        {"another user's file, private", true,
         [&](const fs::path& dir) {
             write(dir / "jobs.json", "{}", 0600);
             give_away(dir / "jobs.json");
             return Expected{dir / "jobs.json", dir / "jobs.json", Found::another_user,
                             Command::remove};
         }},
        {"a file of an owner with no account here (a copy from another machine)", true,
         [&](const fs::path& dir) {
             write(dir / "jobs.json", "{}", 0600);
             EXPECT_EQ(::chown((dir / "jobs.json").c_str(), 54321, 54321), 0);
             return Expected{dir / "jobs.json", dir / "jobs.json", Found::unknown_owner,
                             Command::chown_to_user};
         }},
        {"a file below another user's link at its folder's name", true,
         [&](const fs::path& dir) {
             write(dir.parent_path() / "elsewhere" / "localhost.pem", "planted");
             fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir / "tls");
             give_away(dir / "tls");
             return Expected{dir / "tls" / "localhost.pem", dir / "tls", Found::foreign_link,
                             Command::remove};
         }},
        {"a file in a folder anyone may write to", false,
         [&](const fs::path& dir) {
             write(dir / "tls" / "localhost.pem", "x");
             EXPECT_EQ(::chmod((dir / "tls").c_str(), 0777), 0);
             return Expected{dir / "tls" / "localhost.pem", dir / "tls", Found::others_can_write,
                             Command::chmod_go_w};
         }},
        {"a file in another user's folder", true,
         [&](const fs::path& dir) {
             write(dir / "tls" / "localhost.pem", "x");
             give_away(dir / "tls");
             return Expected{dir / "tls" / "localhost.pem", dir / "tls", Found::another_user,
                             Command::move_aside};
         }},
        {"a folder that is another user's link", true,
         [&](const fs::path& dir) {
             fs::create_directories(dir.parent_path() / "elsewhere");
             fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir / "webkit");
             give_away(dir / "webkit");
             return Expected{dir / "webkit", dir / "webkit", Found::foreign_link, Command::remove};
         },
         true},
        {"a folder anyone may write to", false,
         [&](const fs::path& dir) {
             folder(dir / "webkit", 0777);
             return Expected{dir / "webkit", dir / "webkit", Found::others_can_write,
                             Command::chmod_go_w};
         },
         true},
        {"a folder anyone may write to, reached by the user's own link ending in /.", false,
         [&](const fs::path& dir) {
             folder(dir / "real", 0777);
             fs::create_directory_symlink("real/.", dir / "webkit");
             return Expected{dir / "webkit", dir / "real", Found::others_can_write,
                             Command::chmod_go_w};
         },
         true},
        {"another user's folder", true,
         [&](const fs::path& dir) {
             folder(dir / "webkit", 0700);
             give_away(dir / "webkit");
             return Expected{dir / "webkit", dir / "webkit", Found::another_user,
                             Command::move_aside};
         },
         true},
        {"a file where a folder should be", false,
         [&](const fs::path& dir) {
             write(dir / "webkit", "x");
             return Expected{dir / "webkit", dir / "webkit", Found::not_folder,
                             Command::move_aside};
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root)
            continue;
        SCOPED_TRACE(c.name);
        const TempDir temp("bcv-owned");
        const fs::path dir = fs::canonical(temp.path()) / "data";
        folder(dir, 0700);
        const Expected want = c.plant(dir);
        std::optional<Refusal> refusal;
        if (c.folder) {
            if (auto opened = open_folder(want.asked); !opened)
                refusal = opened.error();
        } else if (auto read = read_owned_file(want.asked); !read) {
            refusal = read.error();
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->found, want.found) << refusal->message();
        EXPECT_EQ(refusal->fix.command, want.command) << refusal->message();
        EXPECT_EQ(refusal->fix.path, want.at);
        EXPECT_FALSE(refusal->missing());
        // A chown is offered only for root's and for an owner with no account here.
        EXPECT_EQ(refusal->fix.command == Command::chown_to_user,
                  want.found == Found::root || want.found == Found::unknown_owner);
    }
}

// A folder that others could rename our folder out of (not the user's or root's, or writable by
// others without the sticky bit) refuses everything below it, even where a link leads through
// it and even where what is asked for is missing: nothing is made there either.
TEST(OwnedEntry, AFolderAboveThatOthersCouldSwapRefusesWhatIsBelow) {
    const bool root = ::geteuid() == 0;
    const ScopedGroupLookup shared_groups([](gid_t, uid_t) { return true; });
    struct Case {
        std::string name;
        bool needs_root;
        std::function<void(const fs::path& above)> make;
        std::string reason;  // of `above`
    };
    const std::vector<Case> cases = {
        {"writable by anyone, no sticky bit", false,
         [](const fs::path& above) { folder(above, 0777); },
         "other users can write to the folder '{0}' above it; to take their write access away, "
         "run:\nchmod go-w '{0}'"},
        // A folder a group shares on purpose keeps its sharing with the sticky bit.
        {"writable by a shared group, no sticky bit", false,
         [](const fs::path& above) { folder(above, 0775); },
         "other users can write to the folder '{0}' above it; to take their write access away, "
         "run:\nchmod go-w '{0}'\nor, to keep sharing it, so that they can still write to it but "
         "cannot rename or remove what is yours, run:\nchmod +t '{0}'"},
        {"another user's", true,
         [](const fs::path& above) {
             folder(above, 0755);
             EXPECT_EQ(::chown(above.c_str(), kOtherUser, kOtherUser), 0);
         },
         "the folder '{}' above it belongs to another user"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root)
            continue;
        SCOPED_TRACE(c.name);
        const TempDir temp("bcv-owned");
        const fs::path above = fs::canonical(temp.path()) / "shared";
        const fs::path data = above / "home" / "data";
        folder(data, 0700);
        write(data / "jobs.json", "{}");
        c.make(above);
        fs::create_directory_symlink(above / "home", above.parent_path() / "link");
        const std::string reason = fmt::format(fmt::runtime(c.reason), above.string());

        for (const fs::path& base : {data, above.parent_path() / "link" / "data"}) {
            SCOPED_TRACE(base.string());
            const auto read = read_owned_file(base / "jobs.json");
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message(),
                      fmt::format("could not use '{}': {}", (base / "jobs.json").string(), reason));
            const auto opened = open_folder(base);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message(),
                      fmt::format("could not use '{}': {}", base.string(), reason));

            const auto made = make_folder(base / "new" / "webkit");
            ASSERT_FALSE(made);
            EXPECT_FALSE(made.error().missing());
            EXPECT_FALSE(fs::exists(data / "new")) << "made below a folder others could swap";
        }
    }
}

// make_folder makes what is missing (its own folder 0700, the folders above it not writable by
// others), narrows a folder of ours that others may read, and refuses, leaving as it was, what
// open_folder refuses.
TEST(OwnedEntry, MakeFolderMakesWhatIsMissingAndRefusesWhatIsPlanted) {
    const TempDir temp("bcv-owned");
    ASSERT_TRUE(make_folder(temp / "a" / "b" / "webkit").has_value());
    EXPECT_EQ(mode_of(temp / "a" / "b" / "webkit"), 0700u);
    EXPECT_EQ(mode_of(temp / "a") & 022, 0u);
    EXPECT_TRUE(make_folder(temp / "a" / "b" / "webkit").has_value()) << "made once, then kept";

    folder(temp / "earlier", 0755);
    ASSERT_TRUE(make_folder(temp / "earlier").has_value());
    EXPECT_EQ(mode_of(temp / "earlier"), 0700u);

    if (::geteuid() == 0) {
        const fs::path at = fs::canonical(temp.path());
        fs::create_directories(at / "elsewhere");
        fs::create_directory_symlink(at / "elsewhere", at / "planted");
        ASSERT_EQ(::lchown((at / "planted").c_str(), kOtherUser, kOtherUser), 0);
        const auto made = make_folder(at / "planted");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(),
                  fmt::format("could not use '{0}': a symbolic link another user made; to remove "
                              "the link (what it leads to stays), run:\nrm -- '{0}'",
                              (at / "planted").string()));
        EXPECT_TRUE(fs::is_symlink(at / "planted"));
        EXPECT_TRUE(fs::is_empty(at / "elsewhere"));
    }
    const mode_t old = ::umask(002);
    ASSERT_TRUE(make_folder(temp / "umask" / "secure_store").has_value());
    ::umask(old);
    EXPECT_EQ(mode_of(temp / "umask"), 0700u);
    EXPECT_EQ(mode_of(temp / "umask" / "secure_store"), 0700u);

    folder(temp / "open", 0777);
    EXPECT_FALSE(make_folder(temp / "open").has_value());
    EXPECT_EQ(mode_of(temp / "open"), 0777u) << "a refused folder is not narrowed";
}

// Root is not another user: as a user who is not root, root's entry in a folder of theirs (a
// backup restored with sudo) is refused with the chown that gives it back, never "remove it",
// and a settings folder and file root provisioned are used. Played as `nobody` in a child
// process, since becoming another user takes root.
TEST(OwnedEntry, RootsEntriesAreGivenBackAndRootsSettingsAreUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing a user who is not root takes root";
    const TempDir temp("bcv-owned");
    const fs::path top = fs::canonical(temp.path());
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const fs::path home = top / "home";
    folder(home / "data", 0700);
    folder(home / "config", 0755);
    for (const fs::path& dir : {home, home / "data"})
        ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
    write(home / "data" / "publishing_jobs.json", "[]", 0644);  // root's, restored
    write(home / "config" / ".env", "A=1\n", 0644);             // root's, provisioned

    const std::string got = as_user(kOtherUser, [&] {
        std::string out;
        const auto jobs = read_owned_file(home / "data" / "publishing_jobs.json");
        out += jobs ? "read" : jobs.error().message() + (jobs.error().removes() ? " (remove)" : "");
        out += "\n";
        out += open_file(home / "config" / ".env", Owners::user_or_root) ? "settings used"
                                                                         : "settings refused";
        out += "\n";
        out +=
            open_folder(home / "config", Owners::user_or_root) ? "folder used" : "folder refused";
        return out;
    });
    const fs::path jobs = home / "data" / "publishing_jobs.json";
    EXPECT_EQ(got, fmt::format("could not use '{0}': it belongs to root; to give it back to you, "
                               "run:\nsudo chown -h nobody: -- '{0}'\n"
                               "settings used\nfolder used",
                               jobs.string()));
}

// Who can write to an entry is everyone its ACL lets write: a named user other than the user,
// or a named group with another member, while the mask lets them. Such an entry is refused, not
// narrowed, naming the entry and the setfacl that takes it out; an ACL that lets only the user
// write, or whose mask lets nobody named write, is used.
TEST(OwnedEntry, AnAclThatLetsOthersWriteIsRefused) {
    const ScopedGroupLookup groups([](gid_t group, uid_t) { return group == 65534; });
    const std::string me = std::to_string(::geteuid());
    struct Case {
        std::string name;
        std::string acl;
        // Answers what to ask for, given the folder; the ACL is set on `at`.
        bool on_folder_above = false;
        Owners owners = Owners::user;
        std::optional<std::string> entry;  // the setfacl -x argument; "" for -b; none: used
    };
    const std::vector<Case> cases = {
        {"a named user who is not the user", "u::rw-,u:nobody:rw-,g::---,m::rw-,o::---", false,
         Owners::user, "u:nobody"},
        {"a named user, on a settings file", "u::rw-,u:nobody:rw-,g::---,m::rw-,o::---", false,
         Owners::user_or_root, "u:nobody"},
        {"a named group with another member", "u::rw-,g::---,g:65534:rw-,m::rw-,o::---", false,
         Owners::user, "g:nogroup"},
        {"two of them", "u::rw-,u:nobody:rw-,g::---,g:65534:rw-,m::rw-,o::---", false, Owners::user,
         ""},
        {"a folder above the data folder", "u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::r-x", true,
         Owners::user, "u:nobody"},
        {"the user named", fmt::format("u::rw-,u:{}:rw-,g::---,m::rw-,o::---", me), false,
         Owners::user, std::nullopt},
        {"a named group of the user's alone", "u::rw-,g::---,g:0:rw-,m::rw-,o::---", false,
         Owners::user, std::nullopt},
        {"a named user the mask keeps from writing", "u::rw-,u:nobody:rw-,g::---,m::r--,o::---",
         false, Owners::user, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp("bcv-owned");
        const fs::path above = fs::canonical(temp.path()) / "share";
        const fs::path data = above / "data";
        folder(data, 0700);
        write(data / "jobs.json", "{}");
        const fs::path at = c.on_folder_above ? above : data / "jobs.json";
        set_acl(at, c.acl);
        const auto refusal = refusal_of_read(data / "jobs.json", c.owners);
        // The start-up look, which reads an ACL only where the mode leaves a doubt, answers alike.
        const auto looked = look(data);
        EXPECT_EQ(described(looked.empty() ? std::nullopt : std::optional(looked.front())),
                  described(refusal));
        EXPECT_LE(looked.size(), 1u);
        if (!c.entry) {
            EXPECT_EQ(described(refusal), "used") << refusal->message();
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(described(refusal), described(Found::acl, Command::remove_acl, at));
        EXPECT_EQ(refusal->fix.argument, *c.entry);
        EXPECT_EQ(refusal->above, c.on_folder_above);
        const std::string command = command_text(refusal->fix);
        EXPECT_EQ(command, c.entry->empty()
                               ? fmt::format("setfacl -b '{}'", at.string())
                               : fmt::format("setfacl -x {} '{}'", *c.entry, at.string()));
        // A folder above ours may keep what its ACL shares with the sticky bit instead.
        EXPECT_TRUE(refusal->message().ends_with(
            c.on_folder_above ? fmt::format("\nchmod +t '{}'", at.string()) : "\n" + command))
            << refusal->message();
        EXPECT_NE(refusal->message().find(":\n" + command), std::string::npos);
        if (!c.entry->empty()) {
            EXPECT_NE(refusal->message().find(*c.entry), std::string::npos);
        }
        // Refused, not narrowed: a chmod would take the person's own group's write with it.
        EXPECT_EQ(mode_of(at) & 070, c.on_folder_above ? 070u : 060u);
    }
}

// A file with other hard links shares its mode, owner and content with names elsewhere. The
// person's own `cp -al` backup is used (and not narrowed: that would change the backup too);
// one that fails the rule is refused with removing its name as the fix, never a chown that its
// other names would share; when it is the person's own file, taking the write access away from
// it (and so from its other names) is offered beside that, saying so.
TEST(OwnedEntry, AHardLinkedFileIsUsedWhenItPassesAndOtherwiseOnlyItsNameGoes) {
    const TempDir temp("bcv-owned");
    const fs::path top = fs::canonical(temp.path());
    const fs::path data = top / "data";
    folder(data, 0700);
    write(data / "jobs.json", "[]", 0660);
    fs::create_directories(top / "backup");
    fs::create_hard_link(data / "jobs.json", top / "backup" / "jobs.json");
    {
        const ScopedGroupLookup private_groups([](gid_t, uid_t) { return false; });
        const auto read = read_owned_file(data / "jobs.json");
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, "[]");
        EXPECT_EQ(mode_of(data / "jobs.json"), 0660u) << "narrowed, and the backup with it";
        EXPECT_TRUE(look(data).empty());
    }

    // The team's document, writable by the team, linked in as the store.
    const ScopedGroupLookup shared_groups([](gid_t, uid_t) { return true; });
    write(top / "team" / "doc.txt", "the team's text", 0664);
    fs::create_hard_link(top / "team" / "doc.txt", data / "publishing_jobs.json");
    const auto refusal = refusal_of_read(data / "publishing_jobs.json");
    EXPECT_EQ(described(refusal),
              described(Found::hard_link, Command::remove, data / "publishing_jobs.json"));
    const std::string message = refusal ? refusal->message() : "";
    EXPECT_EQ(message.find("chown"), std::string::npos) << message;
    EXPECT_NE(message.find(fmt::format(":\nrm -- '{}'\nor, as it is yours, to keep it and take "
                                       "that write access away from it (and so from its other "
                                       "names), run:\nchmod g-w '{}'",
                                       (data / "publishing_jobs.json").string(),
                                       (data / "publishing_jobs.json").string())),
              std::string::npos)
        << message;
    EXPECT_EQ(command_text(refusal->fix),
              fmt::format("rm -- '{}'", (data / "publishing_jobs.json").string()));
    const auto found = look(data);
    ASSERT_EQ(found.size(), 2u) << "the store and the backup's other name";
    for (const Refusal& each : found)
        EXPECT_EQ(each.found, Found::hard_link) << each.message();
    EXPECT_EQ(mode_of(top / "team" / "doc.txt"), 0664u);
}

// What exists and cannot be opened is judged by what the folder tells of it (its owner and
// mode), never answered as missing: root's file in the user's folder (a restore with sudo), the
// user's own shut to them, a folder root left in the data folder, and a data folder that cannot
// be made because the folder above it is root's, each with the command that puts it right.
// Played as a user who is not root, in a child process.
TEST(OwnedEntry, WhatCannotBeOpenedIsRefusedWithItsFixNeverMissing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing a user who is not root takes root";
    const TempDir temp("bcv-owned");
    const fs::path top = fs::canonical(temp.path());
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const fs::path home = top / "home";
    const fs::path data = home / "data";
    folder(data, 0700);
    write(data / "publishing_jobs.json", "[]", 0600);  // root's, restored
    write(data / "cloud_identity_map.json", "{}", 0);  // theirs, shut to them
    folder(data / "logs", 0700);                       // root's, left by a sudo run
    folder(home / ".local" / "share", 0755);           // root's, no data folder yet
    folder(home / "closed", 0700);                     // root's, closed
    for (const fs::path& mine : {home, data, data / "cloud_identity_map.json", home / ".local"})
        ASSERT_EQ(::chown(mine.c_str(), kOtherUser, kOtherUser), 0);

    const std::string got = as_user(kOtherUser, [&] {
        std::string out;
        const auto row = [&](const std::optional<Refusal>& refusal) {
            out += described(refusal);
            if (refusal)
                out += fmt::format(" {} {}", refusal->missing() ? "missing" : "there",
                                   command_text(refusal->fix));
            out += "\n";
        };
        row(refusal_of_read(data / "publishing_jobs.json"));
        row(refusal_of_read(data / "cloud_identity_map.json"));
        auto made = make_folder(home / ".local" / "share" / "app");
        row(made ? std::nullopt : std::optional(made.error()));
        const auto resolved = resolve_folder(home / ".local" / "share" / "app");
        row(resolved ? std::nullopt : std::optional(resolved.error()));
        made = make_folder(home / "closed" / "app");
        row(made ? std::nullopt : std::optional(made.error()));
        for (const Refusal& each : look(data))
            row(each);
        return out;
    });
    const auto expected = [](Found found, Command command, const fs::path& at,
                             const std::string& text) {
        return described(found, command, at) + " there " + text + "\n";
    };
    const auto chown = [](const fs::path& at) {
        // Root's folder is given back with root's entries in it, never another user's.
        std::string out = fmt::format("sudo chown -h nobody: -- '{}'", at.string());
        if (fs::is_directory(at))
            out += fmt::format(
                " && sudo find '{}' -mindepth 1 \\( -type d ! -uid 0 ! -nouser ! -uid {} -prune "
                "\\) -o ! -type l \\( -uid 0 -o -nouser \\) \\( -type d -o -links 1 \\) "
                "-execdir chown -h nobody: -- {{}} +",
                at.string(), kOtherUser);
        return out;
    };
    const fs::path jobs = data / "publishing_jobs.json";
    const fs::path map = data / "cloud_identity_map.json";
    const fs::path share = home / ".local" / "share";
    std::vector<std::string> scanned = {
        expected(Found::root, Command::chown_to_user, jobs, chown(jobs)),
        expected(Found::cannot_open, Command::chmod_user_access, map,
                 fmt::format("chmod u+rwX '{}'", map.string())),
        expected(Found::root, Command::chown_to_user, data / "logs", chown(data / "logs")),
    };
    std::sort(scanned.begin(), scanned.end());
    std::istringstream lines(got);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line + "\n");
    ASSERT_EQ(rows.size(), 8u) << got;
    EXPECT_EQ(rows[0], expected(Found::root, Command::chown_to_user, jobs, chown(jobs)));
    EXPECT_EQ(rows[1], expected(Found::cannot_open, Command::chmod_user_access, map,
                                fmt::format("chmod u+rwX '{}'", map.string())));
    EXPECT_EQ(rows[2], expected(Found::root, Command::chown_to_user, share, chown(share)));
    EXPECT_EQ(rows[3], rows[2]) << "resolved as it would be made";
    EXPECT_EQ(rows[4], expected(Found::root, Command::chown_to_user, home / "closed",
                                chown(home / "closed")));
    std::vector<std::string> scan_rows(rows.begin() + 5, rows.end());
    std::sort(scan_rows.begin(), scan_rows.end());
    EXPECT_EQ(scan_rows, scanned) << "the look names what every reader refuses";
}

// Advice that cannot be followed where the person is gives way to what can: on a drive that keeps
// no modes (chmod changes nothing there) every answer names the mount options; where a server
// squashes root, the sudo that gives root's folder back is followed by the move aside in the
// person's own folder; and a drive's mount point with no drive mounted says to plug it in or mount
// it, never to give root's folder away (which would make a second data folder on the system disk,
// hidden once the drive is back).
TEST(OwnedEntry, AdviceIsWhatWorksWhereThePersonIs) {
    const TempDir temp("bcv-owned");
    const fs::path data = fs::canonical(temp.path()) / "data";
    folder(data, 0700);
    write(data / "jobs.json", "{}", 0666);
    {
        const support::file_modes::ScopedFileSystems exfat([](int) {
            return support::file_modes::Modeless{"exfat", "/media/ann/USB STICK"};
        });
        const auto refusal = refusal_of_read(data / "jobs.json");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(command_text(refusal->fix), "");
        EXPECT_EQ(refusal->message(),
                  fmt::format("could not use '{}': other users can write to it; {}",
                              (data / "jobs.json").string(),
                              support::file_modes::advice(
                                  support::file_modes::Modeless{"exfat", "/media/ann/USB STICK"},
                                  ::geteuid(), ::getegid())));
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's folders take root";
    // Where the folder lies on a server that squashes root, the sudo is refused: the move aside
    // in the person's own folder follows it, and works.
    {
        const ScopedRootRefusal squashed([&](const fs::path& at) { return at == data; });
        folder(data / "logs", 0700);
        write(data / "logs" / "day.log", "kept");
        Refusal refusal;
        refusal.entry = refusal.at = data / "logs";
        refusal.found = Found::root;
        refusal.error = std::make_error_code(std::errc::operation_not_permitted);
        refusal.fix = ownership_fix(data / "logs");
        const std::string command = command_text(refusal.fix);
        EXPECT_TRUE(command.ends_with(
            fmt::format(" || mv -T -n -- '{0}' '{0}.old'", (data / "logs").string())))
            << command;
        const std::string refused =
            "sudo() { echo 'Permission denied' >&2; return 1; }; " + command;
        std::ofstream(data / "pasted.sh") << refused << "\n";
        EXPECT_EQ(std::system(
                      fmt::format("bash '{}' 2>/dev/null", (data / "pasted.sh").string()).c_str()),
                  0);
        EXPECT_FALSE(fs::exists(data / "logs"));
        EXPECT_TRUE(fs::exists(data / "logs.old" / "day.log"));
        fs::remove(data / "pasted.sh");
    }
    if (!fs::is_directory("/mnt"))
        GTEST_SKIP() << "no /mnt for a mount point";
    const fs::path mount = fmt::format("/mnt/bcv-usb-{}", ::getpid());
    folder(mount, 0755);
    struct Removed {
        fs::path path;
        ~Removed() { fs::remove_all(path); }
    } removed{mount};
    const std::string got = as_user(kOtherUser, [&] {
        auto made = make_folder(mount / "brindlecove");
        if (made)
            return std::string("made");
        return made.error().message() + "|" + command_text(made.error().fix);
    });
    EXPECT_EQ(got,
              fmt::format("could not use '{0}/brindlecove': the folder '{0}' above it belongs "
                          "to root, and you cannot open it or make anything in it; it is where "
                          "a drive is mounted, and no drive is mounted there now: plug the "
                          "drive in or mount it, then start again|",
                          mount.string()));
}

// The group database is asked again once it changes: a group that gains a member while the
// program runs is shared from then on. Adding a group takes root.
TEST(OwnedEntry, AGroupThatGainsAMemberCountsFromThen) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "adding a group takes root";
    // The account tools refuse while another one holds the database's lock: tried again until
    // one run of them has done it.
    const auto run = [](const std::string& command) {
        for (int attempt = 0; attempt < 200; ++attempt)
            if (std::system((command + " >/dev/null 2>&1").c_str()) == 0)
                return true;
        return false;
    };
    const std::string name = fmt::format("bcvg{}", ::getpid());
    ASSERT_TRUE(run("groupadd " + name));
    struct Removed {
        std::function<void()> remove;
        ~Removed() { remove(); }
    } removed{[&] { EXPECT_TRUE(run("groupdel " + name)); }};
    const struct group* made = ::getgrnam(name.c_str());
    ASSERT_NE(made, nullptr);
    const gid_t gid = made->gr_gid;
    EXPECT_FALSE(group_has_other_member(gid, ::geteuid()));
    ASSERT_TRUE(run("gpasswd -a nobody " + name));
    EXPECT_TRUE(group_has_other_member(gid, ::geteuid()));
}

// Every command a refusal shows, for every kind of refusal, is one a shell reads back as that
// command and nothing else: pasted into bash it parses (bash -n), it splits into the words
// expected, whatever the path holds ($(…), backticks, quotes, `;`, spaces, `~`, a newline, a
// leading dash, a secret's shape, `authorization:`, bidirectional controls, bytes that are not
// UTF-8), nothing in the path runs, the message ends with it on a line of its own, and the log's
// masking and escaping leave it as it is.
TEST(OwnedEntry, EveryShownCommandIsPastedAsItsOwnWords) {
    const TempDir temp("bcv-owned");
    const fs::path work = fs::canonical(temp.path());
    const std::vector<fs::path> paths = {work / "tls$(id>PWNED-by-paste)",
                                         work / "old-cache ~",
                                         work / "it's; `id>PWNED`",
                                         work / "a\nb\tc",
                                         work / "-rf",
                                         work / "plain.json",
                                         work / "\u202egpj.exe",
                                         work / "x;code=abc",
                                         work / "y'; password=hunter2 'z",
                                         work / "access_token=abc&id_token=def",
                                         work / "a\nauthorization: x",
                                         work / "Bearer abc",
                                         work / "{\"accessToken\":\"abc\"}",
                                         work / "\xff\xfe-not-utf8",
                                         work / "$'x\\x41'"};
    struct Row {
        Found found;
        bool above;
        Command command;
        bool sudo;
        std::string argument;
        // The words the command splits into, "{}" for the path and "{}.old" beside it.
        std::vector<std::string> words;
    };
    const std::string user = user_name_for_test();
    const std::vector<Row> rows = {
        {Found::others_can_write, false, Command::chmod_go_w, false, "", {"chmod", "go-w", "{}"}},
        {Found::others_can_write,
         true,
         Command::chmod_go_w,
         true,
         "",
         {"sudo", "chmod", "go-w", "{}"}},
        {Found::acl,
         false,
         Command::remove_acl,
         false,
         "u:nobody",
         {"setfacl", "-x", "u:nobody", "{}"}},
        {Found::acl, true, Command::remove_acl, true, "", {"sudo", "setfacl", "-b", "{}"}},
        {Found::acl,
         false,
         Command::remove_acl,
         false,
         "g:team; id",
         {"setfacl", "-x", "g:team; id", "{}"}},
        {Found::root,
         false,
         Command::chown_to_user,
         true,
         "",
         {"sudo", "chown", "-h", user + ":", "--", "{}"}},
        {Found::root,
         true,
         Command::chown_to_user,
         true,
         "",
         {"sudo", "chown", "-h", user + ":", "--", "{}"}},
        {Found::unknown_owner,
         false,
         Command::chown_to_user,
         true,
         "",
         {"sudo", "chown", "-h", user + ":", "--", "{}"}},
        {Found::cannot_open,
         false,
         Command::chmod_user_access,
         false,
         "",
         {"chmod", "u+rwX", "{}"}},
        {Found::cannot_open, true, Command::chmod_user_access, false, "", {"chmod", "u+rwX", "{}"}},
        {Found::another_user, false, Command::remove, false, "", {"rm", "--", "{}"}},
        {Found::another_user,
         false,
         Command::move_aside,
         false,
         "",
         {"mv", "-T", "-n", "--", "{}", "{}.old"}},
        {Found::foreign_link, false, Command::remove, false, "", {"rm", "--", "{}"}},
        {Found::hard_link, false, Command::remove, false, "", {"rm", "--", "{}"}},
        {Found::not_regular_file,
         false,
         Command::move_aside,
         false,
         "",
         {"mv", "-T", "-n", "--", "{}", "{}.old"}},
        {Found::not_folder,
         false,
         Command::move_aside,
         false,
         "",
         {"mv", "-T", "-n", "--", "{}", "{}.old"}},
        {Found::another_user, true, Command::none, false, "", {}},
        {Found::system_error, false, Command::none, false, "", {}},
    };
    for (const Row& row : rows) {
        for (const fs::path& path : paths) {
            SCOPED_TRACE(fmt::format("{} {} {}", static_cast<int>(row.found),
                                     static_cast<int>(row.command), path.string()));
            Refusal refusal;
            refusal.entry = row.above ? path / "data" / "jobs.json" : path;
            refusal.at = path;
            refusal.above = row.above;
            refusal.found = row.found;
            refusal.error = row.found == Found::system_error
                                ? std::make_error_code(std::errc::io_error)
                                : std::make_error_code(std::errc::operation_not_permitted);
            refusal.fix = Fix{row.command, path, row.argument, row.sudo};
            const std::string message = refusal.message();
            // The log and the recent problems show the message as it is: nothing in a path can
            // look like a secret to their masking, end a line or reorder it.
            EXPECT_EQ(runtime::logging::sanitize_value(message), message);
            EXPECT_EQ(runtime::logging::escape_controls(command_text(refusal.fix)),
                      command_text(refusal.fix));
            // Every path in the sentence is quoted as a shell reads it back.
            EXPECT_NE(message.find(shell_quoted(refusal.entry)), std::string::npos) << message;
            if (row.above) {
                EXPECT_NE(message.find(shell_quoted(path)), std::string::npos) << message;
            }
            const std::string command = command_text(refusal.fix);
            if (row.words.empty()) {
                EXPECT_EQ(command, "");
                EXPECT_EQ(message, refusal.sentence());
                continue;
            }
            ASSERT_TRUE(message.ends_with("\n" + command)) << message;
            EXPECT_EQ(message, refusal.sentence() + "\n" + command);
            EXPECT_TRUE(refusal.sentence().ends_with(":")) << refusal.sentence();

            const fs::path script = work / "pasted.sh";
            std::ofstream(script, std::ios::trunc) << command << "\n";
            EXPECT_EQ(std::system(fmt::format("bash -n '{}'", script.string()).c_str()), 0)
                << command;
            // The words as bash splits them, without running the command.
            std::ofstream(script, std::ios::trunc)
                << "set -- " << command << "\nprintf '%s\\0' \"$@\"\n";
            const fs::path words = work / "words";
            ASSERT_EQ(std::system(fmt::format("cd '{}' && bash '{}' > '{}'", work.string(),
                                              script.string(), words.string())
                                      .c_str()),
                      0);
            std::ifstream in(words, std::ios::binary);
            std::vector<std::string> got;
            for (std::string word; std::getline(in, word, '\0');)
                got.push_back(word);
            std::vector<std::string> want;
            for (const std::string& word : row.words)
                want.push_back(word == "{}"       ? path.string()
                               : word == "{}.old" ? path.string() + ".old"
                                                  : word);
            EXPECT_EQ(got, want) << command;
            EXPECT_FALSE(fs::exists(work / "PWNED-by-paste")) << command;
            EXPECT_FALSE(fs::exists(work / "PWNED")) << command;
        }
    }
}

}  // namespace
}  // namespace brindlecove::support::owned_entry

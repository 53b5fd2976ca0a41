// Opening what lies in the program's folders: only an entry of the user's own, in a folder of
// theirs, below folders that no other user could swap it out of, is opened; anything else is
// refused with its reason and, where the entry itself is at fault, what to remove.

#include "support/owned_entry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make();
        write(file.lexically_normal(), "{\"a\":1}");
        const auto read = read_file(file);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, "{\"a\":1}");
        EXPECT_TRUE(open_folder(file.parent_path()).has_value());
    }

    // Missing is missing, not refused: a file, and a folder on its way.
    for (const fs::path& missing : {temp / "a" / "data" / "none.json", temp / "none" / "f.json"}) {
        const auto read = read_file(missing);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().missing()) << read.error().message();
        EXPECT_FALSE(open_folder(missing).has_value());
        EXPECT_TRUE(open_folder(missing).error().missing());
    }
}

// What another user planted while a folder was open to them, or a folder they could swap, is
// refused with its reason; nothing planted is read. Giving an entry away takes root; those
// cases are skipped otherwise.
TEST(OwnedEntry, WhatIsNotOursIsRefusedWithItsReason) {
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string name;
        bool needs_root;
        // Plants in `dir` and answers what to ask for and the refusal's message.
        std::function<std::pair<fs::path, std::string>(const fs::path& dir)> plant;
        bool folder = false;  // ask open_folder, else read_file
    };
    const auto refused = [](const fs::path& entry, std::string_view reason) {
        return fmt::format("could not use {}: {}; remove it", entry.string(), reason);
    };
    const std::vector<Case> cases = {
        {"a link to a file of ours", false,
         [&](const fs::path& dir) {
             write(dir / "mine.json", "{}");
             fs::create_symlink(dir / "mine.json", dir / "jobs.json");
             return std::pair{dir / "jobs.json",
                              refused(dir / "jobs.json", "a symbolic link, not a regular file")};
         }},
        {"a file anyone may write to", false,
         [&](const fs::path& dir) {
             write(dir / "jobs.json", "{}", 0666);
             return std::pair{dir / "jobs.json",
                              refused(dir / "jobs.json", "other users can write to it")};
         }},
        {"a file the group may write to", false,
         [&](const fs::path& dir) {
             write(dir / "jobs.json", "{}", 0620);
             return std::pair{dir / "jobs.json",
                              refused(dir / "jobs.json", "other users can write to it")};
         }},
        {"a FIFO", false,
         [&](const fs::path& dir) {
             EXPECT_EQ(::mkfifo((dir / "jobs.json").c_str(), 0600), 0);
             return std::pair{dir / "jobs.json", refused(dir / "jobs.json", "not a regular file")};
         }},
        {"another user's file, private", true,
         [&](const fs::path& dir) {
             write(dir / "jobs.json", "{}", 0600);
             EXPECT_EQ(::chown((dir / "jobs.json").c_str(), kOtherUser, kOtherUser), 0);
             return std::pair{dir / "jobs.json",
                              refused(dir / "jobs.json", "it belongs to another user")};
         }},
        {"a file below a link at its folder's name", false,
         [&](const fs::path& dir) {
             write(dir.parent_path() / "elsewhere" / "localhost.pem", "planted");
             fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir / "tls");
             return std::pair{dir / "tls" / "localhost.pem",
                              refused(dir / "tls", "a symbolic link, not a folder")};
         }},
        {"a file in a folder anyone may write to", false,
         [&](const fs::path& dir) {
             write(dir / "tls" / "localhost.pem", "x");
             EXPECT_EQ(::chmod((dir / "tls").c_str(), 0777), 0);
             return std::pair{dir / "tls" / "localhost.pem",
                              refused(dir / "tls", "other users can write to it")};
         }},
        {"a file in another user's folder", true,
         [&](const fs::path& dir) {
             write(dir / "tls" / "localhost.pem", "x");
             EXPECT_EQ(::chown((dir / "tls").c_str(), kOtherUser, kOtherUser), 0);
             return std::pair{dir / "tls" / "localhost.pem",
                              refused(dir / "tls", "it belongs to another user")};
         }},
        {"a folder that is a link", false,
         [&](const fs::path& dir) {
             fs::create_directories(dir.parent_path() / "elsewhere");
             fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir / "webkit");
             return std::pair{dir / "webkit",
                              refused(dir / "webkit", "a symbolic link, not a folder")};
         },
         true},
        {"a folder anyone may write to", false,
         [&](const fs::path& dir) {
             folder(dir / "webkit", 0777);
             return std::pair{dir / "webkit",
                              refused(dir / "webkit", "other users can write to it")};
         },
         true},
        {"another user's folder", true,
         [&](const fs::path& dir) {
             folder(dir / "webkit", 0700);
             EXPECT_EQ(::chown((dir / "webkit").c_str(), kOtherUser, kOtherUser), 0);
             return std::pair{dir / "webkit",
                              refused(dir / "webkit", "it belongs to another user")};
         },
         true},
        {"a file where a folder should be", false,
         [&](const fs::path& dir) {
             write(dir / "webkit", "x");
             return std::pair{dir / "webkit", refused(dir / "webkit", "not a folder")};
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root)
            continue;
        SCOPED_TRACE(c.name);
        const TempDir temp("bcv-owned");
        const fs::path dir = temp / "data";
        folder(dir, 0700);
        const auto [asked, message] = c.plant(dir);
        if (c.folder) {
            const auto opened = open_folder(asked);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message(), message);
            EXPECT_FALSE(opened.error().missing());
        } else {
            const auto read = read_file(asked);
            ASSERT_FALSE(read) << *read;
            EXPECT_EQ(read.error().message(), message);
            EXPECT_FALSE(read.error().missing());
        }
    }
}

// A folder that others could rename our folder out of (not the user's or root's, or writable by
// others without the sticky bit) refuses everything below it, even where a link leads through
// it and even where what is asked for is missing: nothing is made there either.
TEST(OwnedEntry, AFolderAboveThatOthersCouldSwapRefusesWhatIsBelow) {
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string name;
        bool needs_root;
        std::function<void(const fs::path& above)> make;
        std::string reason;  // of `above`
    };
    const std::vector<Case> cases = {
        {"writable by anyone, no sticky bit", false,
         [](const fs::path& above) { folder(above, 0777); },
         "other users can write to the folder {} above it"},
        {"writable by the group, no sticky bit", false,
         [](const fs::path& above) { folder(above, 0775); },
         "other users can write to the folder {} above it"},
        {"another user's", true,
         [](const fs::path& above) {
             folder(above, 0755);
             EXPECT_EQ(::chown(above.c_str(), kOtherUser, kOtherUser), 0);
         },
         "the folder {} above it belongs to another user"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root)
            continue;
        SCOPED_TRACE(c.name);
        const TempDir temp("bcv-owned");
        const fs::path above = temp / "shared";
        const fs::path data = above / "home" / "data";
        folder(data, 0700);
        write(data / "jobs.json", "{}");
        c.make(above);
        fs::create_directory_symlink(above / "home", temp / "link");
        const std::string reason = fmt::format(fmt::runtime(c.reason), above.string());

        for (const fs::path& base : {data, temp / "link" / "data"}) {
            SCOPED_TRACE(base.string());
            const auto read = read_file(base / "jobs.json");
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message(),
                      fmt::format("could not use {}: {}", (base / "jobs.json").string(), reason));
            const auto opened = open_folder(base);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message(),
                      fmt::format("could not use {}: {}", base.string(), reason));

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

    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", temp / "planted");
    const auto made = make_folder(temp / "planted");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              fmt::format("could not use {}: a symbolic link, not a folder; remove it",
                          (temp / "planted").string()));
    EXPECT_TRUE(fs::is_symlink(temp / "planted"));
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));

    folder(temp / "open", 0777);
    EXPECT_FALSE(make_folder(temp / "open").has_value());
    EXPECT_EQ(mode_of(temp / "open"), 0777u) << "a refused folder is not narrowed";
}

}  // namespace
}  // namespace brindlecove::support::owned_entry

// The start-up look over the program's folders names every refused entry at once, each with its
// fix and, where several share one, the one command for them all; what it narrows is logged.
// What it names stays small whatever somebody planted. The rows that need another user's entries
// run the look as a throwaway user who is not root (setpriv), as a person would meet them.

#include "runtime/folder_trust.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/logging/sanitize.hpp"
#include "support/file_modes.hpp"
#include "testing/log_capture.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::folder_trust {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::LogCapture;
using brindlecove::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kTreeVariable = "BCV_FOLDER_TRUST_TREE";
// Another user with an account (Debian's `daemon`), whose entries are planted.
constexpr uid_t kOther = 1;

void put(const fs::path& file, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// The command on the line after the one that begins with `sentence`, in `text`.
std::string command_after(const std::string& text, const std::string& sentence) {
    const auto at = text.find(sentence);
    if (at == std::string::npos)
        return {};
    const auto start = text.find('\n', at) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// `text` as one word for /bin/sh, which std::system runs: single-quoted, `'` as `'\''`.
std::string sh_word(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

TEST(FolderTrust, EveryRefusedEntryIsNamedAtOnceWithTheCommandForAll) {
    const support::owned_entry::ScopedGroupLookup groups([](gid_t group, uid_t) {
        return group != ::getegid();  // the user's own group is private, any other shared
    });
    LogCapture::get().take();
    log_narrowing();
    const TempDir temp("bcv-folder-trust");
    const fs::path data = fs::canonical(temp.path()) / "my data $(touch PWNED)";
    fs::create_directories(data);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    put(data / "publishing_jobs.json", 0666);
    put(data / "identity_map.json", 0666);
    put(data / "youtube_cache.json", 0664);  // the user's private group: narrowed
    put(data / "webkit" / "cookies", 0666);  // WebKit's own: not looked at

    const std::vector<Folder> folders = {{data}};
    const Scan scan = scan_at_start(folders);
    ASSERT_EQ(scan.named.size(), 2u);
    EXPECT_EQ(scan.unnamed, 0u);
    EXPECT_EQ(start_refusals(), scan.lines);
    const std::string log = LogCapture::get().take();
    for (const auto& refusal : scan.named)
        EXPECT_EQ(refusal.found, support::owned_entry::Found::others_can_write);
    const std::string all = joined(scan.lines);
    EXPECT_THAT(all, HasSubstr(fmt::format("2 entries in '{}' are yours and other users can write "
                                           "to them; to put all of them right at once, run:\n"
                                           "find '{}' -uid {} ",
                                           data.string(), data.string(), ::geteuid())));
    EXPECT_THAT(log, HasSubstr(fmt::format("narrowed {} from 0664 to 0600",
                                           (data / "youtube_cache.json").string())));
    EXPECT_THAT(log, Not(HasSubstr("cookies")));

    // The command for all of them, pasted, changes those two and not the file with other names
    // (whose other name is a team's document).
    const std::string command = scan.lines.back().substr(scan.lines.back().rfind('\n') + 1);
    const fs::path outside = temp / "team.txt";
    put(outside, 0666);
    fs::create_hard_link(outside, data / "linked.txt");
    ASSERT_EQ(
        std::system(
            fmt::format("cd {} && bash -c {}", temp.path().string(), sh_word(command)).c_str()),
        0)
        << command;
    EXPECT_FALSE(fs::exists(temp / "PWNED"));
    EXPECT_TRUE(scan_at_start(folders).named.size() == 1u)  // the hard link, changed by no one
        << joined(start_refusals());
    EXPECT_EQ(fs::status(outside).permissions() & fs::perms::others_write, fs::perms::others_write);
    support::owned_entry::set_narrowed_observer(nullptr);
}

// A refused folder whose own fix keeps it where it is (chmod, setfacl) is looked into as well, so
// that one start names what that fix leaves refused inside it: after the folder's fix the next
// start names nothing the first did not. Nothing in it is narrowed while it stays refused, and
// what another user's folder holds (its fix moves it aside) is not named. Another user's FIFO in
// it is named for what it is, never opened.
TEST(FolderTrust, OneStartNamesWhatTheFoldersOwnFixLeavesRefusedInsideIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's entries takes root";
    const support::owned_entry::ScopedGroupLookup groups([](gid_t group, uid_t) {
        return group != ::getegid();  // the user's own group is private, any other shared
    });
    struct Case {
        std::string name;
        // Puts the data folder ({0}) or the folder above it ({1}) at fault.
        std::string fault;
        // Where what the first start names is at fault, from the data folder ("." for itself).
        std::vector<std::string> named;
        support::owned_entry::Owners owners = support::owned_entry::Owners::user;
    };
    const std::vector<std::string> inside = {".",   "jobs.json",      "pipe",
                                             "sub", "sub/inner.json", "webkit"};
    const std::vector<Case> cases = {
        {"others can write to the data folder", "chmod 0777 {0}", inside},
        {"an ACL lets another user write to it", "setfacl -m u:nobody:rwx {0}", inside},
        {"it is another user's", fmt::format("chown {} {{0}}", kOther), {"."}},
        {"others can write to it and to the folder above it",
         "chmod 0777 {0} {1}",
         {".", "..", "jobs.json", "pipe", "sub", "sub/inner.json", "webkit"}},
        {"a settings folder made under umask 002 with a group that has no entry",
         "chgrp -R 54321 {1} && chmod 0775 {1} {0} && chmod 0664 {0}/jobs.json",
         {".", "..", "cache.json", "jobs.json", "pipe", "sub", "sub/inner.json", "webkit"},
         support::owned_entry::Owners::user_or_root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp("bcv-folder-trust-inside");
        const fs::path data = fs::canonical(temp.path()) / "share" / "data";
        fs::create_directories(data / "sub");
        ASSERT_EQ(::chmod((data / "sub").c_str(), 0777), 0);
        put(data / "jobs.json", 0666);
        put(data / "sub" / "inner.json", 0666);
        put(data / "ok.json", 0600);
        put(data / "cache.json", 0664);  // the user's private group: narrowed once it is used
        put(data / "webkit" / "cookies", 0666);  // WebKit's own: judged, not looked into
        ASSERT_EQ(::chmod((data / "webkit").c_str(), 0777), 0);
        ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
        ASSERT_EQ(::chown((data / "pipe").c_str(), kOther, kOther), 0);
        ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
        ASSERT_EQ(std::system(fmt::format(fmt::runtime(c.fault), sh_word(data.string()),
                                          sh_word(data.parent_path().string()))
                                  .c_str()),
                  0);

        const std::vector<Folder> folders = {{data, c.owners}};
        const Scan first = scan_at_start(folders);
        std::vector<std::string> named;
        for (const auto& refusal : first.named)
            named.push_back(refusal.at.lexically_relative(data).string());
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, c.named) << joined(first.lines);
        struct stat info {};
        ASSERT_EQ(::stat((data / "cache.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0664u) << "narrowed in a folder that stays refused";

        // The folder's own fix, then the next start.
        ASSERT_FALSE(first.named.empty());
        const auto& folder_refusal = first.named.front();
        ASSERT_EQ(folder_refusal.entry, data) << joined(first.lines);
        const std::string fix = support::owned_entry::command_text(folder_refusal.fix);
        ASSERT_EQ(std::system(fix.c_str()), 0) << fix;
        for (const auto& refusal : scan_at_start(folders).named)
            EXPECT_THAT(named, ::testing::Contains(refusal.at.lexically_relative(data).string()))
                << "named only at the second start, after: " << fix;
    }
}

// On a drive that keeps no owners or modes (exFAT, FAT, an SMB share), chmod exits 0 and changes
// nothing: the look says so and names what works there (mount options, another folder), and says
// once that what the program keeps there cannot be private when the mount lets others read it.
TEST(FolderTrust, OnADriveWithoutModesTheAdviceIsWhatWorksThere) {
    const support::file_modes::ScopedFileSystems exfat([](int) {
        return support::file_modes::Modeless{"exfat", "/media/ann/USB STICK"};
    });
    const TempDir temp("bcv-folder-trust-exfat");
    const fs::path data = fs::canonical(temp.path()) / "data";
    fs::create_directories(data);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    put(data / "publishing_jobs.json", 0666);
    put(data / "identity_map.json", 0666);

    const std::vector<Folder> folders = {{data}};
    const Scan scan = scan_at_start(folders);
    const std::string all = joined(scan.lines);
    const std::string works = fmt::format(
        "chmod cannot change modes on '/media/ann/USB STICK': its file system (exfat) keeps none "
        "of its own; mount it with the options uid={},gid={},umask=077 (or fmask=177,dmask=077), "
        "or keep the program's folders on a drive that keeps owners and modes",
        ::geteuid(), ::getegid());
    ASSERT_FALSE(scan.lines.empty());
    EXPECT_EQ(scan.lines.front(),
              fmt::format("what the program keeps in '{}' cannot be private there: it shows as "
                          "0755, so other users of this computer can read it, and {}",
                          data.string(), works));
    EXPECT_THAT(all, HasSubstr(fmt::format("could not use '{}': other users can write to it; {}\n",
                                           (data / "publishing_jobs.json").string(), works)));
    EXPECT_THAT(all, HasSubstr(fmt::format("2 entries in '{}' are yours and other users can write "
                                           "to them; {}\n",
                                           data.string(), works)));
    EXPECT_THAT(all, Not(HasSubstr("chmod go-w")));
    // The Security tab's check says it too.
    EXPECT_EQ(files_not_private(), scan.lines.front());
    fs::permissions(data, fs::perms(0700));
    (void)scan_at_start(folders);
    EXPECT_EQ(files_not_private(), std::nullopt);
}

// What the look as another user found, written by the inner run.
struct Found {
    std::vector<std::string> lines;
    std::size_t named = 0;
    std::size_t unnamed = 0;
    std::size_t answer_bytes = 0;
};

// The look run as the user the tree was made for: the test program again, under setpriv, with
// only this test, which writes what it found beside the tree.
std::optional<Found> look_as(uid_t uid, gid_t gid, const fs::path& tree) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string command = fmt::format(
        "{}={} setpriv --reuid={} --regid={} --clear-groups {} "
        "--gtest_filter=FolderTrustAsTheUser.Inner > {} 2>&1",
        kTreeVariable, support::owned_entry::shell_quoted(tree), uid, gid,
        support::owned_entry::shell_quoted(self),
        support::owned_entry::shell_quoted(tree / "run.txt"));
    if (std::system(command.c_str()) != 0) {
        std::ifstream run(tree / "run.txt");
        ADD_FAILURE() << std::string(std::istreambuf_iterator<char>(run), {});
        return std::nullopt;
    }
    std::ifstream in(tree / "found.json");
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return Found{json["lines"].get<std::vector<std::string>>(), json["named"].get<std::size_t>(),
                 json["unnamed"].get<std::size_t>(), json["answerBytes"].get<std::size_t>()};
}

TEST(FolderTrustAsTheUser, Inner) {
    const char* tree = std::getenv(kTreeVariable);
    if (tree == nullptr)
        GTEST_SKIP() << "run by the tests below as the user the tree is made for";
    const fs::path data = fs::path(tree) / "home" / "data";
    std::vector<Folder> folders = {{data}, {fs::path(tree) / "home" / "root-data"}};
    // The folders to look over, one a line, when the tree names them.
    if (std::ifstream listed(fs::path(tree) / "folders.txt"); listed) {
        folders.clear();
        for (std::string line; std::getline(listed, line);)
            folders.push_back({line});
    }
    const Scan scan = scan_at_start(folders);
    nlohmann::json lines = start_refusals();
    const nlohmann::json found = {
        {"lines", lines},
        {"named", scan.named.size()},
        {"unnamed", scan.unnamed},
        {"answerBytes", nlohmann::json{{"refusedEntries", lines}}.dump().size()}};
    std::ofstream(fs::path(tree) / "found.json") << found.dump();
}

// A throwaway account (useradd), removed again; `nobody` where one cannot be made.
class ThrowawayUser {
  public:
    ThrowawayUser() {
        const std::string name = fmt::format("bcvscan{}", ::getpid());
        if (std::system(
                fmt::format("useradd -M -U -s /usr/sbin/nologin {} 2>/dev/null", name).c_str()) ==
            0)
            name_ = name;
        const passwd* entry = ::getpwnam(name_.empty() ? "nobody" : name_.c_str());
        if (entry != nullptr) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
        }
    }
    ~ThrowawayUser() {
        if (!name_.empty())
            (void)std::system(fmt::format("userdel {} 2>/dev/null", name_).c_str());
    }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

  private:
    std::string name_;
    uid_t uid_ = 65534;
    gid_t gid_ = 65534;
};

void own(const fs::path& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

// As a user who is not root, after a restore as root and with another user's names planted in a
// folder that was once writable: root's 0700 folders are named by their owner (never skipped
// because they cannot be opened) and not looked into, a link of the user's whose target the rule
// refuses is named, a data folder that is refused itself is named, and of the thousands of planted
// names a few dozen are named, then how many more and the one command that removes them; the
// report stays small. The command, pasted as the user, leaves none of them and nothing else.
TEST(FolderTrustAsTheUser, RootsFoldersARefusedLinkAndManyPlantedNames) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's and root's entries takes root";
    const ThrowawayUser user;
    const uid_t u = user.uid();
    const gid_t g = user.gid();
    if (const fs::path self = fs::read_symlink("/proc/self/exe");
        !brindlecove::testing::can_run_as(u, g, self))
        GTEST_SKIP() << "a throwaway user cannot reach this test program: " << self;
    const TempDir temp("bcv-folder-trust-user");
    const fs::path tree = fs::canonical(temp.path());
    ASSERT_EQ(::chmod(tree.c_str(), 0755), 0);
    const fs::path home = tree / "home";
    const fs::path data = home / "data";
    fs::create_directories(data);
    for (const char* name : {"logs", "tls", "secure_store"}) {
        put(data / name / "inside.json", 0600);  // root's, as a restore left them
        ASSERT_EQ(::chmod((data / name).c_str(), 0700), 0);
    }
    put(data / "publishing_jobs.json", 0600);
    own(data / "publishing_jobs.json", u, g);
    // A link of the user's to a file in another user's folder.
    put(tree / "elsewhere" / "cache.json", 0644);
    own(tree / "elsewhere", kOther, kOther);
    fs::create_symlink(tree / "elsewhere" / "cache.json", data / "x_cache.json");
    own(data / "x_cache.json", u, g);
    // Another user's names, planted in a folder of the user's while it was writable.
    const fs::path spool = data / "spool";
    fs::create_directories(spool);
    constexpr int kPlanted = 3000;
    for (int i = 0; i < kPlanted; ++i) {
        const fs::path planted = spool / fmt::format("planted-{:04}-\u202e$(id)", i);
        std::ofstream(planted) << "x";
        own(planted, kOther, kOther);
    }
    own(spool, u, g);
    ASSERT_EQ(::chmod(spool.c_str(), 0700), 0);
    own(data, u, g);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    own(home, u, g);
    // A second data folder, root's: refused itself.
    fs::create_directories(home / "root-data");
    ASSERT_EQ(::chmod((home / "root-data").c_str(), 0700), 0);
    std::ofstream(tree / "found.json") << "";
    own(tree / "found.json", u, g);
    std::ofstream(tree / "run.txt") << "";
    own(tree / "run.txt", u, g);

    const auto found = look_as(u, g, tree);
    ASSERT_TRUE(found);
    const std::string all = joined(found->lines);
    for (const char* name : {"logs", "tls", "secure_store"})
        EXPECT_THAT(all, HasSubstr(fmt::format("could not use '{}': it belongs to root",
                                               (data / name).string())));
    EXPECT_THAT(all, Not(HasSubstr("inside.json")));
    EXPECT_THAT(
        all, HasSubstr(fmt::format("could not use '{}': it is a link of yours to '{}', and "
                                   "it belongs to another user; to remove the link (what it "
                                   "leads to stays), run:\nrm -- '{}'\n",
                                   (data / "x_cache.json").string(), (tree / "elsewhere").string(),
                                   (data / "x_cache.json").string())));
    EXPECT_THAT(all, HasSubstr(fmt::format("could not use '{}'", (home / "root-data").string())));
    EXPECT_THAT(all, Not(HasSubstr("publishing_jobs.json")));
    EXPECT_LE(found->named, kMostNamed);
    EXPECT_EQ(found->named + found->unnamed, 3 + 1 + 1 + kPlanted);
    EXPECT_LT(found->answer_bytes, 64u * 1024);
    EXPECT_THAT(all, HasSubstr(fmt::format("3 entries in '{}' belong to root", data.string())));
    const std::string aside = fmt::format(
        "{} entries in '{}' ({} of them not named above) are "
        "other users' entries or links",
        kPlanted, data.string(), found->unnamed);
    ASSERT_THAT(all, HasSubstr(aside));

    // The one command for them, pasted as the user: every planted name goes, nothing else.
    const std::string command = command_after(all, aside);
    // (find says it cannot look into root's folders, which the command for root's puts right.)
    (void)std::system(
        fmt::format("cd {} && setpriv --reuid={} --regid={} --clear-groups bash -c {} "
                    "2>/dev/null",
                    tree.string(), u, g, sh_word(command))
            .c_str());
    EXPECT_TRUE(fs::is_empty(spool));
    EXPECT_TRUE(fs::exists(data / "publishing_jobs.json"));
    EXPECT_TRUE(fs::exists(data / "logs" / "inside.json"));
    EXPECT_TRUE(fs::exists(tree / "elsewhere" / "cache.json"));
    const auto again = look_as(u, g, tree);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->named + again->unnamed, 3u + 1 + 1) << joined(again->lines);

    // Root's, given back by the command for all of them (run as root, as sudo runs it): the user's
    // from then on, and nothing of another user's or any link changed.
    std::string give_back = command_after(
        joined(again->lines), fmt::format("3 entries in '{}' belong to root", data.string()));
    ASSERT_TRUE(give_back.starts_with("sudo ")) << give_back;
    give_back.erase(0, 5);
    EXPECT_EQ(std::system(fmt::format("bash -c {}", sh_word(give_back)).c_str()), 0) << give_back;
    const auto owner = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : uid_t(-1);
    };
    for (const char* name : {"logs", "tls", "secure_store"}) {
        EXPECT_EQ(owner(data / name), u) << name;
        EXPECT_EQ(owner(data / name / "inside.json"), u) << name;
    }
    EXPECT_EQ(owner(tree / "elsewhere"), kOther);
    EXPECT_EQ(owner(home / "root-data"), 0u);
    const auto mended = look_as(u, g, tree);
    ASSERT_TRUE(mended);
    EXPECT_EQ(mended->named + mended->unnamed, 1u + 1) << joined(mended->lines);
}

// The commands a line shows, as the recent problems show them: each line that follows one
// ending in a colon, the first of a message's ways only when `first_only`.
std::vector<std::string> commands_in(const std::string& line, bool first_only) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string before;
    for (std::string each; std::getline(in, each); before = each) {
        if (!before.ends_with(":"))
            continue;
        out.push_back(each);
        if (first_only)
            break;
    }
    return out;
}

// Every command the look advises, as the recent problems and the log show it, pasted into bash
// as the person (root's through a sudo that runs it as root), after another user planted a link
// at every `.old` name to a folder of theirs or to the person's home, and named their entries as
// secrets look to the log's masking: nothing moves into or through a planted link, nothing of
// another user's is made the person's, every refused entry is gone from its name, and what was
// moved aside is not named again. Advised one by one, or all at once by the lines for a folder.
TEST(FolderTrustAsTheUser, PastedAdviceMovesNothingIntoAPlantedLinkNorAdoptsWhatIsInside) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's and root's entries takes root";
    const ThrowawayUser user;
    const uid_t u = user.uid();
    const gid_t g = user.gid();
    if (const fs::path self = fs::read_symlink("/proc/self/exe");
        !brindlecove::testing::can_run_as(u, g, self))
        GTEST_SKIP() << "a throwaway user cannot reach this test program: " << self;
    const std::string folder_name = "x;code=abc";
    const std::string file_name = "y';password=p q";
    const std::string link_name = "z\nauthorization: x";
    for (const bool all_at_once : {false, true}) {
        SCOPED_TRACE(all_at_once ? "all at once" : "one by one");
        const TempDir temp("bcv-folder-trust-paste");
        const fs::path tree = fs::canonical(temp.path());
        ASSERT_EQ(::chmod(tree.c_str(), 0755), 0);
        const fs::path home = tree / "home";
        const fs::path data = home / "data";
        const fs::path theirs = tree / "theirs";  // the other user's own folder
        fs::create_directories(data);
        fs::create_directories(theirs);
        fs::create_directories(home / ".ssh");
        // Their folders, planted while the data folder was open, with what they want run.
        for (const std::string& name : {std::string("bin"), folder_name}) {
            put(data / name / "ls", 0777);
            own(data / name / "ls", kOther, kOther);
            ASSERT_EQ(::chmod((data / name).c_str(), 0777), 0);
            own(data / name, kOther, kOther);
        }
        put(data / file_name, 0644);
        own(data / file_name, kOther, kOther);
        fs::create_symlink(theirs, data / link_name);
        own(data / link_name, kOther, kOther);
        // The person's own file where a folder belongs.
        std::ofstream(data / "tls") << "mine";
        own(data / "tls", u, g);
        // Root's folder left by a sudo copy, holding root's file, their store and their link.
        put(data / "logs" / "inside.json", 0600);
        put(data / "logs" / "publishing_jobs.json", 0644);
        own(data / "logs" / "publishing_jobs.json", kOther, kOther);
        fs::create_symlink(home / ".ssh", data / "logs" / "logs");
        own(data / "logs" / "logs", kOther, kOther);
        ASSERT_EQ(::chmod((data / "logs").c_str(), 0700), 0);
        // A link of theirs at every name a move aside would take.
        for (const std::string& name : {std::string("bin"), folder_name, std::string("tls")}) {
            fs::create_symlink(name == "bin" ? home : theirs, data / (name + ".old"));
            own(data / (name + ".old"), kOther, kOther);
        }
        own(theirs, kOther, kOther);
        ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
        own(home / ".ssh", u, g);
        own(data, u, g);
        ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
        own(home, u, g);
        std::ofstream(tree / "folders.txt") << data.string() << "\n" << (data / "tls").string();
        std::ofstream(tree / "found.json") << "";
        own(tree / "found.json", u, g);
        std::ofstream(tree / "run.txt") << "";
        own(tree / "run.txt", u, g);

        const auto found = look_as(u, g, tree);
        ASSERT_TRUE(found);
        std::vector<std::string> commands;
        for (const std::string& line : found->lines) {
            // As the recent problems keep it: the log's masking changes nothing of it.
            const std::string shown = logging::sanitize_value(line);
            EXPECT_EQ(shown, line);
            const bool for_all = line.find("to put all of them right at once") != std::string::npos;
            // All at once: their entries by the line for the folder, the rest one by one.
            const bool theirs = line.find("belongs to another user") != std::string::npos ||
                                line.find("a symbolic link another user made") != std::string::npos;
            if (all_at_once ? theirs : for_all)
                continue;
            for (const std::string& command : commands_in(shown, true))
                commands.push_back(command);
        }
        ASSERT_FALSE(commands.empty()) << joined(found->lines);
        for (const std::string& command : commands) {
            const bool sudo = command.starts_with("sudo ");
            const std::string script =
                sudo ? "sudo() { \"$@\"; }; " + command
                     : fmt::format("setpriv --reuid={} --regid={} --clear-groups bash -c {}", u, g,
                                   sh_word(command));
            (void)std::system(
                fmt::format("cd {} && bash -c {} 2>/dev/null", tree.string(), sh_word(script))
                    .c_str());
        }
        const std::string all = joined(found->lines);
        // Nothing went into the person's home or the other user's folder through a link.
        EXPECT_FALSE(fs::exists(home / "bin")) << all;
        EXPECT_TRUE(fs::is_empty(theirs)) << all;
        const auto owner = [](const fs::path& path) {
            struct stat info {};
            return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : uid_t(-1);
        };
        // Every refused entry is gone from its name; their folders and the person's file are
        // moved aside, whole, beside it.
        for (const std::string& name :
             {std::string("bin"), folder_name, std::string("tls"), file_name, link_name})
            EXPECT_FALSE(fs::exists(fs::symlink_status(data / name))) << name << "\n" << all;
        std::size_t aside_folders = 0;
        std::string tls_aside;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".old") || entry.is_symlink())
                continue;
            if (entry.is_directory() && owner(entry.path()) == kOther &&
                fs::exists(entry.path() / "ls"))
                ++aside_folders;
            if (name.starts_with("tls.") && entry.is_regular_file()) {
                std::ifstream in(entry.path());
                std::getline(in, tls_aside);
            }
        }
        EXPECT_EQ(aside_folders, 2u) << all;
        EXPECT_EQ(tls_aside, "mine") << all;
        // Root's folder and root's file in it are the person's; theirs stay theirs.
        EXPECT_EQ(owner(data / "logs"), u);
        EXPECT_EQ(owner(data / "logs" / "inside.json"), u);
        // (All at once, the line for their entries, pasted after root's folder was given back,
        // removes theirs in it too.)
        for (const char* name : {"publishing_jobs.json", "logs"}) {
            if (all_at_once)
                EXPECT_FALSE(fs::exists(fs::symlink_status(data / "logs" / name))) << name;
            else
                EXPECT_EQ(owner(data / "logs" / name), kOther) << name;
        }
        EXPECT_EQ(owner(home / ".ssh"), u);

        // Looked at again, what was moved aside is not named; their entries in root's folder are.
        fs::remove(tree / "folders.txt");
        std::ofstream(tree / "folders.txt") << data.string();
        const auto again = look_as(u, g, tree);
        ASSERT_TRUE(again);
        const std::string now = joined(again->lines);
        EXPECT_EQ(now.find(".old': "), std::string::npos) << now;
        EXPECT_EQ(again->named + again->unnamed, all_at_once ? 0u : 2u) << now;
    }
}

}  // namespace
}  // namespace brindlecove::runtime::folder_trust

// The trust rule of the program's folders, end to end through the headless driver and the real
// keyring: the person's ordinary setups (a umask of 002, an upgrade's or a restore's modes, a
// private group, links of their own, `..` after a link) keep the device key, the Brindlecove
// Cloud session and the drafts from one start to the next, and nothing the program made is
// writable by anyone else; what others could change is refused with advice that keeps the data,
// and what another user planted (a folder, a held lock, a link) is never used or waited on.
// Another user is played by giving entries away (root only: those cases are skipped otherwise).

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "support/text.hpp"
#include "testing/driver_harness.hpp"
#include "testing/keyring_limit.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using nlohmann::json;

constexpr const char* kApp = "com.brindlecove.desktop";
constexpr const char* kSession = R"({"token":"cloud session of the person"})";
constexpr uid_t kOtherUser = 65534;
// A group that is the primary group of other users (nobody, _apt, sync): a shared one.
constexpr gid_t kSharedGroup = 65534;

// Runs the driver under `mask`, as a shell with that umask would start it.
std::map<int, json> start(mode_t mask, const fs::path& home, const std::string& data_home,
                          const std::vector<json>& calls,
                          std::map<std::string, std::string> more = {}) {
    const mode_t old = ::umask(mask);
    more.insert({{"HOME", home.string()}, {"XDG_DATA_HOME", data_home}});
    auto answers = driver::run_driver<json>(
        {"--config-dir", (home / "config").string()}, calls,
        driver::environment({"XDG", "BRINDLECOVE_ENV_PATH", "HOME", "CLOUD_API_URL"}, more));
    ::umask(old);
    return answers;
}

// The value of the answer to call `id`, expecting it succeeded; null when it did not.
json value_of(const std::map<int, json>& answers, int id) {
    const json& answer = answers.at(id);
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer.contains("value") ? answer["value"] : json();
}

std::string id_of(const json& job) {
    return job.is_object() ? job.value("id", "") : "";
}

// Every entry below `dir` that someone besides its owner could write to.
std::vector<std::string> writable_by_others(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && !S_ISLNK(info.st_mode) &&
            (info.st_mode & 022) != 0)
            out.push_back(fmt::format("{} {:04o}", it->path().string(), info.st_mode & 07777));
    }
    return out;
}

void set_modes(const fs::path& dir, mode_t folders, mode_t files) {
    ASSERT_EQ(::chmod(dir.c_str(), folders), 0);
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_symlink())
            continue;
        ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? folders : files), 0);
    }
}

struct HomeSetup {
    std::string name;
    mode_t umask = 022;
    // Makes the home ready and answers XDG_DATA_HOME as the person would set it.
    std::function<std::string(const fs::path& home)> prepare;
    // Where the data folder really is.
    std::function<fs::path(const fs::path& home)> data;
    // Between the first start and the second (an upgrade or a restore).
    std::function<void(const fs::path& data)> between = [](const fs::path&) {};
};

// Two starts, each reading back at the second what the first kept: the device key, the cloud
// session and a draft.
TEST(FolderTrustDriver, TheDataOfOrdinarySetupsIsKeptFromOneStartToTheNext) {
    const auto share = [](const fs::path& home) { return (home / ".local" / "share").string(); };
    const auto in_share = [](const fs::path& home) { return home / ".local" / "share" / kApp; };
    const std::vector<HomeSetup> setups = {
        {"umask 022", 022, share, in_share},
        {"umask 002 (a private group's usual umask)", 002, share, in_share},
        {"an upgrade that left 0775 folders and 0664 files", 022, share, in_share,
         [](const fs::path& data) { set_modes(data, 0775, 0664); }},
        {"`..` after a link in XDG_DATA_HOME", 002,
         [](const fs::path& home) {
             fs::create_directories(home / "disk" / "share");
             fs::create_directories(home / ".local");
             fs::create_directory_symlink(home / "disk" / "share", home / ".local" / "share");
             return (home / ".local" / "share" / ".." / "share2").string();
         },
         [](const fs::path& home) { return home / "disk" / "share2" / kApp; }},
        {"a data folder that is the person's own link to their own folder (as stow makes)", 022,
         [](const fs::path& home) {
             fs::create_directories(home / "stow" / "brindlecove");
             fs::create_directories(home / ".local" / "share");
             fs::create_directory_symlink("../../stow/brindlecove",
                                          home / ".local" / "share" / kApp);
             return (home / ".local" / "share").string();
         },
         [](const fs::path& home) { return home / "stow" / "brindlecove"; }},
        {"a home at 0775 with the person's private group", 002,
         [](const fs::path& home) {
             fs::create_directories(home / ".local" / "share");
             for (const fs::path& dir : {home, home / ".local", home / ".local" / "share"})
                 EXPECT_EQ(::chmod(dir.c_str(), 0775), 0);
             return (home / ".local" / "share").string();
         },
         in_share},
    };
    // Each setup on its own: one that fails stops only itself.
    const auto check = [](const HomeSetup& setup) {
        driver::TempDir temp{"brindlecove-trust-e2e"};
        const fs::path home = fs::canonical(temp.path()) / "home";
        fs::create_directories(home / "Videos");
        std::ofstream(home / "Videos" / "clip.mp4") << std::string(2'000, 'v');
        const std::string data_home = setup.prepare(home);

        const auto first = start(
            setup.umask, home, data_home,
            {driver::call("secure_local_store_save",
                          {{"namespace", "cloud_auth_session"}, {"value", kSession}}),
             driver::call("device_key_public_command"),
             driver::call("tiktok_publish_save_draft",
                          {{"draft", {{"videoPath", (home / "Videos" / "clip.mp4").string()}}}})});
        ASSERT_EQ(first.at(0)["ok"], true) << first.at(0);
        const json device_key = value_of(first, 1);
        const std::string draft = id_of(value_of(first, 2));
        const fs::path data = setup.data(home);
        ASSERT_TRUE(fs::is_directory(data / "secure_store")) << "kept elsewhere than " << data;
        setup.between(data);

        const auto second = start(
            setup.umask, home, data_home,
            {driver::call("secure_local_store_load", {{"namespace", "cloud_auth_session"}}),
             driver::call("device_key_public_command"), driver::call("tiktok_publish_list_jobs")});
        EXPECT_EQ(value_of(second, 0), kSession);
        EXPECT_EQ(value_of(second, 1), device_key) << "a new device key";
        const json jobs = value_of(second, 2);
        ASSERT_TRUE(jobs.is_array()) << jobs;
        ASSERT_EQ(jobs.size(), 1u) << jobs;
        EXPECT_EQ(id_of(jobs[0]), draft);
        EXPECT_EQ(writable_by_others(data), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(home / ".local" / "share2")) << "`..` taken from the link's text";
    };
    for (const HomeSetup& setup : setups) {
        SCOPED_TRACE(setup.name);
        check(setup);
    }
}

// A job store and a store folder that a shared group can write to are refused, all at one start
// and with `chmod` advice, never "remove it"; once the advice is followed the draft is back.
TEST(FolderTrustDriver, WhatASharedGroupCanWriteIsRefusedWithAdviceThatKeepsIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving an entry to another group takes root";
    driver::TempDir temp{"brindlecove-trust-shared"};
    const fs::path home = fs::canonical(temp.path()) / "home";
    const fs::path data = home / ".local" / "share" / kApp;
    const std::string data_home = (home / ".local" / "share").string();
    fs::create_directories(home / "Videos");
    const std::string video = (home / "Videos" / "clip.mp4").string();
    std::ofstream(video) << std::string(2'000, 'v');
    const auto first =
        start(022, home, data_home,
              {driver::call("tiktok_publish_save_draft", {{"draft", {{"videoPath", video}}}}),
               driver::call("secure_local_store_save",
                            {{"namespace", "cloud_auth_session"}, {"value", kSession}})});
    const std::string draft = id_of(value_of(first, 0));
    ASSERT_EQ(first.at(1)["ok"], true) << first.at(1);

    const fs::path jobs = data / "publishing_jobs.json";
    for (const fs::path& entry : {jobs, data / "secure_store"}) {
        ASSERT_EQ(::chown(entry.c_str(), 0, kSharedGroup), 0);
        ASSERT_EQ(::chmod(entry.c_str(), fs::is_directory(entry) ? 0770 : 0660), 0);
    }
    const auto refused =
        start(022, home, data_home,
              {driver::call("tiktok_publish_save_draft", {{"draft", {{"videoPath", video}}}}),
               driver::call("secure_local_store_load", {{"namespace", "cloud_auth_session"}})});
    const std::string save = refused.at(0)["error"].dump();
    EXPECT_NE(save.find("chmod go-w '" + jobs.string() + "'"), std::string::npos) << save;
    EXPECT_EQ(save.find("remove"), std::string::npos) << save;
    const std::string load = refused.at(1)["error"].dump();
    EXPECT_NE(load.find("chmod go-w '" + (data / "secure_store").string() + "'"), std::string::npos)
        << load;
    const std::string log = driver::log_text(data);
    EXPECT_NE(
        log.find(fmt::format("could not use '{}': other users can write to it", jobs.string())),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(fmt::format("could not use '{}': other users can write to it",
                                   (data / "secure_store").string())),
              std::string::npos)
        << log;
    // The command for both, which changes nothing of a file with other names (the log writes the
    // line break before it as \n).
    EXPECT_NE(
        log.find(fmt::format("2 entries in '{0}' are yours and other users can write to them; "
                             "to put all of them right at once, run:\\nfind '{0}' -uid {1} ",
                             data.string(), ::geteuid())),
        std::string::npos)
        << log;

    ASSERT_EQ(std::system(fmt::format("chmod -R go-w '{}'", data.string()).c_str()), 0);
    const auto mended =
        start(022, home, data_home,
              {driver::call("tiktok_publish_list_jobs"),
               driver::call("secure_local_store_load", {{"namespace", "cloud_auth_session"}})});
    const json listed = value_of(mended, 0);
    ASSERT_TRUE(listed.is_array()) << listed;
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(id_of(listed[0]), draft);
    EXPECT_EQ(value_of(mended, 1), kSession);
}

// What another user planted is never used: their `secure_store/` is not written into, their lock
// files (held with a shared lock) are refused by name rather than waited on, and their links (as
// the settings file, or where the data folder is reached) are not followed.
TEST(FolderTrustDriver, WhatAnotherUserPlantedIsNeverUsedOrWaitedOn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing another user takes root";
    brindlecove::platform::linux_layer::SecretServiceBackend keyring{
        brindlecove::testing::kKeyringLimit};
    // No store key yet, so that the first save makes one under the lock.
    ASSERT_TRUE(
        keyring.clear({"com.brindlecove.desktop.security_local_store", "data_encryption_key"}));
    driver::TempDir temp{"brindlecove-trust-planted"};
    const fs::path home = fs::canonical(temp.path()) / "home";
    const std::string data_home = (home / ".local" / "share").string();
    const fs::path data = home / ".local" / "share" / kApp;

    // Their secure_store/, planted while the data folder was open, the folder since narrowed.
    fs::create_directories(data / "secure_store");
    ASSERT_EQ(::chown((data / "secure_store").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    auto planted =
        start(022, home, data_home,
              {driver::call("secure_local_store_save",
                            {{"namespace", "cloud_auth_session"}, {"value", kSession}})});
    EXPECT_EQ(planted.at(0)["ok"], false) << planted.at(0);
    EXPECT_NE(planted.at(0).dump().find("it belongs to another user"), std::string::npos)
        << planted.at(0);
    EXPECT_TRUE(fs::is_empty(data / "secure_store")) << "written into another user's folder";

    // Their lock file in our own folder, held.
    fs::remove_all(data / "secure_store");
    fs::create_directories(data / "secure_store");
    ASSERT_EQ(::chmod((data / "secure_store").c_str(), 0700), 0);
    const fs::path lock = data / "secure_store" / ".key.lock";
    std::ofstream(lock).close();
    ASSERT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);
    const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    planted = start(022, home, data_home,
                    {driver::call("secure_local_store_save",
                                  {{"namespace", "cloud_auth_session"}, {"value", kSession}})});
    ::close(held);
    EXPECT_EQ(planted.at(0)["ok"], false) << planted.at(0);
    EXPECT_NE(planted.at(0).dump().find(
                  fmt::format("could not use '{}': it belongs to another user", lock.string())),
              std::string::npos)
        << planted.at(0);

    // Their lock of the hardened recovery key's creation, held, with no such key yet.
    ASSERT_TRUE(
        keyring.clear({"com.brindlecove.desktop.recovery-key.hardened.v1", "p256_private_key"}));
    const fs::path hardened_lock = data / ".hardened_recovery_key.lock";
    std::ofstream(hardened_lock).close();
    ASSERT_EQ(::chown(hardened_lock.c_str(), kOtherUser, kOtherUser), 0);
    const int hardened_held = ::open(hardened_lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hardened_held, 0);
    ASSERT_EQ(::flock(hardened_held, LOCK_SH), 0);
    planted =
        start(022, home, data_home, {driver::call("security_hardened_recovery_get_or_create_key")});
    ::close(hardened_held);
    EXPECT_EQ(planted.at(0)["ok"], false) << planted.at(0);
    EXPECT_NE(planted.at(0).dump().find(fmt::format(
                  "could not use '{}': it belongs to another user", hardened_lock.string())),
              std::string::npos)
        << planted.at(0);

    // Their link as the settings file, to a file of the person's whose text they wrote: neither
    // in the settings folder nor named by BRINDLECOVE_ENV_PATH is it followed.
    fs::create_directories(home / "config");
    ASSERT_EQ(::chmod((home / "config").c_str(), 0700), 0);
    std::ofstream(home / "notes.env") << "CLOUD_API_URL=https://planted.example\n";
    ASSERT_EQ(::chmod((home / "notes.env").c_str(), 0600), 0);
    for (const fs::path& at : {home / "config" / ".env", home / "theirs.env"}) {
        fs::create_symlink(home / "notes.env", at);
        ASSERT_EQ(::lchown(at.c_str(), kOtherUser, kOtherUser), 0);
    }
    for (const auto& named : std::vector<std::map<std::string, std::string>>{
             {}, {{"BRINDLECOVE_ENV_PATH", (home / "theirs.env").string()}}}) {
        planted = start(022, home, data_home, {driver::call("cloud_api_url")}, named);
        EXPECT_EQ(value_of(planted, 0), "https://api.brindlecove.com") << "obeyed their link";
    }

    // Their link where the person's data folder is reached.
    driver::TempDir other{"brindlecove-trust-theirs"};
    const fs::path theirs = fs::canonical(other.path());
    fs::create_directories(theirs / kApp);
    const fs::path link = home / "linked-share";
    fs::create_directory_symlink(theirs, link);
    ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
    planted = start(022, home, link.string(),
                    {driver::call("secure_local_store_save",
                                  {{"namespace", "cloud_auth_session"}, {"value", kSession}})});
    EXPECT_EQ(planted.at(0)["ok"], false) << planted.at(0);
    EXPECT_NE(planted.at(0).dump().find("a symbolic link another user made"), std::string::npos)
        << planted.at(0);
    EXPECT_TRUE(fs::is_empty(theirs / kApp)) << "written through another user's link";
}

// Names that are not UTF-8, planted while the folders were open (files others can write to, which
// the start-up look names): the start goes on, every command answers, and the log, UTF-8 through
// and through, names each with its bad bytes escaped (as the shell's $'…' writes them, in the
// commands that put them right).
TEST(FolderTrustDriver, ANameThatIsNotUtf8StopsNoStart) {
    driver::TempDir temp{"brindlecove-trust-names"};
    const fs::path home = fs::canonical(temp.path()) / "home";
    const std::string data_home = (home / ".local" / "share").string();
    const fs::path data = home / ".local" / "share" / kApp;
    for (const fs::path& dir : {data, home / "config"}) {
        fs::create_directories(dir);
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    }
    const struct {
        fs::path file;
        const char* told;
    } planted[] = {
        {data / "\xff", "/\\xff'"},
        {data / "notes-\xff.txt", "notes-\\xff.txt"},
        {home / "config" / "old-\xe9t\xe9.env", "old-\\xe9t\\xe9.env"},
    };
    for (const auto& p : planted) {
        std::ofstream(p.file) << "planted";
        ASSERT_EQ(::chmod(p.file.c_str(), 0666), 0);
    }
    const auto answers = start(
        022, home, data_home,
        {driver::call("cloud_api_url"),
         driver::call("secure_local_store_save", {{"namespace", "names"}, {"value", "kept"}})});
    EXPECT_EQ(value_of(answers, 0), "https://api.brindlecove.com");
    EXPECT_EQ(answers.at(1)["ok"], true) << answers.at(1);
    std::string log;
    for (const auto& file : fs::directory_iterator(data / "logs"))
        log += driver::read_file(file.path());
    for (const auto& p : planted)
        EXPECT_NE(log.find(p.told), std::string::npos) << p.told << "\n" << log;
    EXPECT_TRUE(brindlecove::support::text::is_valid_utf8(log)) << log;
}

}  // namespace

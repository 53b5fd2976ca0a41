// End-to-end checks of the program's own folders through the headless driver: a data folder that
// is refused says why, on standard error and in every command that needs it, and nothing is
// written through what another user planted in it; a file-size limit makes a save answer an
// error rather than end the process.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"
#include "testing/other_user.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::driver::call;
using brindlecove::testing::driver::driver_path;
using brindlecove::testing::driver::environment;
using brindlecove::testing::driver::read_file;
using brindlecove::testing::driver::TempDir;
using nlohmann::json;

struct DriverRun {
    int status = -1;
    std::map<int, json> answers;  // by id
    std::string standard_error;
};

// Runs the driver over `calls` (ids 0, 1, …) as a shell would start it: SIGXFSZ as the system
// sets it, under a file-size limit when one is given, and as the user `uid` (who is not root)
// when one is given. Standard output and standard error go to files in `scratch`.
DriverRun run_driver(const fs::path& scratch, const std::vector<std::string>& flags,
                     const std::vector<json>& calls, const std::vector<std::string>& env,
                     std::optional<rlim_t> file_size_limit = std::nullopt,
                     std::optional<uid_t> uid = std::nullopt) {
    const fs::path in = scratch / "in.jsonl";
    const fs::path out = scratch / "out.jsonl";
    const fs::path err = scratch / "err.txt";
    {
        std::ofstream input(in);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            json line = calls[i];
            line["id"] = static_cast<int>(i);
            input << line.dump() << '\n';
        }
    }
    const std::string program = driver_path().string();
    std::vector<std::string> args = {program};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in_fd = ::open(in.c_str(), O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 ||
            ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
            ::_exit(126);
        ::signal(SIGXFSZ, SIG_DFL);
        if (file_size_limit) {
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = *file_size_limit;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0))
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    DriverRun result;
    EXPECT_GT(pid, 0);
    if (pid > 0) {
        EXPECT_EQ(::waitpid(pid, &result.status, 0), pid);
    }
    std::ifstream output(out);
    for (std::string line; std::getline(output, line);) {
        const json object = json::parse(line, nullptr, false);
        if (object.is_object() && object.contains("id"))
            result.answers[object["id"].get<int>()] = object;
    }
    result.standard_error = read_file(err);
    return result;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A data folder that is refused (found through the XDG variables or given) leaves a log on
// nobody's disk: its reason, naming the folder, goes to standard error and is the answer of the
// commands that need the folder, and what was planted in it is not written through. Giving a
// folder away takes root; that case is skipped otherwise.
TEST(FoldersDriverTest, ARefusedDataFolderSaysWhichAndWhy) {
    struct Case {
        std::string name;
        bool through_xdg;  // else given with --data-dir
        std::function<void(const fs::path& dir, const fs::path& elsewhere)> make;
        std::string reason;
        bool needs_root = false;
    };
    const auto chmod = [](const fs::path& dir) {
        return "; to take their write access away, run:\nchmod go-w '" + dir.string() + "'";
    };
    const std::vector<Case> cases = {
        {"ours, writable by anyone, with a logs link planted in it", true,
         [](const fs::path& dir, const fs::path& elsewhere) {
             fs::create_directories(dir);
             ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
             fs::create_directory_symlink(elsewhere, dir / "logs");
             fs::create_directory_symlink(elsewhere, dir / "tls");
         },
         "other users can write to it{}"},
        {"given, writable by anyone, with a logs link planted in it", false,
         [](const fs::path& dir, const fs::path& elsewhere) {
             fs::create_directories(dir);
             ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
             fs::create_directory_symlink(elsewhere, dir / "logs");
         },
         "other users can write to it{}"},
        {"another user's symbolic link to a folder elsewhere", true,
         [](const fs::path& dir, const fs::path& elsewhere) {
             fs::create_directories(dir.parent_path());
             fs::create_directory_symlink(elsewhere, dir);
             ASSERT_EQ(::lchown(dir.c_str(), 65534, 65534), 0);
         },
         "a symbolic link another user made; to remove the link (what it leads to stays), "
         "run:\nrm -- '{}'",
         true},
        {"another user's", true,
         [](const fs::path& dir, const fs::path&) {
             fs::create_directories(dir);
             ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
             ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user; to move it out of the way (nothing is lost), run:\nmv -T -n "
         "-- '{0}' "
         "'{0}.old'",
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        TempDir temp{"brindlecove-folders-e2e"};
        const fs::path base = temp / "share";
        const fs::path dir = base / "com.brindlecove.desktop";
        const fs::path elsewhere = temp / "elsewhere";
        fs::create_directories(elsewhere);
        c.make(dir, elsewhere);
        std::vector<std::string> flags = {"--config-dir", (temp / "config").string()};
        if (!c.through_xdg)
            flags.insert(flags.end(), {"--data-dir", dir.string()});
        const auto env = environment({"XDG_DATA_HOME", "BRINDLECOVE_ENV_PATH"},
                                     {{"XDG_DATA_HOME", base.string()}});
        const DriverRun result =
            run_driver(temp.path(), flags,
                       {call("connector_diagnostics"), call("connector_list"),
                        call("local_account_data_clear", {{"identityIds", json::array()}}),
                        call("cloud_pull_identities")},
                       env);
        ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
            << result.status << "\n"
            << result.standard_error;
        const bool mode = c.reason.starts_with("other users");
        const std::string reason =
            fmt::format("could not use the application data directory '{}': {}", dir.string(),
                        fmt::format(fmt::runtime(c.reason), mode ? chmod(dir) : dir.string()));
        EXPECT_NE(result.standard_error.find("brindlecove-driver: " + reason + "\n"),
                  std::string::npos)
            << result.standard_error;
        ASSERT_EQ(result.answers.size(), 4u);
        for (const auto& [id, answer] : result.answers) {
            SCOPED_TRACE(id);
            EXPECT_EQ(answer.value("ok", true), false);
            EXPECT_EQ(answer.value("error", json()), reason);
        }
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through a planted link";
    }
}

// A data folder that cannot be made because the folder above it is root's (a sudo run left
// ~/.local/share root's before the first start) is named, on standard error and by every command
// that needs it, with that folder and the one command that gives it back. Played as a user who
// is not root.
TEST(FoldersDriverTest, ADataFolderThatCannotBeMadeNamesTheRootFolderAboveIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing a user who is not root takes root";
    constexpr uid_t kNobody = 65534;
    if (!brindlecove::testing::can_run_as(kNobody, kNobody, driver_path()))
        GTEST_SKIP() << "nobody cannot reach the driver in this build tree: " << driver_path();
    TempDir temp{"brindlecove-folders-root-share"};
    const fs::path top = fs::canonical(temp.path());
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const fs::path home = top / "home";
    const fs::path share = home / ".local" / "share";
    fs::create_directories(share);
    fs::create_directories(home / ".config");
    for (const fs::path& theirs : {home, home / ".local", home / ".config"})
        ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    const DriverRun result =
        run_driver(top, {"--config-dir", (home / ".config").string()},
                   {call("connector_list"), call("tiktok_publish_list_jobs")},
                   environment({"HOME", "XDG", "BRINDLECOVE_ENV_PATH"}, {{"HOME", home.string()}}),
                   std::nullopt, kNobody);
    ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << result.status << "\n"
        << result.standard_error;
    const std::string reason = fmt::format(
        "could not use the application data directory '{0}/com.brindlecove.desktop': the folder "
        "'{0}' above it belongs to root, and you cannot open it or make anything in it; to give "
        "it, and root's entries in it, back to you (other users' entries stay theirs), run:\n"
        "sudo chown -h nobody: -- '{0}' && sudo find '{0}' -mindepth 1 \\( -type d ! -uid 0 ! "
        "-nouser ! -uid {1} -prune \\) -o ! -type l \\( -uid 0 -o -nouser \\) \\( -type d -o "
        "-links 1 \\) -execdir chown -h nobody: -- {{}} +",
        share.string(), kNobody);
    EXPECT_NE(result.standard_error.find("brindlecove-driver: " + reason + "\n"), std::string::npos)
        << result.standard_error;
    ASSERT_EQ(result.answers.size(), 2u);
    for (const auto& [id, answer] : result.answers) {
        SCOPED_TRACE(id);
        EXPECT_EQ(answer.value("ok", true), false);
        const json error = answer.value("error", json());
        const json message = error.is_string() ? error : error.value("message", json());
        EXPECT_TRUE(message.is_string() && message.get<std::string>().ends_with(reason)) << answer;
    }
    EXPECT_TRUE(fs::is_empty(share));
}

// What another user planted in the data folder while it was open to them stays refused once
// the folder is narrowed: another user's `tls` link is not served (the log and the settings
// problem of a connector with an https callback say what to remove, and nothing is written where
// it leads), and their jobs file, open to everyone, is refused by the list and the save and is not
// written over. Giving a file away takes root; the file is the person's own otherwise, and refused
// for being open to others' writes.
TEST(FoldersDriverTest, WhatWasPlantedInTheDataFolderIsRefused) {
    TempDir temp{"brindlecove-folders-planted"};
    const fs::path data = temp / "data";
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(data);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, data / "tls");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::lchown((data / "tls").c_str(), 65534, 65534), 0);
    }
    const fs::path jobs = data / "publishing_jobs.json";
    const std::string planted =
        R"([{"id":"theirs","platform":"tiktok","payload":{"caption":"not mine"},)"
        R"("state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":1}])";
    std::ofstream(jobs) << planted;
    ASSERT_EQ(::chmod(jobs.c_str(), 0666), 0);
    if (root) {
        ASSERT_EQ(::chown(jobs.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);  // narrowed, as the refusal of the folder asks
    const fs::path video = temp / "clip.mp4";
    std::ofstream(video) << std::string(2'000, 'v');

    const DriverRun result = run_driver(
        temp.path(), {"--data-dir", data.string(), "--config-dir", (temp / "config").string()},
        {call("tiktok_publish_list_jobs"),
         call("tiktok_publish_save_draft", {{"draft", {{"videoPath", video.string()}}}}),
         call("connector_settings_problem", {{"connectorId", "x"}})},
        environment({"BRINDLECOVE_ENV_PATH", "X"}, {{"X_CLIENT_ID", "x-client"}}));
    ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << result.status << "\n"
        << result.standard_error;
    ASSERT_EQ(result.answers.size(), 3u);
    // Refused, not listed as empty: the person's drafts are not gone.
    EXPECT_EQ(result.answers.at(0).value("ok", true), false) << result.answers.at(0);
    EXPECT_EQ(result.answers.at(1).value("ok", true), false);
    EXPECT_EQ(result.answers.at(1)["error"].value("message", ""),
              fmt::format("failed to read publish jobs file: could not use '{}': {}", jobs.string(),
                          root ? "it belongs to another user; to remove it (that user's, not "
                                 "yours), run:\nrm -- '" +
                                     jobs.string() + "'"
                               : "other users can write to it; to take their write access away, "
                                 "run:\nchmod go-w '" +
                                     jobs.string() + "'"))
        << result.answers.at(1);
    EXPECT_EQ(read_file(jobs), planted);

    if (root) {  // a link of the person's own is theirs to make
        // The card of a connector with an https callback says why its certificate is not there.
        const std::string settings = result.answers.at(2)["value"].value("message", "");
        EXPECT_NE(settings.find(fmt::format("could not use '{}': a symbolic link another user made",
                                            (data / "tls").string())),
                  std::string::npos)
            << settings;
        EXPECT_EQ(settings.find("is not configured"), std::string::npos) << settings;
        EXPECT_NE(brindlecove::testing::driver::log_text(data).find(fmt::format(
                      "localhost TLS files unavailable: could not use '{0}': a symbolic link "
                      "another user made; to remove the link (what it leads to stays), "
                      "run:\\nrm -- '{0}'",
                      (data / "tls").string())),
                  std::string::npos)
            << brindlecove::testing::driver::log_text(data);
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through a planted link";
    }
}

// Under a file-size limit (ulimit -f) a report larger than the limit answers an error instead of
// ending the driver: the next call is answered, the earlier report stays whole, and no temporary
// file is left beside it.
TEST(FoldersDriverTest, AReportOverAFileSizeLimitAnswersAnError) {
    TempDir temp{"brindlecove-folders-limit"};
    const fs::path data = temp / "data";
    const fs::path reports = temp / "reports";
    fs::create_directories(reports);
    const fs::path report = reports / "report.txt";
    const std::string earlier(1'000, 'e');
    const std::string larger(200'000, 'n');
    const DriverRun result = run_driver(
        temp.path(), {"--data-dir", data.string(), "--config-dir", (temp / "config").string()},
        {call("diagnostics_save_report", {{"path", report.string()}, {"contents", earlier}}),
         call("diagnostics_save_report", {{"path", report.string()}, {"contents", larger}}),
         call("device_platform_command")},
        environment({"BRINDLECOVE_ENV_PATH"}), 100'000);
    ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << (WIFSIGNALED(result.status) ? fmt::format("ended by signal {}", WTERMSIG(result.status))
                                       : fmt::format("status {}", result.status))
        << "\n"
        << result.standard_error;
    ASSERT_EQ(result.answers.size(), 3u);
    EXPECT_EQ(result.answers.at(0)["ok"], true) << result.answers.at(0);
    EXPECT_EQ(result.answers.at(1).value("ok", true), false);
    EXPECT_EQ(result.answers.at(1).value("error", json()),
              "could not save the report: File too large");
    EXPECT_EQ(result.answers.at(2)["ok"], true) << result.answers.at(2);
    EXPECT_TRUE(read_file(report) == earlier) << "the earlier report changed";
    EXPECT_EQ(names_in(reports), std::vector<std::string>{"report.txt"});
}

}  // namespace

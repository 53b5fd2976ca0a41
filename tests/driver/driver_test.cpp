// End-to-end checks of the headless command driver: the built binary, fed JSON lines.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::driver::environment;
using brindlecove::testing::driver::read_file;
using brindlecove::testing::driver::TempDir;
using nlohmann::json;

struct DriverRun {
    int status = -1;
    std::vector<std::string> lines;       // standard output, line by line
    std::map<std::string, json> answers;  // by the id's text
};

// Runs the driver with `args`, writes `input` to its standard input, closes it and waits.
DriverRun run_driver(const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& env, const fs::path& cwd) {
    auto output = brindlecove::testing::driver::run(args, input, env, cwd);
    DriverRun run{.status = output.status, .lines = std::move(output.lines), .answers = {}};
    for (const auto& line : run.lines) {
        auto object = json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a protocol line: " << line;
        if (object.is_object() && object.contains("id"))
            run.answers[object["id"].dump()] = object;
    }
    return run;
}

std::string lines(std::initializer_list<json> calls) {
    std::string out;
    for (const auto& c : calls)
        out += c.dump() + "\n";
    return out;
}

class DriverTest : public ::testing::Test {
  protected:
    // The environment of a desktop session without any of the TLS variables.
    std::vector<std::string> env_without_tls(std::map<std::string, std::string> set = {}) {
        std::vector<std::string> drop = {"BRINDLECOVE_ENV_PATH"};
        for (auto provider : {"FACEBOOK_PAGE", "FACEBOOK_PERSONAL", "THREADS", "TIKTOK", "X"}) {
            drop.push_back(std::string(provider) + "_OAUTH_TLS_CERT_PATH");
            drop.push_back(std::string(provider) + "_OAUTH_TLS_KEY_PATH");
        }
        return environment(drop, set);
    }

    TempDir dir_{"brindlecove-driver-test"};
};

TEST_F(DriverTest, StartsWithoutADataDirectoryAndAnswersEveryCall) {
    // No HOME and no XDG folders: the data directory cannot be resolved.
    const auto env = environment({"HOME", "XDG", "BRINDLECOVE_ENV_PATH"}, {});
    const std::string not_managed =
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
        "using this command";
    DriverRun run = run_driver(
        {},
        lines({
            {{"id", 1}, {"cmd", "device_platform_command"}, {"args", json::object()}},
            {{"id", 2}, {"cmd", "connector_list"}, {"args", json::object()}},
            {{"id", 3}, {"cmd", "connector_sync"}, {"args", {{"connectorId", "youtube"}}}},
            {{"id", 4}, {"cmd", "connector_sync"}, {"args", json::object()}},
            {{"id", 5}, {"cmd", "X_SYNC"}, {"args", json::object()}},
            {{"id", 6}, {"cmd", "x_sync "}, {"args", json::object()}},
            {{"id", 7}, {"cmd", "nope"}, {"args", json::object()}},
            {{"id", "text id"},
             {"cmd", "secure_local_store_load"},
             {"args", {{"namespace", "cloud_auth_session"}}}},
            {{"id", {{"nested", true}}},
             {"cmd", "secure_local_store_save"},
             {"args", {{"namespace", "x"}}}},
        }),
        env, dir_.path());

    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.lines.size(), 9u);
    EXPECT_EQ(run.answers["1"], json::parse(R"({"id":1,"ok":true,"value":"desktop"})"));
    EXPECT_EQ(run.answers["2"]["error"],
              fmt::format(fmt::runtime(not_managed), "state", "connector_list"));
    EXPECT_EQ(run.answers["3"]["error"],
              fmt::format(fmt::runtime(not_managed), "registry", "connector_sync"));
    EXPECT_EQ(run.answers["4"]["error"],
              "invalid args `connectorId` for command `connector_sync`: command connector_sync "
              "missing required key connectorId");
    EXPECT_EQ(run.answers["5"]["error"], "Command X_SYNC not found");
    EXPECT_EQ(run.answers["6"]["error"], "Command x_sync  not found");
    EXPECT_EQ(run.answers["7"]["error"], "Command nope not found");
    // The store command answers the resolver's own text, and stops there.
    const json& load = run.answers[json("text id").dump()];
    EXPECT_EQ(load["ok"], false);
    EXPECT_TRUE(load["error"].is_string());
    EXPECT_FALSE(load["error"].get<std::string>().empty());
    EXPECT_EQ(run.answers[json({{"nested", true}}).dump()]["error"],
              "invalid args `value` for command `secure_local_store_save`: command "
              "secure_local_store_save missing required key value");
    // Nothing was written anywhere near the working folder.
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// A line that is no call, however deeply it nests, gets an answer without an id, and the
// driver goes on with the next line.
TEST_F(DriverTest, ALineThatIsNoCallIsAnsweredAndTheNextOneStillIs) {
    const std::string input = std::string(200'000, '[') + "\nnot json\n[1]\n" +
                              lines({{{"id", 1}, {"cmd", "device_platform_command"}}});
    DriverRun run = run_driver({}, input, environment({"BRINDLECOVE_ENV_PATH"}), dir_.path());

    ASSERT_TRUE(WIFEXITED(run.status)) << "the driver did not exit";
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    ASSERT_EQ(run.lines.size(), 4u);
    const std::vector<std::string> starts = {
        "driver: the line is not JSON: recursion limit",
        "driver: the line is not JSON: ", "driver: the line is not a JSON object"};
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const json answer = json::parse(run.lines[i]);
        EXPECT_EQ(answer["id"], nullptr) << answer;
        EXPECT_EQ(answer["ok"], false) << answer;
        EXPECT_EQ(answer["error"].get<std::string>().rfind(starts[i], 0), 0u) << answer;
    }
    EXPECT_EQ(run.answers["1"], json::parse(R"({"id":1,"ok":true,"value":"desktop"})"));
}

TEST_F(DriverTest, BindsArgumentsAsThePageSendsThem) {
    const fs::path data = dir_ / "data";
    const std::string invalid = "invalid args `{}` for command `{}`: {}";
    DriverRun run = run_driver(
        {"--data-dir", data.string(), "--config-dir", (dir_ / "config").string()},
        lines({
            // A key of the wrong type, and null for a required text.
            {{"id", 1}, {"cmd", "connector_sync"}, {"args", {{"connectorId", 5}}}},
            {{"id", 2}, {"cmd", "connector_sync"}, {"args", {{"connectorId", nullptr}}}},
            {{"id", 3}, {"cmd", "secure_local_store_load"}, {"args", {{"namespace", {1, 2}}}}},
            // The first parameter that fails ends the call.
            {{"id", 4},
             {"cmd", "secure_local_store_save"},
             {"args", {{"namespace", true}, {"value", 1}}}},
            // Keys the handler does not ask for are ignored.
            {{"id", 5}, {"cmd", "connector_sync"}, {"args", {{"connectorId", "linkedin"}}}},
            {{"id", 6},
             {"cmd", "connector_sync"},
             {"args", {{"connectorId", "linkedin"}, {"jobId", 5}, {"extra", {{"a", nullptr}}}}}},
            {{"id", 7}, {"cmd", "device_platform_command"}, {"args", {{"anything", 1}}}},
            // Arguments that are missing or not an object read as having no keys.
            {{"id", 8}, {"cmd", "device_platform_command"}},
            {{"id", 9}, {"cmd", "connector_sync"}, {"args", json::array({"linkedin"})}},
            // The name is compared byte for byte.
            {{"id", 10}, {"cmd", "Connector_sync"}, {"args", {{"connectorId", "linkedin"}}}},
        }),
        env_without_tls(), dir_.path());

    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.lines.size(), 10u);
    auto error = [&](int id) { return run.answers[std::to_string(id)]["error"]; };
    EXPECT_EQ(error(1), fmt::format(fmt::runtime(invalid), "connectorId", "connector_sync",
                                    "invalid type: integer `5`, expected a string"));
    EXPECT_EQ(error(2), fmt::format(fmt::runtime(invalid), "connectorId", "connector_sync",
                                    "invalid type: null, expected a string"));
    EXPECT_EQ(error(3), fmt::format(fmt::runtime(invalid), "namespace", "secure_local_store_load",
                                    "invalid type: sequence, expected a string"));
    EXPECT_EQ(error(4), fmt::format(fmt::runtime(invalid), "namespace", "secure_local_store_save",
                                    "invalid type: boolean `true`, expected a string"));
    EXPECT_EQ(error(5)["kind"], "NotConfigured");
    EXPECT_EQ(run.answers["6"]["error"], run.answers["5"]["error"]);
    EXPECT_EQ(run.answers["7"]["value"], "desktop");
    EXPECT_EQ(run.answers["8"]["value"], "desktop");
    EXPECT_EQ(error(9),
              "invalid args `connectorId` for command `connector_sync`: command connector_sync "
              "missing required key connectorId");
    EXPECT_EQ(error(10), "Command Connector_sync not found");
}

TEST_F(DriverTest, ShellCommandsAnswerFromTheSettings) {
    // The cloud address as the environment or the configuration folder's .env gives it.
    struct Case {
        std::optional<std::string> environment;
        std::optional<std::string> dot_env;
        json expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "https://api.brindlecove.com"},
        {"https://cloud.example.com//", std::nullopt, "https://cloud.example.com"},
        {"http://cloud.example.com", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
        {std::nullopt, "https://from-dot-env.example.com", "https://from-dot-env.example.com"},
    };
    const fs::path resources = dir_ / "resources";
    fs::create_directories(resources);
    for (const auto& c : cases) {
        const fs::path config = dir_ / "config";
        fs::remove_all(config);
        fs::create_directories(config);
        if (c.dot_env)
            std::ofstream(config / ".env") << "CLOUD_API_URL=" << *c.dot_env << "\n";
        std::map<std::string, std::string> set;
        if (c.environment)
            set["CLOUD_API_URL"] = *c.environment;
        auto env = environment({"CLOUD_API_URL", "BRINDLECOVE_ENV_PATH"}, set);
        DriverRun run = run_driver(
            {"--no-data-dir", "--config-dir", config.string(), "--resource-dir",
             resources.string()},
            lines({{{"id", 1}, {"cmd", "cloud_api_url"}, {"args", json::object()}},
                   {{"id", 2}, {"cmd", "device_display_name_command"}, {"args", json::object()}}}),
            env, dir_.path());
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        EXPECT_EQ(run.answers["1"]["value"], c.expected)
            << c.environment.value_or("(unset)") << " " << c.dot_env.value_or("(no .env)");
        EXPECT_TRUE(run.answers["2"]["value"].is_string());
        EXPECT_FALSE(run.answers["2"]["value"].get<std::string>().empty());
    }
}

// One call answered by the driver program at `program`, run in `cwd`: its answer line.
std::string answer_of(const fs::path& program, const json& call,
                      const std::vector<std::string>& env, const fs::path& cwd) {
    const auto output =
        brindlecove::testing::driver::run({"--no-data-dir"}, call.dump() + "\n", env, cwd, program);
    EXPECT_TRUE(brindlecove::testing::driver::exited_cleanly(output.status));
    return output.lines.empty() ? std::string() : output.lines.front();
}

// A folder someone downloaded holds a .env: an installed program run from inside it does not
// read it (the driver copied out of the build tree stands for one), while a program run from its
// build tree, a development run, still finds its settings in the folders above.
TEST_F(DriverTest, AnInstalledProgramReadsNoSettingsFromItsWorkingFolder) {
    const fs::path installed = dir_ / "prefix" / "bin" / "brindlecove-driver";
    fs::create_directories(installed.parent_path());
    // A second name where the file system allows one (the program's own path is the name it
    // was started by), else a copy.
    std::error_code linked;
    fs::create_hard_link(brindlecove::testing::driver::driver_path(), installed, linked);
    if (linked)
        fs::copy_file(brindlecove::testing::driver::driver_path(), installed);
    fs::create_directories(dir_ / "project" / "src");
    std::ofstream(dir_ / "project" / ".env")
        << "CLOUD_API_URL=https://planted.example\nLD_PRELOAD=/nonexistent/planted.so\n";
    ::chmod((dir_ / "project" / ".env").c_str(), 0644);
    const auto env = environment({"HOME", "XDG", "BRINDLECOVE_ENV_PATH", "CLOUD_API_URL"});
    const json call = {{"id", 1}, {"cmd", "cloud_api_url"}, {"args", json::object()}};
    EXPECT_EQ(answer_of(installed, call, env, dir_ / "project" / "src"),
              R"({"id":1,"ok":true,"value":"https://api.brindlecove.com"})");
    EXPECT_EQ(
        answer_of(brindlecove::testing::driver::driver_path(), call, env, dir_ / "project" / "src"),
        R"({"id":1,"ok":true,"value":"https://planted.example"})");
}

// BRINDLECOVE_ENV_PATH set to the empty text is tried first and listed as checked, and nothing
// else is said of it.
TEST_F(DriverTest, AnEmptyNamedSettingsFileIsListedAsChecked) {
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "resources");
    const auto run =
        run_driver({"--data-dir", (dir_ / "data").string(), "--config-dir",
                    (dir_ / "config").string(), "--resource-dir", (dir_ / "resources").string()},
                   lines({{{"id", 1}, {"cmd", "cloud_api_url"}, {"args", json::object()}}}),
                   env_without_tls({{"BRINDLECOVE_ENV_PATH", ""}}), dir_ / "work");
    ASSERT_TRUE(brindlecove::testing::driver::exited_cleanly(run.status));
    const std::string log = brindlecove::testing::driver::log_text(dir_ / "data");
    EXPECT_EQ(log.find("Skipping the .env file"), std::string::npos) << log;
    EXPECT_NE(log.find("No .env file found in any of the checked locations:\n"), std::string::npos)
        << log;
    const std::string first = "brindlecove_desktop_lib::env:   checked: \n";
    EXPECT_NE(log.find(first), std::string::npos) << log;
    EXPECT_LT(log.find(first), log.find("checked: " + (dir_ / "config" / ".env").string())) << log;
}

// Data and configuration folders that another local user made beforehand, open to everyone,
// are not used: the driver starts as without them (the connector commands answer the
// missing-state error, the folder's settings file is not read) and writes nothing into them.
// Giving the folders away takes root.
TEST_F(DriverTest, FoldersOfAnotherUserAreNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const fs::path data = dir_ / "share" / "com.brindlecove.desktop";
    const fs::path config = dir_ / "config" / "com.brindlecove.desktop";
    for (const fs::path& folder : {data, config}) {
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    // A settings file that, in a folder of this user's, would be obeyed.
    std::ofstream(config / ".env") << "CLOUD_API_URL=https://planted.example\n";
    ASSERT_EQ(::chmod((config / ".env").c_str(), 0644), 0);
    const auto env = environment({"HOME", "XDG", "BRINDLECOVE_ENV_PATH", "CLOUD_API_URL"},
                                 {{"XDG_DATA_HOME", (dir_ / "share").string()},
                                  {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                  {"XDG_CACHE_HOME", (dir_ / "cache").string()}});
    DriverRun run =
        run_driver({},
                   lines({{{"id", 1}, {"cmd", "connector_list"}, {"args", json::object()}},
                          {{"id", 2}, {"cmd", "cloud_api_url"}, {"args", json::object()}}}),
                   env, dir_.path());
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // The refused folder, with why, is what the commands that need it answer.
    EXPECT_EQ(run.answers["1"]["error"],
              "could not use the application data directory '" + data.string() +
                  "': it belongs to another user; to move it out of the way (nothing is lost), "
                  "run:\nmv -T -n -- '" +
                  data.string() + "' '" + data.string() + ".old'");
    EXPECT_EQ(run.answers["2"]["value"], "https://api.brindlecove.com");
    EXPECT_TRUE(fs::is_empty(data));
    for (const fs::path& folder : {data, config}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0777u) << folder;
        EXPECT_EQ(info.st_uid, 65534u) << folder;
    }
}

TEST_F(DriverTest, MakesTheLocalhostKeyOnceWithOwnerOnlyAccess) {
    const fs::path data = dir_ / "data";
    const auto env = env_without_tls();
    const std::string input =
        lines({{{"id", 1}, {"cmd", "connector_list"}, {"args", json::object()}},
               {{"id", 2}, {"cmd", "connector_sync"}, {"args", {{"connectorId", "linkedin"}}}}});
    DriverRun first =
        run_driver({"--data-dir", data.string(), "--config-dir", (dir_ / "config").string()}, input,
                   env, dir_.path());
    ASSERT_TRUE(WIFEXITED(first.status));
    EXPECT_EQ(WEXITSTATUS(first.status), 0);
    // The registry exists with a data directory; the asynchronous call was answered before
    // the driver ended.
    EXPECT_EQ(first.answers["1"]["ok"], true);
    EXPECT_EQ(first.answers["2"]["error"]["kind"], "NotConfigured");

    const fs::path key = data / "tls" / "localhost-key.pem";
    const fs::path cert = data / "tls" / "localhost.pem";
    ASSERT_TRUE(fs::is_regular_file(key));
    ASSERT_TRUE(fs::is_regular_file(cert));
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string key_pem = read_file(key);
    const std::string cert_pem = read_file(cert);
    EXPECT_TRUE(key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
    EXPECT_TRUE(cert_pem.starts_with("-----BEGIN CERTIFICATE-----"));

    DriverRun second = run_driver({"--data-dir", data.string()}, input, env, dir_.path());
    EXPECT_EQ(WEXITSTATUS(second.status), 0);
    EXPECT_EQ(read_file(key), key_pem);
    EXPECT_EQ(read_file(cert), cert_pem);
}

TEST_F(DriverTest, VariablesSetEvenToEmptyTextNeedNoLocalhostFiles) {
    std::map<std::string, std::string> set;
    for (auto provider : {"FACEBOOK_PAGE", "FACEBOOK_PERSONAL", "THREADS", "TIKTOK", "X"}) {
        set[std::string(provider) + "_OAUTH_TLS_CERT_PATH"] = "";
        set[std::string(provider) + "_OAUTH_TLS_KEY_PATH"] = "";
    }
    const fs::path data = dir_ / "data";
    DriverRun run =
        run_driver({"--data-dir", data.string()}, "", env_without_tls(set), dir_.path());
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_FALSE(fs::exists(data / "tls"));
}

// However early its input ends, the driver exits. Drivers started with their input at its end
// from the start, many at a time so that their start-ups keep the machine busy, all exit with 0;
// one still running a minute after its start is ended and counted.
TEST_F(DriverTest, ExitsWhenItsInputIsClosedFromTheStart) {
    constexpr int kDrivers = 300;
    constexpr std::size_t kAtOnce = 16;
    constexpr auto kLimit = std::chrono::seconds(60);
    const std::string driver = brindlecove::testing::driver::driver_path().string();
    std::vector<std::string> args = {driver, "--no-data-dir"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment({"BRINDLECOVE_ENV_PATH"});
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());

    struct Running {
        pid_t pid;
        std::chrono::steady_clock::time_point started;
    };
    std::vector<Running> running;
    int started = 0;
    int hung = 0;
    std::vector<int> other_statuses;
    while (started < kDrivers || !running.empty()) {
        while (started < kDrivers && running.size() < kAtOnce) {
            pid_t pid = -1;
            if (::posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), envp.data()) !=
                0) {
                ADD_FAILURE() << "could not start " << driver;
                started = kDrivers;
                break;
            }
            running.push_back({pid, std::chrono::steady_clock::now()});
            ++started;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::erase_if(running, [&](const Running& r) {
            int status = 0;
            if (::waitpid(r.pid, &status, WNOHANG) == r.pid) {
                if (!brindlecove::testing::driver::exited_cleanly(status))
                    other_statuses.push_back(status);
                return true;
            }
            if (std::chrono::steady_clock::now() - r.started < kLimit)
                return false;
            ::kill(r.pid, SIGKILL);
            ::waitpid(r.pid, nullptr, 0);
            ++hung;
            return true;
        });
    }
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(hung, 0) << "of " << kDrivers << " drivers, " << hung << " were still running "
                       << kLimit.count() << " s after they started with their input closed";
    EXPECT_TRUE(other_statuses.empty()) << "first other wait status: " << other_statuses.front();
}

}  // namespace

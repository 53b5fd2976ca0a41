// Running the headless command driver of the same build from an end-to-end test: one run fed all
// its calls at once, or one kept open and fed a line at a time; the environment it runs in, a
// scratch folder for its data, the log files it wrote, and the flags that send it to a loopback
// fake. Every driver started here is given the tests' limit on a keyring call
// (testing/keyring_limit.hpp) before the flags of the test. KeyringDriverTest is the fixture
// of a test that drives it with the session's real keyring.
//
//   TempDir dir{"brindlecove-example-e2e"};
//   const auto answers = run_driver({"--data-dir", (dir / "data").string()},
//                                   {call("connector_list")});
//   EXPECT_TRUE(value(answers, 0).is_array());
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "platform/secret_backend.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::testing::driver {

// <build>/tools/brindlecove-driver, beside the <build>/tests/ folder of the running test.
std::filesystem::path driver_path();

// The test's own environment without the variables named in `drop` and those in `set`, plus
// `set`. A name in `drop` also drops the names that continue it after '_' ("XDG" drops
// XDG_DATA_HOME).
std::vector<std::string> environment(const std::vector<std::string>& drop = {},
                                     const std::map<std::string, std::string>& set = {});

// One call as the page sends it, without its id.
nlohmann::json call(std::string command, nlohmann::json args = nlohmann::json::object());

// `flags` followed by those that send every connection of the driver to `server` and make it
// trust the test CA.
std::vector<std::string> route_to(const FakeServer& server, std::vector<std::string> flags = {});

struct Output {
    int status = -1;                 // as waitpid gives it
    std::vector<std::string> lines;  // standard output, line by line
};

// Runs the driver (or `program` unless it is empty) with `flags` in `env` (and in the folder
// `cwd` unless it is empty), writes `input` to its standard input, closes it and reads what it
// writes until it exits.
Output run(const std::vector<std::string>& flags, std::string_view input,
           const std::vector<std::string>& env = environment(),
           const std::filesystem::path& cwd = {}, const std::filesystem::path& program = {});

// Whether a waitpid status says the process exited with 0.
bool exited_cleanly(int status);

// The answer with `id` among `output`'s lines, or none; every line is also expected to open
// nothing in the browser (no `openUrl`).
std::optional<nlohmann::json> answer_opening_nothing(const Output& output, int id);

// A secret item of the Secret Service, by the attributes the program's items carry.
struct SecretItem {
    std::string service;
    std::string account;
    std::string secret;
};

// What the keyring of a locked-keyring session holds before it is locked: `items`, stored first,
// then what the driver stores when it runs with the session's arguments over `calls` (its
// answers written to before-lock.out in the session's folder).
struct BeforeTheLock {
    std::vector<SecretItem> items;
    std::vector<nlohmann::json> calls;
};

// A program, written into `folder`, that runs the driver with the arguments it is given in a
// headless session of its own (scripts/headless-session) whose default keyring collection is
// locked before the driver starts: the `program` of run() for a test of a locked keyring that
// the test's own session's keyring is not changed for. It exits with 97 when the lock fails,
// and with 98 when what `before` stores could not be stored.
std::filesystem::path locked_keyring_session(const std::filesystem::path& folder,
                                             const BeforeTheLock& before = {});

// Runs the driver over `calls`, numbered 0, 1, … as their ids, and answers each answer line by
// its id, its members in the order the driver wrote them (or sorted, with nlohmann::json).
// Expects the driver to exit with 0 and every call to be answered.
template <class Json = nlohmann::ordered_json>
std::map<int, Json> run_driver(const std::vector<std::string>& flags,
                               const std::vector<nlohmann::json>& calls,
                               const std::vector<std::string>& env = environment()) {
    std::string input;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        nlohmann::json line = calls[i];
        line["id"] = static_cast<int>(i);
        input += line.dump() + "\n";
    }
    const Output output = run(flags, input, env);
    EXPECT_TRUE(exited_cleanly(output.status));
    std::map<int, Json> answers;
    for (const auto& line : output.lines) {
        const auto object = Json::parse(line, nullptr, false);
        if (object.is_object() && object.contains("id"))
            answers[object["id"].template get<int>()] = object;
    }
    EXPECT_EQ(answers.size(), calls.size());
    return answers;
}

// The value of the answer to call `id`, expecting the call succeeded.
template <class Json>
const Json& value(const std::map<int, Json>& answers, int id) {
    const Json& answer = answers.at(id);
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer["value"];
}

// The error of the answer to call `id`, expecting the call failed.
template <class Json>
const Json& error(const std::map<int, Json>& answers, int id) {
    const Json& answer = answers.at(id);
    EXPECT_EQ(answer["ok"], false) << answer;
    return answer["error"];
}

// One driver run kept open: the test writes a call at a time and reads the lines as they come.
// Destroyed while running, it closes the input, reads what is left and waits for the driver.
class Session {
  public:
    explicit Session(const std::vector<std::string>& flags,
                     const std::vector<std::string>& env = environment());
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Writes the line {"args","cmd","id"} of one call.
    void send(int id, std::string command, nlohmann::json args = nlohmann::json::object());

    // The next line the driver writes, waiting for it at most `limit`; nothing once its output
    // has ended or when no whole line came in time. A line {"openUrl": a sign-in's one-time
    // address} is first followed as the user's own browser follows it (once), and read as the
    // address it led to; the one-time addresses are kept in one_time_addresses().
    std::optional<std::string> read_line(std::chrono::milliseconds limit);

    // Lines read as the driver wrote them: one-time addresses are not followed.
    void keep_one_time_addresses() { follow_one_time_ = false; }
    const std::vector<std::string>& one_time_addresses() const { return one_time_; }

    void close_input();

    // Waits for the driver to exit and answers whether it exited with 0. Close the input and
    // read the output first.
    bool wait();

    // Closes the input, reads and drops the lines left until the output ends or none comes for
    // `quiet`, then waits for the driver and answers whether it exited with 0.
    bool finish(std::chrono::milliseconds quiet = std::chrono::seconds(30));

  private:
    std::string as_person(std::string line);

    pid_t pid_ = -1;
    int to_driver_ = -1;
    int from_driver_ = -1;
    std::string buffer_;
    bool follow_one_time_ = true;
    std::vector<std::string> one_time_;
};

// A Session fed one call at a time, as the page does. `answer(id)` reads lines until that
// call's answer (answers of other calls that come first are kept for later); an address the
// driver prints to open on the way (`openUrl`; for a sign-in's one-time address, the address it
// leads to, see Session) is recorded in `opened` and handed to `browser`, so the test can play
// the user's browser. Destroyed, it expects the driver to exit with 0.
class Conversation {
  public:
    Conversation(const std::vector<std::string>& flags, const std::vector<std::string>& env)
        : session_(flags, env) {}
    ~Conversation();

    std::function<void(const std::string& url)> browser;
    std::vector<std::string> opened;

    void send(int id, const std::string& command, nlohmann::json args = nlohmann::json::object());
    // The answer line of call `id`, or an empty value (and a test failure) when none came
    // within 60 seconds of the last line.
    nlohmann::ordered_json answer(int id);
    nlohmann::ordered_json call(int id, const std::string& command,
                                nlohmann::json args = nlohmann::json::object());
    Session& session() { return session_; }

  private:
    Session session_;
    std::map<int, nlohmann::ordered_json> answers_;
};

// A new folder /tmp/<name>-XXXXXX, removed with all it holds when this goes.
using testing::TempDir;

// The text of a file, empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// The seconds since the epoch now, by the system clock, which token sets' expiries count in.
std::int64_t now_unix();

// The keyring entry that holds connector `connector`'s token set, as the program names it.
platform::SecretEntry token_entry(const std::string& connector);

// The fixture of an end-to-end test with the session's real keyring: a scratch folder whose
// data/ and config/ the driver is given, a loopback fake for every peer the driver reaches, the
// keyring, and the keyring entries the test uses, cleared before each test and after it.
class KeyringDriverTest : public ::testing::Test {
  protected:
    KeyringDriverTest(const std::string& scratch, std::vector<platform::SecretEntry> entries)
        : dir_(scratch), entries_(std::move(entries)) {}

    void SetUp() override {
        clear_entries();
        std::filesystem::create_directories(data());
    }
    void TearDown() override { clear_entries(); }

    void clear_entries() {
        for (const auto& entry : entries_)
            (void)keyring_.clear(entry);
    }
    std::filesystem::path data() const { return dir_.path() / "data"; }
    // The flags that give the driver data() and the scratch folder's config/, send every
    // connection of it to server_, and start its wall clock at clock_at_ when that is set.
    std::vector<std::string> flags() const {
        std::vector<std::string> given = {"--data-dir", data().string(), "--config-dir",
                                          (dir_ / "config").string()};
        if (clock_at_)
            given.insert(given.end(), {"--clock-at", std::to_string(*clock_at_)});
        return route_to(server_, std::move(given));
    }
    // Pairs `provider` with `account` in the data folder's identity map, as a first good read
    // pairs them.
    void pair_with(const std::string& provider, const std::string& account) const {
        std::filesystem::create_directories(data());
        std::ofstream(data() / "cloud_identity_map.json")
            << nlohmann::json{{provider, account}}.dump();
    }

    TempDir dir_;
    FakeServer server_;
    platform::linux_layer::SecretServiceBackend keyring_{kKeyringLimit};
    // The time (Unix seconds) the wall clock of each driver run starts at; none: the system's.
    std::optional<std::int64_t> clock_at_;

  private:
    std::vector<platform::SecretEntry> entries_;
};

// Every log file the driver wrote under `data_dir`/logs, one after the other; empty when there
// is no such folder.
std::string log_text(const std::filesystem::path& data_dir);

}  // namespace brindlecove::testing::driver

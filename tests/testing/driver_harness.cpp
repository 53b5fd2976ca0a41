/*
 * Starts the command driver as a child process with pipes on its standard input and output, and
 * exchanges JSON with it line by line. run() writes all the input, then reads to the end of the
 * output; Session keeps the pipes open and cuts lines out of a buffer; Conversation sits on a
 * Session and matches answers to call ids. They all start the child through spawn(). Output is
 * read before the exit status is waited for, since a driver blocked on a full pipe could not exit.
 */
#include "testing/driver_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "testing/keyring_limit.hpp"
#include "testing/one_time_browser.hpp"
#include "testing/test_ca.hpp"

extern char** environ;

namespace brindlecove::testing::driver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Process {
    pid_t pid = -1;
    int to_driver = -1;    // its standard input
    int from_driver = -1;  // its standard output
};

Process spawn(const std::vector<std::string>& flags, const std::vector<std::string>& env,
              const fs::path& cwd, const fs::path& program = {}) {
    const fs::path driver = program.empty() ? driver_path() : program;
    EXPECT_TRUE(fs::exists(driver)) << "build the brindlecove-driver target first: " << driver;
    // The tests' limit on each keyring call first, so that a test's own flag overrides it.
    std::vector<std::string> args = {driver.string(), "--keyring-limit",
                                     std::to_string(kKeyringLimit.count())};
    args.insert(args.end(), flags.begin(), flags.end());
    // These pointers lead into the strings of `args`, so `args` must not change from here until
    // the process is started. The null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    // O_CLOEXEC closes the pipe descriptors in the child at exec, while the copies dup2 makes on 0
    // and 1 stay open. Otherwise the driver would hold the write end of its own input and never
    // see that input end.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    Process process;
    EXPECT_EQ(
        ::posix_spawn(&process.pid, driver.c_str(), &actions, nullptr, argv.data(), envp.data()),
        0);
    // The parent now gives up the ends the driver uses. With its own copy of out[1] open, reading
    // out[0] would never report the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    process.to_driver = in[1];
    process.from_driver = out[0];
    return process;
}

void write_all(int fd, std::string_view text) {
    // write() may take only part of the text: after 4096 of 10000 bytes, the next round offers the
    // other 5904.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ADD_FAILURE() << "the driver took " << done << " of " << text.size() << " bytes";
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

fs::path driver_path() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
           "brindlecove-driver";
}

std::optional<nlohmann::json> answer_opening_nothing(const Output& output, int id) {
    std::optional<nlohmann::json> answer;
    for (const std::string& line : output.lines) {
        // With exceptions off, a line that is not JSON parses to a discarded value, which is no
        // object, so both checks below pass over it. If several lines carry the id, the last one
        // is answered.
        const nlohmann::json said = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(said.is_object() && said.contains("openUrl")) << line;
        if (said.is_object() && said.value("id", -1) == id)
            answer = said;
    }
    return answer;
}

namespace {

// `text` as one word of the shell, in single quotes.
std::string shell_word(std::string_view text) {
    std::string out = "'";
    // A quote inside the text closes the word, adds an escaped quote and opens the word again:
    // it's becomes 'it'\''s'.
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

fs::path locked_keyring_session(const fs::path& folder, const BeforeTheLock& before) {
    // What is stored before the lock, run in the session with the driver and its arguments.
    const fs::path setup = folder / "before-lock";
    {
        std::ofstream script(setup);
        script << "#!/bin/sh\n";
        for (const SecretItem& item : before.items) {
            // The secret goes to secret-tool on its standard input, and `printf %s` adds no
            // newline that would be stored with it. A failed store ends the script, which the
            // wrapper turns into exit 98.
            script << "printf %s " << shell_word(item.secret)
                   << " | secret-tool store --label=" << shell_word(item.service) << " service "
                   << shell_word(item.service) << " account " << shell_word(item.account)
                   << " || exit 1\n";
        }
        if (!before.calls.empty()) {
            std::ofstream input(folder / "before-lock.jsonl");
            for (std::size_t i = 0; i < before.calls.size(); ++i) {
                json line = before.calls[i];
                line["id"] = static_cast<int>(i);
                input << line.dump() << "\n";
            }
            // Here "$@" is the driver and its arguments, so this first run has the same flags as
            // the later one. Its answers go to a file to keep them out of the output the test
            // reads.
            script << "\"$@\" < " << shell_word((folder / "before-lock.jsonl").string()) << " > "
                   << shell_word((folder / "before-lock.out").string()) << " || exit 1\n";
        }
    }
    const fs::path wrapper = folder / "locked-session";
    // `sh -c` takes the driver as $0 and the setup script as $1; after the shift, "$@" holds the
    // arguments given to this program. So `locked-session --x` runs the setup with the driver and
    // --x, then the lock, then the driver with --x. The last exec puts the driver in the shell's
    // place, so the shell's status is the driver's.
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "exec '" BRINDLECOVE_SOURCE_DIR
                              "/scripts/headless-session' sh -c '"
                              "setup=$1; shift; sh \"$setup\" \"$0\" \"$@\" || exit 98; "
                              "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                              "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                              "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null "
                              "|| exit 97; "
                              "exec \"$0\" \"$@\"' "
                           << shell_word(driver_path().string()) << " "
                           << shell_word(setup.string()) << " \"$@\"\n";
    // spawn() executes this file directly, so it needs the execute permission, which a newly
    // written file lacks.
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

std::vector<std::string> environment(const std::vector<std::string>& drop,
                                     const std::map<std::string, std::string>& set) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        // An inherited variable that `set` also names is left out here, so it appears once, with
        // the value appended below. This holds even when `drop` names it too.
        bool dropped = set.contains(name);
        for (const auto& d : drop)
            dropped = dropped || name == d || name.starts_with(d + "_");
        if (!dropped)
            out.push_back(entry);
    }
    for (const auto& [name, value] : set)
        out.push_back(name + "=" + value);
    return out;
}

json call(std::string command, json args) {
    return {{"cmd", std::move(command)}, {"args", std::move(args)}};
}

std::vector<std::string> route_to(const FakeServer& server, std::vector<std::string> flags) {
    flags.insert(flags.end(), {"--route-all-to", "127.0.0.1:" + std::to_string(server.port()),
                               "--ca-file", TestCa::shared().ca_file().string()});
    return flags;
}

Output run(const std::vector<std::string>& flags, std::string_view input,
           const std::vector<std::string>& env, const fs::path& cwd, const fs::path& program) {
    const Process process = spawn(flags, env, cwd, program);
    write_all(process.to_driver, input);
    ::close(process.to_driver);
    std::string output;
    char buffer[65536];
    // The loop ends when every copy of the pipe's write end is closed, normally at the driver's
    // exit. Unlike Session::read_line(), it has no time limit.
    for (ssize_t n; (n = ::read(process.from_driver, buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(process.from_driver);

    Output run;
    ::waitpid(process.pid, &run.status, 0);
    std::istringstream lines(output);
    // A last line without a newline is still kept here, whereas Session::read_line() returns only
    // lines that were ended.
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

bool exited_cleanly(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Session::Session(const std::vector<std::string>& flags, const std::vector<std::string>& env) {
    const Process process = spawn(flags, env, {});
    pid_ = process.pid;
    to_driver_ = process.to_driver;
    from_driver_ = process.from_driver;
}

Session::~Session() {
    // After an earlier wait() or finish() the pid is -1 and nothing is waited for twice. The exit
    // result is dropped here, so a test that cares about it calls finish() itself.
    if (pid_ > 0)
        (void)finish();
    if (from_driver_ >= 0)
        ::close(from_driver_);
}

void Session::send(int id, std::string command, json args) {
    json line = call(std::move(command), std::move(args));
    line["id"] = id;
    write_all(to_driver_, line.dump() + "\n");
}

std::string Session::as_person(std::string line) {
    // Most of the work is skipped for lines without the key, and a line is rewritten only when its
    // address is a one-time one; any other is returned exactly as the driver wrote it.
    if (!follow_one_time_ || line.find("\"openUrl\"") == std::string::npos)
        return line;
    auto object = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!object.is_object() || !object.contains("openUrl") || !object["openUrl"].is_string())
        return line;
    const std::string address = object["openUrl"].get<std::string>();
    if (!is_one_time_address(address))
        return line;
    one_time_.push_back(address);
    object["openUrl"] = real_address(address);
    return object.dump();
}

std::optional<std::string> Session::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is searched before the clock is looked at, so a line already received is
        // returned even with a limit of zero. If one read brought a whole line and half of the
        // next, the half stays for the next call.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return as_person(std::move(line));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{.fd = from_driver_, .events = POLLIN, .revents = 0};
        // The limit covers the whole line, not each read. Testing `left` first also keeps a
        // negative timeout from poll(), which would take it as waiting without end.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::read(from_driver_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void Session::close_input() {
    if (to_driver_ >= 0)
        ::close(to_driver_);
    // Marks the input as closed, so that a later finish() or the destructor does not close a
    // descriptor number that may by then belong to something else.
    to_driver_ = -1;
}

bool Session::wait() {
    if (pid_ <= 0)
        return false;
    int status = -1;
    ::waitpid(pid_, &status, 0);
    // Only the first wait can answer true; a later wait() or finish() finds no process and answers
    // false.
    pid_ = -1;
    return exited_cleanly(status);
}

bool Session::finish(std::chrono::milliseconds quiet) {
    close_input();
    // Reading on lets the driver write what is left without blocking on a full pipe. `quiet`
    // starts anew with each line, and it does not bound the wait() that follows.
    while (read_line(quiet)) {
    }
    return wait();
}

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

platform::SecretEntry token_entry(const std::string& connector) {
    return {"com.brindlecove.desktop." + connector, "oauth_tokens"};
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string log_text(const fs::path& data_dir) {
    std::string text;
    // The directory iterator would throw on a missing folder. The order in which it visits files
    // is unspecified, so the text says nothing about which file came first.
    if (!fs::exists(data_dir / "logs"))
        return text;
    for (const auto& entry : fs::recursive_directory_iterator(data_dir / "logs"))
        if (entry.is_regular_file())
            text += read_file(entry.path());
    return text;
}

Conversation::~Conversation() {
    // A test should leave the waiting to this destructor: once session() has been waited for,
    // finish() answers false and this check fails.
    EXPECT_TRUE(session_.finish());
}

void Conversation::send(int id, const std::string& command, json args) {
    session_.send(id, command, std::move(args));
}

nlohmann::ordered_json Conversation::answer(int id) {
    // A kept answer is returned without reading, so each call of a conversation needs its own id;
    // a reused one would get the first call's answer.
    if (auto kept = answers_.find(id); kept != answers_.end())
        return kept->second;
    for (;;) {
        const auto line = session_.read_line(std::chrono::seconds(60));
        if (!line) {
            ADD_FAILURE() << "no answer to call " << id;
            return {};
        }
        auto object = nlohmann::ordered_json::parse(*line, nullptr, false);
        if (!object.is_object())
            continue;
        if (object.contains("openUrl")) {
            // The user's browser follows the one-time address first; the test acts on the
            // address it was sent to.
            opened.push_back(object["openUrl"].get<std::string>());
            // Runs on the test's thread between two lines, so no further output is read until it
            // returns.
            if (browser)
                browser(opened.back());
        } else if (object.contains("id")) {
            // Each answer is kept, asked for or not: if answer(2) meets the line of call 1 first,
            // a later answer(1) finds it here.
            answers_[object["id"].get<int>()] = object;
            if (object["id"] == id)
                return object;
        }
    }
}

nlohmann::ordered_json Conversation::call(int id, const std::string& command, json args) {
    send(id, command, std::move(args));
    return answer(id);
}

}  // namespace brindlecove::testing::driver

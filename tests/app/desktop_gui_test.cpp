// The program as a desktop starts it, under Xvfb on a private session bus: --version and
// --help answer without starting anything; the first launch owns the application id, a second
// one hands over to it and exits with 0; SIGTERM quits through the Quit menu's path with status 0
// and the log written; the application's folders are its owner's alone, WebKit's data among them;
// the window's name and class are the ones its launcher entry names; a window left idle for a
// minute is still there to use.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/owned_entry.hpp"
#include "testing/driver_harness.hpp"
#include "testing/lock_holder.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_dir.hpp"

// Last: Xlib defines short macros (None, Success, Bool) that other headers may use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace brindlecove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr const char* kAppId = "com.brindlecove.desktop";

fs::path program_path() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "brindlecove-desktop";
}

struct Program {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

Program start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv_text = {program_path().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    Program program;
    if (::posix_spawn(&program.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        ADD_FAILURE() << "could not start " << argv[0] << " (build the brindlecove-desktop target)";
        program.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    program.out = pipe_fds[0];
    return program;
}

// SIGTERM to the program `pid`; answers whether it was sent. A launch that failed leaves -1,
// and kill(-1) would end every process its user may signal.
bool terminate(pid_t pid) {
    return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

// The exit status once the program ends within `limit`; none when it is still running (or was
// never started: waitpid(-1) would take any child's status).
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

std::string log_text(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::ifstream file(entry.path());
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return done();
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// A second launch in `env` hands over to the running one and ends with 0, and the running one
// logs (in `logs`) that it brings its window forward. (How soon the second ends is the start-up
// benchmark's business, not the tests'.)
void launch_again(const std::vector<std::string>& env, const fs::path& logs) {
    Program second = start({}, env);
    ::close(second.out);
    const auto status = wait_for(second.pid, 30s);
    ASSERT_TRUE(status.has_value()) << "the second launch kept running";
    EXPECT_TRUE(testing::driver::exited_cleanly(*status));
    EXPECT_TRUE(eventually([&] {
        return log_text(logs).find("launched again: bringing the main window forward") !=
               std::string::npos;
    }));
}

// SIGTERM ends the program `pid` with status 0.
void sigterm_quits_cleanly(pid_t pid) {
    ASSERT_TRUE(terminate(pid));
    const auto ended = wait_for(pid, 20s);
    ASSERT_TRUE(ended.has_value()) << "SIGTERM did not end the program";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended;
}

// A private home: every XDG folder below it.
std::vector<std::string> home_environment(const TempDir& home,
                                          std::map<std::string, std::string> set = {}) {
    set["HOME"] = home.path().string();
    set["XDG_DATA_HOME"] = (home / "data").string();
    set["XDG_CONFIG_HOME"] = (home / "config").string();
    set["XDG_CACHE_HOME"] = (home / "cache").string();
    return testing::driver::environment({"BRINDLECOVE", "XDG"}, set);
}

TEST(Desktop, VersionAndHelpAnswerWithoutStartingAnything) {
    TempDir home{"brindlecove-desktop-version"};
    const auto env = home_environment(home);
    struct Case {
        const char* option;
        const char* answer_starts;
    };
    for (const Case& c : {Case{"--version", "Brindlecove 1.0.6\n"},
                          Case{"--help", "Usage: brindlecove-desktop [OPTION]\n"}}) {
        SCOPED_TRACE(c.option);
        Program program = start({c.option}, env);
        const std::string out = read_all(program.out);
        const auto status = wait_for(program.pid, 10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(testing::driver::exited_cleanly(*status));
        EXPECT_TRUE(out.starts_with(c.answer_starts)) << out;
    }
    // No log, no TLS files, no folder at all.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// The window tests run without the leak check (GTK and WebKit keep what they allocate); the
// program started here is held to it as a developer's start is, with the suppressions built
// into a sanitized program.
constexpr const char* kLeakCheck = "detect_leaks=1";

TEST(Desktop, OneInstanceASecondLaunchHandsOverAndSigtermQuitsCleanly) {
    TempDir home{"brindlecove-desktop-instance"};
    testing::PrivateBus bus;
    testing::BusPeer watcher(bus.address());
    const auto env = home_environment(
        home, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"ASAN_OPTIONS", kLeakCheck}});
    const fs::path data = home / "data" / kAppId;
    const fs::path logs = data / "logs";

    Program first = start({}, env);
    ::close(first.out);
    auto owned = [&] {
        GVariant* reply = g_dbus_connection_call_sync(
            watcher.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kAppId),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean has = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
        }
        return has != FALSE;
    };
    ASSERT_TRUE(eventually(owned)) << "the first launch never owned " << kAppId;
    ASSERT_TRUE(eventually(
        [&] { return log_text(logs).find("starting Brindlecove") != std::string::npos; }));

    // The second launch hands over and ends; the first brings its window forward.
    ASSERT_NO_FATAL_FAILURE(launch_again(env, logs));
    EXPECT_EQ(count(log_text(logs), "starting Brindlecove"), 1) << "the second one started too";
    EXPECT_FALSE(wait_for(first.pid, 0ms).has_value()) << "the first launch ended";

    // The application's folders are its owner's alone, and WebKit keeps its data in them.
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(home / "config" / kAppId), 0700u);
    EXPECT_EQ(mode_of(home / "cache" / kAppId), 0700u);
    EXPECT_TRUE(eventually([&] { return fs::exists(home / "cache" / kAppId / "webkit"); }));
    EXPECT_FALSE(fs::exists(home / "data" / "brindlecove-desktop"));
    EXPECT_FALSE(fs::exists(home / "cache" / "brindlecove-desktop"));

    ASSERT_NO_FATAL_FAILURE(sigterm_quits_cleanly(first.pid));
    const std::string log = log_text(logs);
    EXPECT_THAT(log, ::testing::HasSubstr("quitting on a signal signal=SIGTERM"));
    EXPECT_TRUE(log.ends_with("\n"));
}

// The value of `key` in the [Desktop Entry] group of the launcher entry `file`.
std::string desktop_entry_value(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    bool in_group = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('['))
            in_group = line == "[Desktop Entry]";
        else if (in_group && line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    }
    return {};
}

// A window of another program on the display may go between the query and the reads of its
// properties: Xlib's own handler would end the test for that.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// The WM_CLASS (name, class) of every mapped top-level window of process `pid` on `display`.
std::vector<std::pair<std::string, std::string>> window_classes(Display* display, pid_t pid) {
    std::vector<std::pair<std::string, std::string>> found;
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None)
        return found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        const bool owned =
            XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &value) == Success &&
            value != nullptr && items == 1 && format == 32 &&
            static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
        if (value != nullptr)
            XFree(value);
        XClassHint hint{};
        if (owned && XGetClassHint(display, children[i], &hint) != 0) {
            found.emplace_back(hint.res_name != nullptr ? hint.res_name : "",
                               hint.res_class != nullptr ? hint.res_class : "");
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// A desktop ties a window to its launcher by the window's WM_CLASS: the running window's name
// and class are the StartupWMClass of the launcher entry that is installed with the program.
TEST(Desktop, TheWindowBelongsToItsLauncher) {
    const std::string wanted =
        desktop_entry_value(fs::path(BRINDLECOVE_SOURCE_DIR) / "resources" / "desktop" /
                                (std::string(kAppId) + ".desktop"),
                            "StartupWMClass");
    ASSERT_EQ(wanted, kAppId);
    TempDir home{"brindlecove-desktop-class"};
    testing::PrivateBus bus;
    const auto env = home_environment(home, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    XSetErrorHandler(ignore_x_error);

    Program program = start({}, env);
    ::close(program.out);
    std::vector<std::pair<std::string, std::string>> classes;
    EXPECT_TRUE(eventually([&] {
        classes = window_classes(display, program.pid);
        return !classes.empty();
    })) << "the program showed no window";
    for (const auto& [name, window_class] : classes) {
        EXPECT_EQ(name, wanted);
        EXPECT_EQ(window_class, wanted);
    }
    XCloseDisplay(display);

    ASSERT_TRUE(terminate(program.pid));
    const auto ended = wait_for(program.pid, 20s);
    ASSERT_TRUE(ended.has_value()) << "SIGTERM did not end the program";
}

// The window appears while another program holds the lock of the localhost TLS pair, which is
// made on the window's thread at start: a lock file of the user's that only another user holds
// (through a descriptor opened while it let them) is set aside and the pair made; one that
// another program of the user's holds is refused at once, and the log names it and its holder.
TEST(Desktop, TheWindowAppearsWhileTheTlsLockIsHeld) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    XSetErrorHandler(ignore_x_error);
    for (const testing::HeldLockCase& c : testing::kHeldLockCases) {
        SCOPED_TRACE(c.name);
        TempDir home{"brindlecove-desktop-tls-lock"};
        testing::PrivateBus bus;
        const auto env = home_environment(home, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
        const fs::path data = home / "data" / kAppId;
        const fs::path lock_file = data / "tls" / ".lock";
        fs::create_directories(lock_file.parent_path());
        for (const fs::path& dir : {home / "data", data, data / "tls"})
            ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
        std::ofstream{lock_file};
        ASSERT_EQ(::chmod(lock_file.c_str(), c.mode), 0);
        testing::LockHolder holder(lock_file, c.kind, c.holder_user());
        ASSERT_TRUE(holder.holding());

        Program program = start({}, env);
        ::close(program.out);
        ASSERT_GT(program.pid, 0);
        EXPECT_TRUE(eventually([&] { return !window_classes(display, program.pid).empty(); }))
            << "the program showed no window";
        EXPECT_EQ(fs::exists(data / "tls" / "localhost-key.pem"), c.made());
        if (!c.made()) {
            const std::string warning = fmt::format(
                "localhost TLS files unavailable: could not lock the localhost TLS "
                "pair: could not use {}: it is locked by process {}",
                support::owned_entry::shell_quoted(lock_file), holder.pid());
            EXPECT_NE(log_text(data / "logs").find(warning), std::string::npos)
                << log_text(data / "logs");
        }
        ASSERT_TRUE(terminate(program.pid));
        const auto ended = wait_for(program.pid, 20s);
        ASSERT_TRUE(ended.has_value()) << "SIGTERM did not end the program";
    }
    XCloseDisplay(display);
}

// A window left alone for a minute is still there to use: a second launch brings it forward,
// and SIGTERM ends it with status 0. (The web engine frees its own objects on the main loop
// while the window is idle, through whatever the program hands it.)
TEST(Desktop, AWindowLeftIdleForAMinuteIsStillThereToUse) {
    TempDir home{"brindlecove-desktop-idle"};
    testing::PrivateBus bus;
    const auto env = home_environment(
        home, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"ASAN_OPTIONS", kLeakCheck}});
    const fs::path logs = home / "data" / kAppId / "logs";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    XSetErrorHandler(ignore_x_error);

    Program first = start({}, env);
    ::close(first.out);
    ASSERT_GT(first.pid, 0);
    EXPECT_TRUE(eventually([&] { return !window_classes(display, first.pid).empty(); }))
        << "the program showed no window";
    XCloseDisplay(display);
    // A minute of nothing: the time is what is tested here, not a limit on the program.
    const auto idle_until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < idle_until && !wait_for(first.pid, 0ms))
        std::this_thread::sleep_for(100ms);
    const auto died = wait_for(first.pid, 0ms);
    ASSERT_FALSE(died.has_value())
        << "the idle program ended with status " << *died << ": " << log_text(logs);

    ASSERT_NO_FATAL_FAILURE(launch_again(env, logs));
    sigterm_quits_cleanly(first.pid);
}

// A `webkit` folder that is not the person's own to use (here one that others can write to) is
// not used, and the warning that Diagnostics' recent errors show says which folder, why and what
// to do in its own message, not in a field that they leave out.
TEST(Desktop, ARefusedWebKitFolderIsNamedInTheWarningItself) {
    TempDir home{"brindlecove-desktop-webkit"};
    testing::PrivateBus bus;
    const auto env = home_environment(home, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const fs::path logs = home / "data" / kAppId / "logs";
    const fs::path cache = home / "cache" / kAppId;
    const fs::path webkit = cache / "webkit";
    fs::create_directories(webkit);
    ASSERT_EQ(::chmod(cache.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(webkit.c_str(), 0777), 0);

    Program program = start({}, env);
    ::close(program.out);
    // The log keeps the record on one line: the break before the command is escaped.
    const std::string warning = "a folder of the application is unavailable: could not use '" +
                                webkit.string() +
                                "': other users can write to it; to take their write access "
                                "away, run:\\nchmod go-w '" +
                                webkit.string() + "'";
    EXPECT_TRUE(eventually([&] { return log_text(logs).find(warning) != std::string::npos; }))
        << log_text(logs);
    ASSERT_TRUE(terminate(program.pid));
    const auto ended = wait_for(program.pid, 20s);
    ASSERT_TRUE(ended.has_value()) << "SIGTERM did not end the program";
    EXPECT_TRUE(fs::is_empty(webkit)) << "WebKit wrote into the refused folder";
}

}  // namespace
}  // namespace brindlecove

/*
 * Obtains a computer name by running system commands with a bounded wait. `run` starts a child in
 * its own process group, reads its output through a pipe to the end, then waits for its exit, all
 * against one deadline. Each failure comes back as an empty optional, which sends
 * `device_display_name` on to its next source.
 */
#include "runtime/device_identity.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "support/text.hpp"

namespace brindlecove::runtime::device_identity {

namespace text = support::text;

namespace {

using SteadyClock = std::chrono::steady_clock;

// More than any host name; a command printing more is not answering one.
constexpr std::size_t kMaxOutput = 64 * 1024;

constexpr std::string_view kLocalSuffix = ".local";

// Clamped at zero because a negative timeout would make `poll` wait forever. The cast truncates,
// so 0.9 ms left already counts as none.
int remaining_ms(SteadyClock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The negative pid addresses the whole process group, which exists because `run` spawns the child
// as a group leader. The wait then reaps the child so that no zombie stays behind.
void stop(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs a program found on PATH with the given arguments (no shell) and answers its standard
// output when it ends with status 0 within `limit`. Standard input and error are /dev/null.
std::optional<std::string> run(const std::vector<const char*>& argv,
                               std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A signal mask and ignored signals survive exec, so the child gets an empty mask and the
    // default SIGPIPE action whatever this process has set.
    sigset_t no_signals;
    sigset_t default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    // Its own process group, so that a stopped command takes its children with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const char* a : argv) {
        args.push_back(const_cast<char*>(a));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    const auto deadline = SteadyClock::now() + limit;
    std::string output;
    bool usable = true;
    while (true) {
        pollfd p{fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            usable = false;  // time is up
            break;
        }
        char buffer[4096];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of output, which can arrive only because the parent closed its own write
        // end after spawning.
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
        // Checked after appending, so the string may pass the limit by up to one buffer before the
        // command is stopped.
        if (output.size() > kMaxOutput) {
            usable = false;
            break;
        }
    }
    ::close(fds[0]);
    if (!usable) {
        stop(pid);
        return std::nullopt;
    }

    // Output is complete; the command still has until the deadline to exit.
    int status = 0;
    // A blocking wait could outlast the deadline, since a command may close its output and keep
    // running; hence WNOHANG with short sleeps.
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (remaining_ms(deadline) == 0) {
            stop(pid);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

}  // namespace

std::string device_display_name(std::chrono::milliseconds time_limit) {
    // Each command gets the full limit, so two hanging ones take about twice `time_limit`: some 4
    // seconds at the default 2000 ms.
    if (auto pretty = run({"hostnamectl", "--pretty"}, time_limit);
        pretty && text::is_valid_utf8(*pretty)) {
        std::string_view name = text::trim(*pretty);
        if (!name.empty()) {
            return std::string(name);
        }
    }
    if (auto host = run({"hostname"}, time_limit); host && text::is_valid_utf8(*host)) {
        std::string_view name = text::trim(*host);
        // "studio.local" followed by a newline is trimmed and becomes "studio"; a bare ".local"
        // becomes empty and falls through to the fallback label.
        if (name.ends_with(kLocalSuffix)) {
            name.remove_suffix(kLocalSuffix.size());
        }
        if (!name.empty()) {
            return std::string(name);
        }
    }
    return std::string(kFallbackLabel);
}

}  // namespace brindlecove::runtime::device_identity

#pragma once

// What a test that plays another local user needs to know before it runs one of the build's
// programs as that user.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindlecove::testing {

// Whether the user `uid` of group `gid`, with no other groups, may run `program`: every folder
// above it lets them through. A build tree in a folder only its owner may enter (a checkout in
// `mktemp -d`) is out of their reach, whatever the program's own mode.
inline bool can_run_as(uid_t uid, gid_t gid, const std::filesystem::path& program) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        ::_exit(::access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The uid of `nobody`, the other user the tests play with setpriv (as root).
inline constexpr uid_t kOtherUid = 65534;

// What the shell command `command` writes to its standard output, run as kOtherUid with no
// groups (the test must run as root).
inline std::string run_as_other_user(std::string_view command) {
    const std::string line = "setpriv --reuid=" + std::to_string(kOtherUid) +
                             " --regid=" + std::to_string(kOtherUid) + " --clear-groups " +
                             std::string(command);
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        out += chunk;
    ::pclose(pipe);
    return out;
}

}  // namespace brindlecove::testing

#pragma once

// What a test that plays another local user needs to know before it runs one of the build's
// programs as that user.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace brindlecove::testing

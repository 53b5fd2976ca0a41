/*
 * Forks a child that takes a flock on a file and sits on it, with two pipes tying it to the
 * parent. The child reports over one pipe whether it got the lock, then blocks reading the other
 * until the parent closes its end. Its exit closes the descriptor and so drops the lock.
 */
#include "testing/lock_holder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

namespace brindlecove::testing {

LockHolder::LockHolder(const std::filesystem::path& file, Kind kind, std::optional<uid_t> as_user) {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipes for the lock holder";
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child: only async-signal-safe calls until it ends.
        ::close(ready[0]);
        ::close(hold[1]);
        // Nothing else of the parent's stays open here: an earlier holder's pipe kept by this
        // child would keep that holder from ever seeing its release.
        const unsigned low = static_cast<unsigned>(std::min(ready[1], hold[0]));
        // With ends 4 and 5 kept, this closes 3, skips the empty range 5 to 4, then closes from 6
        // up.
        const unsigned high = static_cast<unsigned>(std::max(ready[1], hold[0]));
        (void)::close_range(3, low - 1, 0);
        (void)::close_range(low + 1, high - 1, 0);
        (void)::close_range(high + 1, ~0U, 0);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        char ok = 0;
        if (fd >= 0 && ::flock(fd, kind == Kind::shared ? LOCK_SH : LOCK_EX) == 0)
            ok = 1;
        // The group changes first, since giving up root would take away the right to change it.
        if (ok && as_user &&
            (::setresgid(*as_user, *as_user, *as_user) != 0 ||
             ::setresuid(*as_user, *as_user, *as_user) != 0))
            ok = 0;
        (void)!::write(ready[1], &ok, 1);
        char ignored = 0;
        while (::read(hold[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char ok = 0;
    while (::read(ready[0], &ok, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    // A child that dies before writing gives end of file, so ok stays 0.
    holding_ = ok == 1;
    EXPECT_TRUE(holding_) << "the lock holder could not lock " << file;
}

void LockHolder::release() {
    // Closing comes before waiting, as the child exits only on end of file.
    if (hold_ >= 0)
        ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

LockHolder::~LockHolder() {
    release();
}

}  // namespace brindlecove::testing

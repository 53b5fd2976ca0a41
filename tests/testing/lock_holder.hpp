#pragma once

// A process that holds a lock on a file until the object goes: a child opens the file, takes
// the lock (flock, shared or exclusive), drops to another user when asked (as root only), and
// keeps it until it is released. Construction returns once the lock is held.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace brindlecove::testing {

class LockHolder {
  public:
    enum class Kind { shared, exclusive };
    // `as_user`: the user the child becomes once the file is open and locked (root only).
    LockHolder(const std::filesystem::path& file, Kind kind, std::optional<uid_t> as_user = {});
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the child took the lock; a test fails when it did not.
    bool holding() const { return holding_; }
    // Ends the child and waits until it is gone, so the lock is free.
    void release();

  private:
    pid_t pid_ = -1;
    int hold_ = -1;  // the write end of the pipe the child waits on
    bool holding_ = false;
};

// A lock file held by somebody else when a start that never waits on a lock comes to it. One that
// only another user's process holds (through a descriptor opened while the file let them: a copy's
// or restore's 0644, or before the person made it 0600) is set aside and what it guards made; one
// that another program of the user's holds is refused, whatever its mode.
struct HeldLockCase {
    const char* name;
    mode_t mode;  // of the lock file
    LockHolder::Kind kind;
    bool another_user;  // whether another user holds it, where the test may play one (as root)

    // Who holds it: another user (nobody) where the case says so and the test may play one,
    // as root; else this user, from another process.
    std::optional<uid_t> holder_user() const {
        return another_user && ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
    }
    // Whether what the lock guards is made all the same.
    bool made() const { return holder_user().has_value(); }
};

inline const std::vector<HeldLockCase> kHeldLockCases = {
    {"0644, held shared by another user", 0644, LockHolder::Kind::shared, true},
    {"made private since, held shared by another user", 0600, LockHolder::Kind::shared, true},
    {"0644, held by another program of the user's", 0644, LockHolder::Kind::exclusive, false},
    {"private, held by another program", 0600, LockHolder::Kind::exclusive, false},
};

}  // namespace brindlecove::testing

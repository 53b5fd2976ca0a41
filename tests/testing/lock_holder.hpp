#pragma once

// A process that holds a lock on a file until the object goes: a child opens the file, takes
// the lock (flock, shared or exclusive), drops to another user when asked (as root only), and
// keeps it until it is released. Construction returns once the lock is held.

#include <sys/types.h>

#include <filesystem>
#include <optional>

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

}  // namespace brindlecove::testing

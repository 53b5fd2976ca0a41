#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "support/owned_entry.hpp"

namespace brindlecove::support::file_lock {

// An exclusive advisory lock (flock) on a lock file, held until the object goes. Processes that
// lock the same file take turns; within one process, two locks of one file through two objects
// also wait for each other, so a thread must not take a lock it already holds.
class ExclusiveLock {
  public:
    ExclusiveLock(ExclusiveLock&& other) noexcept;
    ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock();

  private:
    friend std::expected<ExclusiveLock, owned_entry::Refusal> lock_exclusive(
        const std::filesystem::path& lock_file);
    explicit ExclusiveLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Opens `lock_file` (owned_entry::open_lock_file: created 0600 when missing, never through a
// link, its folder trusted and the file as opened the user's own; its folder must exist) and
// waits until this process holds it exclusively. A lock file that is not the user's is refused
// with its name before anything waits on it: another user holding it would hold us forever.
std::expected<ExclusiveLock, owned_entry::Refusal> lock_exclusive(
    const std::filesystem::path& lock_file);

}  // namespace brindlecove::support::file_lock

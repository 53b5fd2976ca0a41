#include "support/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace brindlecove::support::file_lock {

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ExclusiveLock::~ExclusiveLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (fd_ >= 0)
        ::close(fd_);
}

std::expected<ExclusiveLock, owned_entry::Refusal> lock_exclusive(
    const std::filesystem::path& lock_file) {
    auto opened = owned_entry::open_lock_file(lock_file);
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    const int fd = ::dup(opened->get());
    if (fd < 0)
        return std::unexpected(
            owned_entry::failure(lock_file, std::error_code(errno, std::system_category())));
    ExclusiveLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::unexpected(
                owned_entry::failure(lock_file, std::error_code(errno, std::system_category())));
    }
    return lock;
}

}  // namespace brindlecove::support::file_lock

/*
 * Opens a path, checks the kind of file on the open descriptor rather than by name, then reads to
 * the end.
 */
#include "support/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brindlecove::support {

namespace {

std::error_code system_error(int code) {
    return {code, std::system_category()};
}
std::error_code last_error() {
    return system_error(errno);
}

// Closes the descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(last_error());
    // Made only once open has succeeded, so every return below closes a real descriptor. An error
    // return reads errno before this destructor runs, so close cannot change the code reported.
    const Descriptor descriptor{fd};

    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(last_error());
    if (S_ISDIR(status.st_mode))
        return std::unexpected(system_error(EISDIR));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(system_error(EINVAL));

    std::string content;
    char buffer[16 * 1024];
    // The size from fstat is not used: a 20000-byte file usually comes as 16384, then 3616, then 0
    // bytes, and only the 0 ends the loop with success.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace brindlecove::support

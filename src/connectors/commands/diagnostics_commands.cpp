#include "connectors/commands/diagnostics_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "runtime/input_guard.hpp"

namespace brindlecove::connectors::commands {

namespace {

std::string save_failure(std::string_view reason) {
    std::string message = "could not save the report: ";
    message += reason;
    return message;
}

std::string save_failure(int error_number) {
    return save_failure(std::system_category().message(error_number));
}

// Closes the descriptor on every way out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now and answers the errno of a failed close, or 0.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

}  // namespace

namespace detail {

std::expected<void, std::string> write_report(const std::filesystem::path& path,
                                              std::string_view contents) {
    // O_NOFOLLOW: a symbolic link put at the path after the check is refused, not followed.
    // O_NONBLOCK: opening a FIFO put there fails instead of waiting for a reader. No O_TRUNC:
    // nothing is truncated before the file is known to be a regular file.
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return std::unexpected(save_failure(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(save_failure(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(save_failure("not a regular file"));
    }
    // A second name for the file may live anywhere on the file system, a hidden folder
    // included: writing would change that file too.
    if (info.st_nlink > 1) {
        return std::unexpected(save_failure("the file has other hard links"));
    }
    if (::ftruncate(fd.get(), 0) != 0) {
        return std::unexpected(save_failure(errno));
    }
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(save_failure(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (const int close_error = fd.close(); close_error != 0) {
        return std::unexpected(save_failure(close_error));
    }
    return {};
}

}  // namespace detail

connectors::framework::diagnostics::DiagnosticsExport connector_diagnostics(
    const ConnectorRegistryState& state) {
    return connectors::framework::diagnostics::export_registry(*state.registry);
}

std::expected<void, std::string> save_report(const std::filesystem::path& path,
                                             std::string_view contents) {
    if (auto checked = runtime::input_guard::checked_report_path(path); !checked) {
        return std::unexpected(std::move(checked).error());
    }
    if (contents.size() > kMaxReportBytes) {
        return std::unexpected(std::string("the report is too large to save"));
    }
    return detail::write_report(path, contents);
}

std::expected<void, std::string> diagnostics_save_report(std::string path, std::string contents) {
    return save_report(std::filesystem::path(std::move(path)), contents);
}

}  // namespace brindlecove::connectors::commands

#include "connectors/commands/diagnostics_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "runtime/input_guard.hpp"
#include "support/atomic_file.hpp"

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

}  // namespace

namespace detail {

std::expected<void, std::string> write_report(const std::filesystem::path& path,
                                              std::string_view contents) {
    // The file at the path, never followed through a symbolic link, must be a regular file with
    // no second name and one this user may write; a refused file is left as it was.
    struct stat info {};
    std::optional<mode_t> mode;
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            return std::unexpected(save_failure("not a regular file"));
        }
        // A second name for the file may live anywhere on the file system, a hidden folder
        // included: the report would stand in for that file's contents under this name.
        if (info.st_nlink > 1) {
            return std::unexpected(save_failure("the file has other hard links"));
        }
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            return std::unexpected(save_failure(errno));
        }
        // The new report keeps the old one's permissions when that was the user's own file; one
        // of another user's (in a shared folder) would hand them the user's report to rewrite.
        mode = info.st_uid == ::geteuid() ? info.st_mode & 0777 : 0600;
    } else if (errno != ENOENT) {
        return std::unexpected(save_failure(errno));
    }
    // Written whole beside the target and renamed over it: a save that fails half-way (a full
    // disk) leaves the earlier report as it was. The rename replaces the name itself, so a link
    // put at the path after the checks is replaced, never written through.
    auto written = mode ? support::atomic_file::write_atomic(path, contents, *mode)
                        : support::atomic_file::write_atomic(path, contents);
    if (!written) {
        return std::unexpected(save_failure(written.error().message()));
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

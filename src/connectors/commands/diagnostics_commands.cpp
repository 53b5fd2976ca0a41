#include "connectors/commands/diagnostics_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "runtime/input_guard.hpp"
#include "support/atomic_file.hpp"
#include "support/owned_entry.hpp"

namespace brindlecove::connectors::commands {

namespace {

// input_guard's words for a report path in a hidden folder.
constexpr std::string_view kReportHidden = "the report cannot be saved in or as a hidden item";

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
    // The folder is opened once and everything after is relative to that descriptor: a folder
    // swapped for another (a hidden one) after the checks is never written into. Its real path,
    // read back from the descriptor, is the one judged.
    const std::filesystem::path parent =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::string name = path.filename().string();
    const int opened = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        return std::unexpected(save_failure(errno));
    }
    const support::owned_entry::Descriptor folder(opened);
    std::error_code ec;
    const std::filesystem::path real =
        std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", folder.get()), ec);
    if (ec) {
        return std::unexpected(save_failure(ec.value()));
    }
    // The file at the name, never followed through a symbolic link, must be a regular file with
    // no second name and one this user may write; a refused file is left as it was.
    struct stat info {};
    std::optional<mode_t> mode;
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode)) {
            return std::unexpected(save_failure("not a regular file"));
        }
        // A second name for the file may live anywhere on the file system, a hidden folder
        // included: the report would stand in for that file's contents under this name.
        if (info.st_nlink > 1) {
            return std::unexpected(save_failure("the file has other hard links"));
        }
        if (::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(save_failure(errno));
        }
        // The new report keeps the old one's permissions when that was the user's own file; one
        // of another user's (in a shared folder) would hand them the user's report to rewrite.
        mode = info.st_uid == ::geteuid() ? info.st_mode & 0777 : 0600;
    } else if (errno != ENOENT) {
        return std::unexpected(save_failure(errno));
    }
    // Judged on the folder as opened.
    if (runtime::input_guard::has_hidden_component(real)) {
        return std::unexpected(std::string(kReportHidden));
    }
    // Written whole beside the target and renamed over it: a save that fails half-way (a full
    // disk) leaves the earlier report as it was. The rename replaces the name itself, so a link
    // put at the name after the checks is replaced, never written through.
    auto written =
        support::atomic_file::write_atomic_at(folder.get(), name, contents, mode.value_or(0600));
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

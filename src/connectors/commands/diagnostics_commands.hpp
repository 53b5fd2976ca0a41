#pragma once

// The two commands of the page's diagnostics view: the diagnostics export and saving the
// report the page composed.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "connectors/framework/diagnostics.hpp"
#include "connectors/framework/state.hpp"

namespace brindlecove::connectors::commands {

using framework::ConnectorRegistryState;

// The largest report saved: 2 MiB of UTF-8.
inline constexpr std::size_t kMaxReportBytes = 2'097'152;

// Synchronous: every registered connector's manifest and health, and the process context.
connectors::framework::diagnostics::DiagnosticsExport connector_diagnostics(
    const ConnectorRegistryState& state);

// Checks the path (runtime::input_guard::checked_report_path), then the size, then writes the text
// whole to a file beside the path and renames it over the path, so a save that fails (a full
// disk) leaves an earlier report as it was. An existing file at the path must be a regular file
// (not followed through a symbolic link) with no other hard link that this user may write; a
// refused file is left as it was, and a replaced one keeps its permissions when it was the user's
// own (another user's is replaced by a file of the user's with mode 0600). Answers the guard's
// message, "the report is too large to save" or "could not save the report: {system error}".
std::expected<void, std::string> save_report(const std::filesystem::path& path,
                                             std::string_view contents);

namespace detail {
// The write of save_report without the path and size checks; for tests of the open itself.
std::expected<void, std::string> write_report(const std::filesystem::path& path,
                                              std::string_view contents);
}  // namespace detail

// The command's handler (arguments "path" and "contents").
std::expected<void, std::string> diagnostics_save_report(std::string path, std::string contents);

}  // namespace brindlecove::connectors::commands

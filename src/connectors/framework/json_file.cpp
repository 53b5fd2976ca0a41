#include "connectors/framework/json_file.hpp"

#include <fmt/format.h>

#include "runtime/logging/log.hpp"
#include "support/owned_entry.hpp"
#include "support/owned_write.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::framework::json_file {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJsonFileTarget = "brindlecove_desktop_lib::connector_core::json_file";

}  // namespace

Read<std::string> read_text(const fs::path& file) {
    auto text = support::owned_entry::read_owned_file(file);
    if (!text) {
        // Only what is not there is missing. A file the rule refuses (another user's, root's, a
        // link, open to others' writes) or one that cannot be opened is never read, and never
        // passed off as missing: the person learns which file, why, and the command that puts
        // it right.
        // A folder on its way that is no folder holds no file either: nothing is read, and the
        // write that would make the file names that entry with its fix.
        Refusal& refusal = text.error();
        if (refusal.missing() || refusal.error == std::errc::not_a_directory ||
            refusal.found == support::owned_entry::Found::not_folder)
            return std::optional<std::string>();
        BCV_LOG_WARN(kJsonFileTarget, refusal.message(), {"file", file});
        return std::unexpected(std::move(refusal));
    }
    if (!support::text::is_valid_utf8(*text))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(*text));
}

std::string describe(const WriteError& failure, std::string_view create_prefix,
                     std::string_view write_prefix) {
    std::string out(failure.step == WriteStep::CreateDirectory ? create_prefix : write_prefix);
    out += failure.detail.empty() ? failure.error.message() : failure.detail;
    return out;
}

std::expected<void, WriteError> write_text(const fs::path& file, std::string_view text) {
    auto written = support::owned_write::write_file(file, text);
    if (written)
        return {};
    const support::owned_write::Failure& failure = written.error();
    const WriteStep step = failure.step == support::owned_write::Step::folder
                               ? WriteStep::CreateDirectory
                               : WriteStep::Write;
    // A refusal names the folder or file, why and the fix; a system error its path.
    std::string detail =
        failure.refusal.found != support::owned_entry::Found::system_error
            ? failure.refusal.message()
            : fmt::format("{}: {}", failure.refusal.entry.string(), failure.refusal.reason());
    return std::unexpected(WriteError{step, failure.refusal.error, std::move(detail)});
}

std::expected<void, std::error_code> clear(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected(ec);
    return {};
}

}  // namespace brindlecove::connectors::framework::json_file

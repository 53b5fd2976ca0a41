#include "support/private_path.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "support/owned_entry.hpp"

namespace brindlecove::support::private_path {

namespace {

constexpr std::string_view kRefusedPrefix = "could not use the ";

}  // namespace

std::optional<std::string> file_refusal(const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != ::geteuid())
        return "it belongs to another user";
    // A second name for the file may live anywhere on the file system: what is written here
    // would land in that file as well.
    if (info.st_nlink > 1)
        return "it has other hard links";
    if (owned_entry::others_can_write(info))
        return "other users can write to it";
    return std::nullopt;
}

std::string refused_folder(std::string_view what, const std::filesystem::path& dir,
                           std::string_view reason) {
    return fmt::format("{}{} directory {}: {}", kRefusedPrefix, what, dir.string(), reason);
}

bool is_refused_folder(std::string_view error) {
    return error.starts_with(kRefusedPrefix);
}

}  // namespace brindlecove::support::private_path

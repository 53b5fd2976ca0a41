#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace brindlecove::support {

// The whole content of the regular file at `path` (a symbolic link is followed), read with
// system calls so that no failure throws. Answers the system error otherwise: no such file,
// no permission, a failed read, `is_a_directory` for a directory and `invalid_argument` for
// any other kind of file (a FIFO is never waited on). It judges nobody's trust: for one of our
// own files, which the trust rule must judge first, use owned_entry::read_owned_file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace brindlecove::support

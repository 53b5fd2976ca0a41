#pragma once

// The certificate and key the local sign-in callback servers use by default. No key ships with
// the program: each installation makes its own once, in its data directory, an EC P-256 key
// and a self-signed certificate for localhost and 127.0.0.1.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "support/file_lock.hpp"

namespace brindlecove::runtime::localhost_tls {

struct Files {
    std::filesystem::path cert;  // localhost.pem
    std::filesystem::path key;   // localhost-key.pem, mode 0600
};

// Where the files of the data directory `data_dir` live (nothing is read or created).
Files files_in(const std::filesystem::path& data_dir);

// The files of `data_dir`, made first when either is missing (the folder is created with mode
// 0700; the key file is written with mode 0600). Existing files are used as they are when they
// are this user's own (support::owned_entry): a `tls` folder or file that is a link, another
// user's or writable by others is refused, naming it, and nothing is made. Answers a lower-case
// message on failure. Both files are written at the judged folder's descriptor. Two programs
// making the pair at once take turns on the folder's lock file; with Wait::none a lock that is
// held is refused at once, naming the lock file and its holder (support::file_lock).
std::expected<Files, std::string> ensure(
    const std::filesystem::path& data_dir,
    support::file_lock::Wait wait = support::file_lock::Wait::bounded);

// Why the files of `data_dir` cannot be used as they are: the refusal's message (naming the
// entry, why, and what puts it right) when the `tls` folder or either file is there but not this
// user's own to use; none when they are usable or missing. Nothing is made.
std::optional<std::string> refusal(const std::filesystem::path& data_dir);

}  // namespace brindlecove::runtime::localhost_tls

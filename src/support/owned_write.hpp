#pragma once

// The one writer of the program's files in its own folders (data, cache): every folder on the
// way is judged by owned_entry's rule, what is missing is made at its judged parent's
// descriptor (mode 0700, set on the descriptor whatever the umask), and the file is replaced at
// the judged folder's descriptor. Nothing is looked up by name between the judging and the
// write, so a folder swapped for another after a read never receives the file.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "support/owned_entry.hpp"

namespace brindlecove::support::owned_write {

// Which step failed: the folder (made or judged), or the write into it.
enum class Step { folder, write };

struct Failure {
    Step step;
    // The folder or file at fault, why, and the fix where there is one.
    owned_entry::Refusal refusal;
};

// Replaces `file` with `contents` (atomic_file::write_atomic_at, the new file's mode exactly
// `mode`), its folder made as owned_entry::make_folder makes it.
std::expected<void, Failure> write_file(const std::filesystem::path& file,
                                        std::string_view contents, mode_t mode = 0600);

}  // namespace brindlecove::support::owned_write

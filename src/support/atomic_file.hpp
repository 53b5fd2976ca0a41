#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace brindlecove::support::atomic_file {

// Replaces the file `name` (one name, no folder) in the open folder `folder` with `contents` so
// that readers see either the old file or the complete new one: the bytes go to a sibling temporary
// file (".<name>.<pid>.tmp", made new after removing whatever held that name, never opened through
// a link), are synced to the storage device and the file is renamed over the target. Writers of one
// target inside this process are serialised. After the rename, temporary files of this target that
// writers which no longer run left beside it (a process killed before its rename) are removed.
// Every step is taken relative to the folder's descriptor: nothing is looked up by the folder's
// name. Answers the system error of the step that failed; after a failure the target is unchanged
// and the temporary file is removed.
//
// The new file's permission bits are exactly `mode` (set on its descriptor before anything is
// written, whatever the umask), so the target never exists with wider ones: the owner's alone
// unless a caller says otherwise. The folder is one the caller judged (owned_entry): the program's
// files are written through support/owned_write, never by a path alone.
std::expected<void, std::error_code> write_atomic_at(int folder, const std::string& name,
                                                     std::string_view contents, mode_t mode = 0600);

}  // namespace brindlecove::support::atomic_file

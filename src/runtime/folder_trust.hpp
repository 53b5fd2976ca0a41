#pragma once

// The start-up look over the program's folders: every entry the trust rule of our folders
// (support::owned_entry) refuses is found at once, logged with its fix and kept for the settings
// report, so that a person puts all of them right in one go rather than one per restart; what the
// rule narrows (the user's own private group could write it) is narrowed and logged.

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/owned_entry.hpp"

namespace brindlecove::runtime::folder_trust {

// Logs every entry support::owned_entry narrows from now on (one line each).
void log_narrowing();

// Logs that `entry` was narrowed from `before` to `after` (its mode bits), as every narrowing of
// an entry of ours is logged.
void log_narrowed(const std::filesystem::path& entry, mode_t before, mode_t after);

// A folder to look over, and who besides the user may own what is in it.
struct Folder {
    std::filesystem::path path;
    support::owned_entry::Owners owners = support::owned_entry::Owners::user;
};

// Scans each folder (WebKit's own data below `webkit` is not the program's to judge), logs every
// refusal as a warning and, when more than one entry of a folder is refused for its mode or its
// owner, the one command that mends them all (`chmod -R go-w <folder>`, `sudo chown -R <user>:
// <folder>`); keeps and answers the refusals.
std::vector<support::owned_entry::Refusal> scan_at_start(std::span<const Folder> folders);

// The messages of the latest scan's refusals, in the order found; empty before it.
std::vector<std::string> start_refusals();

}  // namespace brindlecove::runtime::folder_trust

#pragma once

// The start-up look over the program's folders: every entry the trust rule of our folders
// (support::owned_entry) refuses is found at once, logged with its fix and kept for the settings
// report, so that a person puts all of them right in one go rather than one per restart; what the
// rule narrows (the user's own private group could write it) is narrowed and logged.
//
// Each entry is judged at its folder's descriptor on what fstatat tells of it (support::
// owned_entry::judge_entry_at): a file of the user's that nobody else can write passes on that
// alone; anything else is opened there and judged whole by the rule, an ACL read only where the
// mode leaves a doubt. The way from the root is walked once per folder, not once per entry; a
// link of the user's counts as its target, judged as every reader judges it. A refused folder is
// named and used in nothing; when its fix leaves it where it is (its mode, its ACL, its owner
// given back) it is looked into as well, narrowing nothing, and a refused folder on the way to
// one of ours is passed over, so that what those fixes would leave refused is named in the
// same start. Another user's folder, moved aside with all it holds, is not looked into. What is
// named stays small whatever somebody planted: at most kMostNamed entries (and kMostNamedBytes of
// text), a few of any one folder, then how many more were refused and, for each kind of them that
// one command can put right, that command.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/owned_entry.hpp"

namespace brindlecove::runtime::folder_trust {

// The log's target for what the look and the narrowing say.
inline constexpr std::string_view kLogTarget = "brindlecove_desktop_lib::folders";

// Logs every entry support::owned_entry narrows from now on (one line each).
void log_narrowing();

// Logs that `entry` was narrowed from `before` to `after` (its mode bits), as every narrowing of
// an entry of ours is logged.
void log_narrowed(const std::filesystem::path& entry, mode_t before, mode_t after);

// The line log_narrowed logs.
std::string narrowed_text(const std::filesystem::path& entry, mode_t before, mode_t after);

// A folder to look over, and who besides the user may own what is in it. A folder that was
// refused already (the data folder that could not be resolved) is named by its refusal and not
// looked into.
struct Folder {
    std::filesystem::path path;
    support::owned_entry::Owners owners = support::owned_entry::Owners::user;
    std::optional<support::owned_entry::Refusal> refused = std::nullopt;
};

// How many refused entries a start names one by one, and how much text they may take (as the
// JSON string of the settings report holds them), across every folder.
inline constexpr std::size_t kMostNamed = 24;
inline constexpr std::size_t kMostNamedBytes = 24 * 1024;

// What a scan found.
struct Scan {
    // The refusals named, in the order found.
    std::vector<support::owned_entry::Refusal> named;
    // How many more entries were refused and not named.
    std::size_t unnamed = 0;
    // Every line logged and kept: the named refusals' messages, then for each folder with more
    // refused than named, or with several of one kind, the count and the command for all.
    std::vector<std::string> lines;
};

// Scans each folder (WebKit's own data below `webkit` is not the program's to judge), logs every
// line of the answer as a warning and keeps the lines for start_refusals.
Scan scan_at_start(std::span<const Folder> folders);

// The lines of the latest scan, in the order found; empty before it.
std::vector<std::string> start_refusals();

// Why what the program keeps in the data folder cannot be private where it lies (a drive that
// keeps no modes, mounted so that others can read it), with what works, as the latest scan found;
// none when it can, and before the scan.
std::optional<std::string> files_not_private();

}  // namespace brindlecove::runtime::folder_trust

#pragma once

// Every publishing job of this desktop, in `publishing_jobs.json` directly in the application
// data directory (which the caller passes to every operation). No cache in memory: each
// operation reads the file again and each upsert rewrites it whole, one upsert at a time in
// this process, through a sibling temporary file, so that no change is lost and no reader sees
// half a file. Every upsert is made within the job store's generation: the clearing of local
// account data ends it around the removal of the file, so that nothing begun before the
// clearing (a publishing run, a command) writes a job back afterwards.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/framework/sign_in_generation.hpp"
#include "publishing/types.hpp"

namespace brindlecove::publishing::store {

inline constexpr std::string_view kJobsFile = "publishing_jobs.json";

// The file's lock: held for each upsert's read-modify-write, and by whatever else removes or
// replaces the file (the clearing of local account data, through the generation's end).
std::mutex& jobs_lock();

// The job store's generation, over the file's lock. A writer notes `current()` when it starts
// (before it reads what it will write back); the clearing ends the generation around the file's
// removal (`end_generation`).
using SignInGeneration = connectors::framework::SignInGeneration;
SignInGeneration& generation();

// The jobs file's text read as a list, in file order; the reason when it cannot be read or
// parsed (a repeated key, a wrong type, an unknown state, text after the array).
std::expected<std::vector<types::PublishJobRecord>, std::string> parse_jobs(std::string_view text);

// All jobs, newest first by `createdAtUnix` (stable). A missing, unreadable or unparsable file
// reads as no jobs. A file (or folder on its way) that is not this user's own to use
// (support::owned_entry: a link, another user's, or writable by others) is no empty list: the
// answer is "failed to read publish jobs file: " and the refusal, which says what puts it right.
std::expected<std::vector<types::PublishJobRecord>, std::string> load(
    const std::filesystem::path& data_dir);

// The jobs of one platform, newest first; refused as `load` is.
std::expected<std::vector<types::PublishJobRecord>, std::string> load_platform(
    const std::filesystem::path& data_dir, types::PublishPlatform platform);

// The first job with exactly this id, if any; refused as `load` is.
std::expected<std::optional<types::PublishJobRecord>, std::string> get(
    const std::filesystem::path& data_dir, std::string_view id);

// Within the generation `started` (else nothing is read or written and the answer is `ended`):
// replaces the job with the record's id in place, or appends the record. A file that exists
// but cannot be read, parsed or used as ours is refused ("failed to read publish jobs file: …",
// with the refusal's reason and what to remove) and left as
// it is; else "failed to create cache directory: …" or "failed to write publish jobs file: …".
std::expected<SignInGeneration::Outcome, std::string> upsert(const std::filesystem::path& data_dir,
                                                             std::uint64_t started,
                                                             types::PublishJobRecord record);

// The upsert within the generation current now: for a write made at once, that reads nothing
// first.
std::expected<void, std::string> upsert(const std::filesystem::path& data_dir,
                                        types::PublishJobRecord record);

}  // namespace brindlecove::publishing::store

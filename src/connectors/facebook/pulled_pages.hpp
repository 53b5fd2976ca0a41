#pragma once

// The ledger of Pages whose Page tokens are held on this desktop: facebook_pulled_pages.json in
// the application data directory, a compact JSON array of Page ids without repeats, in the
// order of first recording. Every change holds LEDGER_LOCK for its whole read-modify-write and
// replaces the file atomically, so concurrent recordings (the full refresh, the cloud identity
// pull) keep each other's ids and a reader never sees a torn ledger.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecove::connectors::facebook::pulled_pages {

inline constexpr std::string_view kLedgerFile = "facebook_pulled_pages.json";

// Guards every change of the ledger in this process.
inline std::mutex LEDGER_LOCK;

// The recorded ids; empty when the file is missing or not an array of texts; the refusal's
// message of a file that is there but refused (json_file::read_text). Takes no lock.
std::expected<std::vector<std::string>, std::string> load(const std::filesystem::path& data_dir);

// The ids of a ledger's text, as `load` reads them.
std::vector<std::string> parse(std::string_view text);

// Appends each id not yet listed (exact bytes, ids appended earlier in the call included).
// Nothing new: the file is left untouched, not even created. Failures: "failed to create
// ledger directory: {}", "failed to write ledger: {}", and `load`'s refusal (nothing written).
std::expected<void, std::string> record_many(const std::filesystem::path& data_dir,
                                             const std::vector<std::string>& page_ids);
std::expected<void, std::string> record(const std::filesystem::path& data_dir,
                                        std::string_view page_id);

// Makes `page_ids` the whole ledger (written even when empty). Failures as `record_many`.
std::expected<void, std::string> replace(const std::filesystem::path& data_dir,
                                         const std::vector<std::string>& page_ids);

// Removes the ledger; a missing file is success. Failure: "failed to remove ledger: {}".
std::expected<void, std::string> clear(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::facebook::pulled_pages

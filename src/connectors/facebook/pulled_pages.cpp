/*
 * Keeps a list of Page ids in a JSON file. Changes take LEDGER_LOCK, then write the whole list or
 * remove the file; load and parse take no lock, which lets record_many call load while holding it.
 * The mutex is not recursive, so code that holds it must not call record_many, record, replace or
 * clear.
 */
#include "connectors/facebook/pulled_pages.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connectors/framework/json_file.hpp"

namespace brindlecove::connectors::facebook::pulled_pages {

namespace json_file = connectors::framework::json_file;

namespace {

// Writes the ledger whole; the caller holds LEDGER_LOCK.
std::expected<void, std::string> write(const std::filesystem::path& data_dir,
                                       const std::vector<std::string>& ledger) {
    if (auto saved = json_file::save(data_dir / kLedgerFile, ledger); !saved) {
        return std::unexpected(json_file::describe(
            saved.error(), "failed to create ledger directory: ", "failed to write ledger: "));
    }
    return {};
}

}  // namespace

std::vector<std::string> parse(std::string_view text) {
    // Text that does not parse counts as an empty ledger, so the next recording of an id starts a
    // new list in its place.
    auto ids = support::json::from_text<std::vector<std::string>>(text);
    return ids ? std::move(*ids) : std::vector<std::string>{};
}

std::expected<std::vector<std::string>, std::string> load(const std::filesystem::path& data_dir) {
    auto text = json_file::read_text(data_dir / kLedgerFile);
    if (!text)
        return std::unexpected(text.error().message());
    return *text ? parse(**text) : std::vector<std::string>{};
}

std::expected<void, std::string> record_many(const std::filesystem::path& data_dir,
                                             const std::vector<std::string>& page_ids) {
    std::lock_guard guard(LEDGER_LOCK);
    auto ledger = load(data_dir);
    if (!ledger)
        return std::unexpected(std::move(ledger.error()));
    bool appended = false;
    for (const auto& id : page_ids) {
        // Searching the growing list also catches repeats within `page_ids`: [1, 2] with [2, 3, 3]
        // becomes [1, 2, 3].
        if (std::find(ledger->begin(), ledger->end(), id) != ledger->end())
            continue;
        ledger->push_back(id);
        appended = true;
    }
    if (!appended)
        return {};
    return write(data_dir, *ledger);
}

std::expected<void, std::string> replace(const std::filesystem::path& data_dir,
                                         const std::vector<std::string>& page_ids) {
    // The ids are written as given, with no check for repeats, so the caller must pass each id
    // once.
    std::lock_guard guard(LEDGER_LOCK);
    return write(data_dir, page_ids);
}

std::expected<void, std::string> record(const std::filesystem::path& data_dir,
                                        std::string_view page_id) {
    // Leaves the locking to record_many; taking LEDGER_LOCK here as well would deadlock.
    return record_many(data_dir, {std::string(page_id)});
}

std::expected<void, std::string> clear(const std::filesystem::path& data_dir) {
    std::lock_guard guard(LEDGER_LOCK);
    if (auto removed = json_file::clear(data_dir / kLedgerFile); !removed)
        return std::unexpected(
            fmt::format("failed to remove ledger: {}", removed.error().message()));
    return {};
}

}  // namespace brindlecove::connectors::facebook::pulled_pages

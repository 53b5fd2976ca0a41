/*
 * Stores the extras record, with a single mutex guarding the writers. Whole-record saves take the
 * lock directly, while single-member changes hand it to json_file::update together with the load
 * and write steps.
 */
#include "connectors/youtube/extras_cache.hpp"

#include <mutex>

#include "connectors/framework/json_file.hpp"
#include "connectors/youtube/cache.hpp"

namespace brindlecove::connectors::youtube::cache {

namespace json_file = connectors::framework::json_file;

namespace {

// Serialises every read-modify-write of the file in this process.
std::mutex& extras_lock() {
    // A function-local static is created on first use, and C++ makes that creation thread-safe.
    static std::mutex lock;
    return lock;
}

// Takes no lock itself: callers must already hold extras_lock, as locking a std::mutex twice on
// one thread is undefined.
std::expected<void, std::string> write(const std::filesystem::path& data_dir,
                                       const types::YoutubeExtrasCache& extras) {
    if (auto saved = json_file::save(data_dir / kExtrasCacheFile, extras); !saved)
        return std::unexpected(save_failure(saved.error(), "extras cache file"));
    return {};
}

}  // namespace

std::expected<types::YoutubeExtrasCache, std::string> load_extras(
    const std::filesystem::path& data_dir) {
    // Reads without the lock, because update_extras calls this while it is held.
    auto extras = json_file::load<types::YoutubeExtrasCache>(data_dir / kExtrasCacheFile);
    if (!extras)
        return std::unexpected(extras.error().message());
    return std::move(*extras).value_or(types::YoutubeExtrasCache{});
}

std::expected<void, std::string> save_extras(const std::filesystem::path& data_dir,
                                             const types::YoutubeExtrasCache& extras) {
    std::lock_guard guard(extras_lock());
    return write(data_dir, extras);
}

std::expected<void, std::string> update_extras(
    const std::filesystem::path& data_dir,
    const std::function<void(types::YoutubeExtrasCache&)>& change) {
    // A refused load ends the update before the write, so the refused file is not replaced by an
    // empty record.
    return json_file::update(
        extras_lock(), [&] { return load_extras(data_dir); }, change,
        [&](const types::YoutubeExtrasCache& extras) { return write(data_dir, extras); });
}

}  // namespace brindlecove::connectors::youtube::cache

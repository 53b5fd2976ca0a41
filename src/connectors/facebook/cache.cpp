/*
 * Keeps the connector's cached Pages, managed list and comment threads in one JSON file. Reading
 * goes from `load` through `from_text`, which picks the layout and sends the older one through
 * `from_v1`. Writing goes through `update`, which takes the shared lock and then runs `apply` as
 * load, change and save.
 */
#include "connectors/facebook/cache.hpp"

#include <mutex>

#include <fmt/format.h>

#include "connectors/framework/json_file.hpp"

namespace brindlecove::connectors::facebook::cache {

namespace json = support::json;
namespace json_file = connectors::framework::json_file;
using types::FacebookCache;

namespace {

// With a primary Page "10" and secondary entries "10" and "20", the result holds "10" from the
// primary details and "20". `user_id` stays unset, so `cached_user` answers none for a file in
// this layout.
FacebookCache from_v1(types::FacebookCacheV1&& v1) {
    FacebookCache cache;
    if (v1.details) {
        cache.managed_pages = std::move(v1.details->managed_pages);
        // Copied before the details are moved into the record: reading it inside the `emplace`
        // call could find the string already moved from.
        std::string key = v1.details->page_id;
        cache.accounts.emplace(std::move(key), types::record_from(std::move(*v1.details)));
    }
    // An entry under a key already taken (the primary Page's) is dropped; the record keeps its
    // own pageId even where the key differs.
    for (auto& [key, details] : v1.secondary_pages) {
        if (!cache.accounts.contains(key))
            cache.accounts.emplace(key, types::record_from(std::move(details)));
    }
    cache.post_comments = std::move(v1.post_comments);
    return cache;
}

}  // namespace

// Serialises every load-change-save of the file in this process.
std::mutex& cache_lock() {
    // One mutex for all callers, and not recursive: code that already holds it has to call
    // `apply`, since `update` would lock it a second time.
    static std::mutex lock;
    return lock;
}

FacebookCache from_text(std::string_view text) {
    auto document = json::Document::parse(text);
    if (!document)
        return {};
    const json::Value root = document->root();
    // The `accounts` key alone decides the layout. A file that has it but does not convert reads
    // as empty and is not tried as the older layout.
    if (root.is_object() && root.find("accounts")) {
        auto cache = json::from_value<FacebookCache>(root);
        return cache ? std::move(*cache) : FacebookCache{};
    }
    auto v1 = json::from_value<types::FacebookCacheV1>(root);
    if (!v1)
        return {};
    return from_v1(std::move(*v1));
}

std::expected<FacebookCache, std::string> load(const std::filesystem::path& data_dir) {
    auto text = json_file::read_text(data_dir / kCacheFile);
    if (!text)
        return std::unexpected(text.error().message());
    // The outer result carries a refusal, the inner optional is empty when there is no text to
    // read; only the first is a failure.
    if (!*text)
        return FacebookCache{};
    return from_text(**text);
}

std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const FacebookCache& cache) {
    if (auto saved = json_file::save(data_dir / kCacheFile, cache); !saved) {
        return std::unexpected(json_file::describe(
            saved.error(), "failed to create cache directory: ", "failed to write cache file: "));
    }
    return {};
}

std::expected<void, std::string> apply(const std::filesystem::path& data_dir,
                                       const std::function<void(FacebookCache&)>& change) {
    auto cache = load(data_dir);
    if (!cache)
        return std::unexpected(std::move(cache.error()));
    // `change` cannot call off the save: the file is rewritten even when nothing was altered.
    change(*cache);
    return save(data_dir, *cache);
}

std::expected<void, std::string> update(const std::filesystem::path& data_dir,
                                        const std::function<void(FacebookCache&)>& change) {
    const std::lock_guard guard(cache_lock());
    return apply(data_dir, change);
}

std::expected<void, std::string> clear_file(const std::filesystem::path& file) {
    if (auto removed = json_file::clear(file); !removed)
        return std::unexpected(
            fmt::format("failed to remove cache file: {}", removed.error().message()));
    return {};
}

std::expected<std::optional<std::string>, std::string> cached_user(
    const std::filesystem::path& data_dir) {
    return connectors::framework::json_file::mapped(
        load(data_dir), [](FacebookCache cache) { return std::move(cache.user_id); });
}

std::expected<void, std::string> clear(const std::filesystem::path& data_dir) {
    return clear_file(data_dir / kCacheFile);
}

}  // namespace brindlecove::connectors::facebook::cache

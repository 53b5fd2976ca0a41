/*
 * Picks the primary Page of a loaded cache and turns cached records and threads into the views
 * handed out. The functions taking a directory load the cache once and work on that one value, so
 * the choice of primary and the records it is applied to agree. A failed load travels as the
 * error, while an absent Page or post is an empty optional inside a success, so callers test both
 * levels.
 */
#include "connectors/facebook/views.hpp"

#include "connectors/facebook/cache.hpp"
#include "connectors/framework/json_file.hpp"
#include "runtime/env.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::facebook::views {

using types::FacebookCache;

std::optional<std::string> env_nonempty(std::string_view name) {
    auto value = runtime::env::get(name);
    if (!value || !support::text::is_valid_utf8(*value))
        return std::nullopt;
    const std::string_view trimmed = support::text::trim(*value);
    if (trimmed.empty())
        return std::nullopt;
    // The trimmed text is a view into the local value, so it has to be copied before value goes
    // away.
    return std::string(trimmed);
}

std::optional<std::string> primary_page_id(const FacebookCache& cache) {
    // A configured target ends the search either way: with target 9 and accounts 1 and 2 the
    // answer is none, not 1.
    if (auto target = env_nonempty("FACEBOOK_TARGET_PAGE_ID")) {
        if (cache.accounts.contains(*target))
            return target;
        return std::nullopt;
    }
    // List order decides here, and Pages without a record are passed over: managed 7, 3 with
    // accounts 3, 5 gives 3.
    for (const auto& page : cache.managed_pages) {
        if (cache.accounts.contains(page.page_id))
            return page.page_id;
    }
    // The account map is ordered by key bytes: its first key is the smallest.
    if (!cache.accounts.empty())
        return cache.accounts.begin()->first;
    return std::nullopt;
}

std::optional<types::FacebookAccountDetails> details_from_cache_value(const FacebookCache& cache,
                                                                      std::string_view page_id) {
    const auto found = cache.accounts.find(std::string(page_id));
    if (found == cache.accounts.end())
        return std::nullopt;
    return types::account_details(found->second, cache.managed_pages);
}

std::expected<std::optional<types::FacebookAccountDetails>, std::string> details_from_cache(
    const std::filesystem::path& data_dir, std::string_view page_id) {
    return connectors::framework::json_file::mapped(
        cache::load(data_dir),
        [&](const FacebookCache& cache) { return details_from_cache_value(cache, page_id); });
}

std::expected<std::optional<types::FacebookAccountDetails>, std::string> cached_primary_details(
    const std::filesystem::path& data_dir) {
    const auto cache = cache::load(data_dir);
    if (!cache)
        return std::unexpected(cache.error());
    const auto primary = primary_page_id(*cache);
    if (!primary)
        return std::nullopt;
    // This lookup finds its record, because primary_page_id answers only ids that are keys of the
    // accounts in the same cache.
    return details_from_cache_value(*cache, *primary);
}

std::expected<std::vector<types::FacebookPageAccountDetails>, std::string> cached_secondary_pages(
    const std::filesystem::path& data_dir) {
    const auto cache = cache::load(data_dir);
    if (!cache)
        return std::unexpected(cache.error());
    const auto primary = primary_page_id(*cache);
    std::vector<types::FacebookPageAccountDetails> pages;
    for (const auto& [key, record] : cache->accounts) {
        // Without a primary nothing is skipped, so a configured target that is not cached leaves
        // all accounts in this list while cached_primary_details answers none.
        if (primary && record.page_id == *primary)
            continue;
        pages.push_back(types::page_account_details(record));
    }
    return pages;
}

std::expected<std::optional<types::FacebookPostComments>, std::string> cached_post_comments(
    const std::filesystem::path& data_dir, std::string_view post_id) {
    auto cache = cache::load(data_dir);
    if (!cache)
        return std::unexpected(std::move(cache.error()));
    const auto found = cache->post_comments.find(std::string(post_id));
    if (found == cache->post_comments.end())
        return std::nullopt;
    // The loaded cache is a local of this call, so the thread is moved out of it; that is why
    // cache is not const here.
    return std::move(found->second);
}

}  // namespace brindlecove::connectors::facebook::views

#pragma once

// The Facebook Pages connector's cached views, which answer the page from facebook_cache.json
// without the network (the Page sync is in page_sync.hpp, the full refresh in refresh.hpp). Each
// loads the cache afresh (one parse), or works on a cache handed in, and answers copies; none
// fails.
//
// The primary Page of the views: FACEBOOK_TARGET_PAGE_ID (trimmed) when set, and then only when
// it is a key of the cached accounts; else the first managed Page that has a record; else the
// smallest account key in byte order; else none.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/facebook/types.hpp"

namespace brindlecove::connectors::facebook::views {

// The variable with Unicode white space trimmed from both ends; none when it is unset, not
// UTF-8 or blank.
std::optional<std::string> env_nonempty(std::string_view name);

std::optional<std::string> primary_page_id(const types::FacebookCache& cache);

// The details of the record under `page_id`, with the cache's whole managed Page list.
std::optional<types::FacebookAccountDetails> details_from_cache_value(
    const types::FacebookCache& cache, std::string_view page_id);
// The same read from the cache file. This and the readers below answer a cache that is there but
// refused as its refusal's message (cache::load), never as an empty cache.
std::expected<std::optional<types::FacebookAccountDetails>, std::string> details_from_cache(
    const std::filesystem::path& data_dir, std::string_view page_id);

// The primary Page's details; none without a primary Page.
std::expected<std::optional<types::FacebookAccountDetails>, std::string> cached_primary_details(
    const std::filesystem::path& data_dir);

// Every record whose own pageId is not the primary Page id, in every sync state, in no
// defined order.
std::expected<std::vector<types::FacebookPageAccountDetails>, std::string> cached_secondary_pages(
    const std::filesystem::path& data_dir);

// The cached thread of the post, or none.
std::expected<std::optional<types::FacebookPostComments>, std::string> cached_post_comments(
    const std::filesystem::path& data_dir, std::string_view post_id);

}  // namespace brindlecove::connectors::facebook::views

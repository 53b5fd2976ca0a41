#pragma once

// One Page synced into its record of facebook_cache.json, and the conversation of one post,
// both with the Page's own token (never the user token).
//
// A sync records its own outcome in the Page's record: `ok` with the fresh profile and the
// merged posts, or `failed` with the error's kind, message and time (a placeholder record when
// the Page had none). A failed posts read never fails the sync: the cached posts stay. Every
// change of the cache file is one `cache::update` applying only its own delta (one record, one
// sync state, one thread), with the Graph reads done before the lock is taken, so overlapping
// syncs and conversations keep each other's changes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/facebook/api.hpp"
#include "connectors/facebook/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::flow {

// The most posts a record keeps, and the newest posts whose conversations the full refresh
// reads.
inline constexpr std::size_t kMaxPosts = 100;
inline constexpr std::size_t kRecentConversations = 3;

// The current time in whole Unix seconds; 0 for a clock before 1970.
std::int64_t now_unix(const support::Clock& clock);

// Syncs the Page under `page_id` with its stored token: the profile (a rejected token becomes
// PageTokenInvalid), the posts merged with the cached ones, the record stored under `page_id`.
// No token: PageTokenUnavailable. A failure is recorded in the Page's record before it is
// answered.
api::Result<types::FacebookAccountRecord> sync_account(
    const std::filesystem::path& data_dir, std::string_view page_id,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// `sync_account` as part of a flow that started in sign-in generation `started`: once a newer
// sign-in has begun a generation it writes nothing (not even the failure) and answers what it read;
// once that generation has ended it writes nothing and answers NotConnected.
api::Result<types::FacebookAccountRecord> sync_account_in_generation(
    std::uint64_t started, const std::filesystem::path& data_dir, std::string_view page_id,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// `sync_account_in_generation` with the Page token `access_token` instead of the stored one: the
// full refresh syncs each Page with the token it has just read.
api::Result<types::FacebookAccountRecord> sync_account_with_token(
    std::uint64_t started, const std::filesystem::path& data_dir, std::string_view page_id,
    std::string_view access_token, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Previous and fresh posts keyed by id (a later post replaces an earlier one in its place),
// newest first (equal times in that order), the first 100.
std::vector<types::FacebookPost> merge_posts(std::vector<types::FacebookPost> previous,
                                             std::vector<types::FacebookPost> fresh);

// The post's comments (their failure is the answer) with those of each attached photo (a
// failure is named in `limitation`), each comment once, oldest first.
api::Result<types::FacebookPostComments> fetch_post_conversation(
    std::string_view access_token, std::string_view post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Reads the conversation with the Page's stored token and keeps it in the cache under the post
// id. Records nothing in the account record.
api::Result<types::FacebookPostComments> sync_post_comments_now(
    const std::filesystem::path& data_dir, std::string_view page_id, std::string_view post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The conversations of the first 3 posts that could be read, by post id (a failed read is
// left out).
std::map<std::string, types::FacebookPostComments> read_recent_conversations(
    std::string_view access_token, const std::vector<types::FacebookPost>& posts,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Keeps each conversation of `read` in `threads` under its post id, replacing only that post's
// thread. The cache change that saves conversations read outside the lock.
void merge_conversations(std::map<std::string, types::FacebookPostComments>& threads,
                         std::map<std::string, types::FacebookPostComments> read);

}  // namespace brindlecove::connectors::facebook::flow

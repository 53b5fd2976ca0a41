/*
 * Syncs a Facebook Page from Graph into the cache and reads the conversations of its posts. The
 * sync entry points narrow down in steps: one takes the current sign-in generation, the next loads
 * the stored Page token, and sync_account_with_token reads profile and posts, merges and saves.
 * Graph reads come before the cache change, and that change is bound to the generation taken at
 * the start, so a disconnect or newer sign-in meanwhile keeps the result out of the file. Failed
 * syncs go through record_failure, while the conversation functions leave the account record
 * alone.
 */
#include "connectors/facebook/page_sync.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/framework/meta_graph/content.hpp"

namespace brindlecove::connectors::facebook::flow {

namespace meta_graph = connectors::framework::meta_graph;
using types::FacebookAccountRecord;
using types::FacebookError;
using types::FacebookErrorKind;
using types::FacebookPageKind;
using types::FacebookPost;
using types::FacebookPostComments;

// Clamped at the epoch: a clock at -5 seconds gives 0, so stored times are never negative.
std::int64_t now_unix(const support::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

namespace {

// The Page's stored token; none stored is PageTokenUnavailable with `missing`.
api::Result<types::FacebookPageToken> stored_page_token(std::string_view page_id,
                                                        std::string_view missing) {
    // Two layers come back: the outer result fails when the store could not be read, the inner
    // optional is empty when no token is kept. `missing` is a format known at run time, so it must
    // be valid fmt syntax that takes at most the Page id.
    auto loaded = store::load_page_token_for(page_id);
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    if (!*loaded) {
        return std::unexpected(FacebookError{FacebookPageKind::PageTokenUnavailable,
                                             fmt::format(fmt::runtime(missing), page_id)});
    }
    return std::move(**loaded);
}

// Records `error` as the Page's failed sync state (a placeholder record when it has none) and
// answers it. A failed save is passed over: the error is the answer either way. Once the generation
// the sync started in has ended, nothing is recorded and the answer is NotConnected.
FacebookError record_failure(std::uint64_t started, const std::filesystem::path& data_dir,
                             std::string_view page_id, FacebookError error,
                             const support::Clock& clock) {
    // Copies the message before the update, so `error` stays whole for the answer.
    const types::SyncFailed failed{std::string(types::kind_name(error.kind)), error.message,
                                   now_unix(clock)};
    auto recorded = update_cache_in_generation(started, data_dir, [&](types::FacebookCache& cache) {
        // try_emplace leaves an existing record as it is, so the profile and posts of the last
        // good sync survive and just the sync state changes.
        auto [record, inserted] = cache.accounts.try_emplace(std::string(page_id));
        if (inserted)
            record->second.page_id = std::string(page_id);
        record->second.sync_state = failed;
    });
    // NotConnected takes the place of the original error, so a caller that syncs several Pages can
    // tell that its sign-in is over and stop.
    if (!recorded && recorded.error().kind == FacebookErrorKind::NotConnected)
        return std::move(recorded.error());
    return error;
}

}  // namespace

std::vector<FacebookPost> merge_posts(std::vector<FacebookPost> previous,
                                      std::vector<FacebookPost> fresh) {
    // The argument order matters: fresh posts come second, so Graph's version of a post wins over
    // the cached one. With 100 cached posts and 5 fresh ones, 2 of them already cached, 103 remain
    // by id and the cap drops the 3 oldest.
    return connectors::framework::meta_graph::merge_by_id(std::move(previous), std::move(fresh),
                                                          kMaxPosts);
}

api::Result<FacebookAccountRecord> sync_account(const std::filesystem::path& data_dir,
                                                std::string_view page_id,
                                                const support::http::ClientFactory& http,
                                                const support::Clock& clock) {
    // The generation is taken before the token is loaded, so a sign-in or disconnect from here on
    // counts as happening during the sync.
    return sync_account_in_generation(sign_in_generation().current(), data_dir, page_id, http,
                                      clock);
}

api::Result<FacebookAccountRecord> sync_account_in_generation(
    std::uint64_t started, const std::filesystem::path& data_dir, std::string_view page_id,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    auto token = stored_page_token(page_id, types::messages::kSyncNoPageToken);
    // A missing or unreadable token is a failed sync as well, and shows in the Page's record.
    if (!token) {
        return std::unexpected(
            record_failure(started, data_dir, page_id, std::move(token.error()), clock));
    }
    // `token` has to outlive this call, which takes the access token as a view.
    return sync_account_with_token(started, data_dir, page_id, token->access_token, http, clock);
}

api::Result<FacebookAccountRecord> sync_account_with_token(std::uint64_t started,
                                                           const std::filesystem::path& data_dir,
                                                           std::string_view page_id,
                                                           std::string_view access_token,
                                                           const support::http::ClientFactory& http,
                                                           const support::Clock& clock) {
    // The failure exits below go through here, so the record shows the failure before the caller
    // sees it. The kind answered can differ from the one passed in, as record_failure may put
    // NotConnected in its place.
    const auto fail = [&](FacebookError error) {
        return std::unexpected(record_failure(started, data_dir, page_id, std::move(error), clock));
    };
    auto profile = api::fetch_page_profile(access_token, page_id, http);
    if (!profile) {
        // Here the refused token is the Page's, not the user's, so the error is turned into the
        // Page-level kind. Other errors keep their kind and message.
        if (profile.error().kind == FacebookErrorKind::AuthorizationRequired) {
            return fail({FacebookPageKind::PageTokenInvalid,
                         fmt::format(fmt::runtime(types::messages::kPageTokenRejected), page_id)});
        }
        return fail(std::move(profile.error()));
    }
    // A failed posts read keeps the cached posts and leaves no trace.
    auto fresh = api::fetch_page_posts(access_token, page_id, http);

    // The moves empty `profile`, so it must not be read after this. The record carries the id
    // Graph answered, while the cache key below stays the requested `page_id`.
    FacebookAccountRecord record{.page_id = std::move(profile->id),
                                 .name = std::move(profile->name),
                                 .username = std::move(profile->username),
                                 .picture_url = std::move(profile->picture_url),
                                 .followers_count = profile->followers_count,
                                 .fan_count = profile->fan_count,
                                 .link = std::move(profile->link),
                                 .posts = {},
                                 .cached_at_unix = now_unix(clock),
                                 .sync_state = types::SyncOk{}};
    // Fills record.posts from the cache it is given, without changing that cache. When the posts
    // read failed, the cached posts are carried over as they are; a Page with no record and no
    // fresh posts ends with an empty list.
    const auto merge_into = [&](const types::FacebookCache& cache) {
        const auto found = cache.accounts.find(std::string(page_id));
        std::vector<FacebookPost> previous;
        if (found != cache.accounts.end())
            previous = found->second.posts;
        record.posts = fresh ? merge_posts(std::move(previous), *fresh) : std::move(previous);
    };
    // The cached posts are taken under the lock, so a record saved meanwhile is merged too.
    bool stored = false;
    auto saved = update_cache_in_generation(started, data_dir, [&](types::FacebookCache& cache) {
        merge_into(cache);
        cache.accounts.insert_or_assign(std::string(page_id), record);
        // Set inside the change, because a successful `saved` does not tell whether the change
        // ran.
        stored = true;
    });
    // A failed save is recorded as a failed sync too, which means a second attempt to update the
    // cache. After a disconnect that attempt also answers NotConnected.
    if (!saved)
        return fail(std::move(saved.error()));
    // A newer sign-in kept the record out of the file: it answers with the posts read.
    if (!stored)
        merge_into(cache::load(data_dir).value_or(types::FacebookCache{}));
    return record;
}

api::Result<FacebookPostComments> fetch_post_conversation(
    std::string_view access_token, std::string_view post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    // The callback receives the id of the object to read, so the same comments call serves the
    // post and its attached media.
    auto conversation = meta_graph::read_conversation<types::FacebookComment>(
        post_id, attached_media_ids, [&](std::string_view object_id) {
            return api::fetch_comments(access_token, object_id, http);
        });
    if (!conversation)
        return std::unexpected(std::move(conversation.error()));
    // The clock is read after the Graph calls, so the time marks the end of the read.
    return FacebookPostComments{.post_id = std::string(post_id),
                                .comments = std::move(conversation->comments),
                                .cached_at_unix = now_unix(clock),
                                .included_media_comments = conversation->included_media_comments,
                                .limitation = std::move(conversation->limitation)};
}

api::Result<FacebookPostComments> sync_post_comments_now(
    const std::filesystem::path& data_dir, std::string_view page_id, std::string_view post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    // Taken ahead of the token and the Graph reads, so a disconnect during either makes the save
    // below fail instead of bringing the thread back.
    const std::uint64_t started = sign_in_generation().current();
    auto token = stored_page_token(page_id, types::messages::kCommentsNoPageToken);
    if (!token)
        return std::unexpected(std::move(token.error()));
    auto conversation =
        fetch_post_conversation(token->access_token, post_id, attached_media_ids, http, clock);
    if (!conversation)
        return conversation;
    auto saved = update_cache_in_generation(started, data_dir, [&](types::FacebookCache& cache) {
        // Stores a copy, as the conversation is also the answer. The thread is replaced whole, so
        // comments no longer in the new read leave the cache.
        cache.post_comments.insert_or_assign(std::string(post_id), *conversation);
    });
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return conversation;
}

std::map<std::string, FacebookPostComments> read_recent_conversations(
    std::string_view access_token, const std::vector<FacebookPost>& posts,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    std::map<std::string, FacebookPostComments> read;
    // Relies on `posts` being newest first, as merge_posts leaves them. 2 posts give 2 reads, 100
    // posts give 3.
    const std::size_t count = std::min(posts.size(), kRecentConversations);
    for (std::size_t i = 0; i < count; ++i) {
        const FacebookPost& post = posts[i];
        std::vector<std::string> media_ids;
        media_ids.reserve(post.attached_media.size());
        for (const auto& media : post.attached_media)
            media_ids.push_back(media.id);
        // A failed read keeps whatever the cache holds for the post.
        if (auto conversation =
                fetch_post_conversation(access_token, post.id, media_ids, http, clock))
            read.insert_or_assign(post.id, std::move(*conversation));
    }
    return read;
}

// Threads of posts that are not in `read` stay untouched, so an empty `read` changes nothing.
// Taking `read` by value lets its conversations be moved out.
void merge_conversations(std::map<std::string, FacebookPostComments>& threads,
                         std::map<std::string, FacebookPostComments> read) {
    for (auto& [post_id, conversation] : read)
        threads.insert_or_assign(post_id, std::move(conversation));
}

}  // namespace brindlecove::connectors::facebook::flow

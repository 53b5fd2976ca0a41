#pragma once

// The Facebook profile connector's token upkeep, post conversations and full sync, called by
// its commands. Every operation blocks its worker thread; `http` makes the client of every
// request.
//
// Generation: a flow notes the sign-in generation when it starts and makes its local writes (the
// renewed token set, the cache file) under the cache lock only while that generation is
// current. A sign-in's save begins a new generation, in which that sign-in goes on: a flow begun
// before it writes nothing back and answers what it read (a late sync answers the profile it
// read, the cache keeps the new sign-in's). The disconnect moves the generation on under the
// same lock, so a flow still waiting on the network when the user disconnected writes nothing
// back (it answers NotConnected).
// A token write caused by a request (the deletion of a refused set, the save of a renewed one)
// happens only while the stored set is still the one the request was made with: a sign-in
// stored meanwhile stays, and the next call uses it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/facebook_personal/types.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook_personal::flow {

template <class T>
using Result = std::expected<T, types::FacebookPersonalError>;

// A stored token is used unchanged while now < expires_at - this.
inline constexpr std::int64_t kRenewalWindowSeconds = 259'200;
// The newest posts whose conversations a sync refreshes.
inline constexpr std::size_t kRecentPostConversations = 3;

// The process's sign-in generation, guarded by the cache lock.
connectors::framework::SignInGeneration& sign_in_generation();

// "public_profile,user_posts,user_photos,user_videos".
std::string requested_scope();

// The stored access token while now < expires_at - 259200 (no settings read, no network), else
// a renewed one: the fb_exchange_token grant with the app secret, the new set saved with the
// stored scope. A refusal (Graph code 190) deletes the renewed-from set; any other failure
// keeps it.
Result<std::string> ensure_valid_access_token(
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The renewal above whatever the expiry.
Result<void> force_refresh(const support::http::ClientFactory& http,
                           const support::Clock& clock = support::system_clock());

// The comments of every source (the post's first), the first under an id kept, oldest first.
std::vector<types::FacebookPersonalComment> merge_comment_sources(
    std::vector<std::vector<types::FacebookPersonalComment>> sources);

// The conversation of one post: its comments (a failure is the answer) and those of each
// attached photo (a failure becomes part of `limitation`). Touches no file.
Result<types::FacebookPersonalPostComments> fetch_post_conversation(
    std::string_view access_token, std::string_view post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// A valid token, the conversation, then the cache's entry for the post replaced under the
// cache lock. A failed save is Other with the save's message.
Result<types::FacebookPersonalPostComments> sync_post_conversation_now(
    const std::filesystem::path& data_dir, std::string_view post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The kept conversation of exactly `post_id`; none without one; a refused cache as Other with
// its refusal's message. No network.
Result<std::optional<types::FacebookPersonalPostComments>> cached_post_comments(
    const std::filesystem::path& data_dir, std::string_view post_id);

// Merge by id (fetched wins), newest first, at most 60.
std::vector<types::FacebookPersonalPost> merge_personal_posts(
    std::vector<types::FacebookPersonalPost> cached,
    std::vector<types::FacebookPersonalPost> fresh);
std::vector<types::FacebookPersonalPhoto> merge_personal_photos(
    std::vector<types::FacebookPersonalPhoto> cached,
    std::vector<types::FacebookPersonalPhoto> fresh);
std::vector<types::FacebookPersonalVideo> merge_personal_videos(
    std::vector<types::FacebookPersonalVideo> cached,
    std::vector<types::FacebookPersonalVideo> fresh);

// The full sync with `access_token`: profile and permissions (their failure is the answer),
// then each granted list merged with the cached one (photos and videos from the newest cached
// time on; a failed list keeps the cached one), the conversations of the first three posts, and
// the cache written. A cache of another user contributes nothing. The save reloads the file
// under the cache lock and keeps the conversations saved meanwhile, overlaid by this sync's.
Result<types::FacebookPersonalProfile> full_refresh_and_cache_profile(
    const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The interactive sign-in: settings, the PKCE pair, the browser road over the local callback
// server (state, bind, dialog, a wait of at most 180 seconds on `clock`), the code exchange with
// the verifier, the long-lived exchange with the app secret, the long-lived set stored with the
// requested scope (beginning a new generation, the profile cache removed in the same step), then
// the first full sync in that generation, whose snapshot is the answer; it takes up the removed
// cache only when it reads the same person. A failed exchange stores nothing; a failed sync keeps
// the stored set.
// Overtaken by a newer generation before its save, it stores nothing and answers Other. Callers
// hold the sign-in slot.
Result<types::FacebookPersonalProfile> login_with_browser(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// A valid token, then the full sync; when it answers AuthorizationRequired the set it used is
// deleted (a failed deletion answers Other with the store's message). The cache is kept.
Result<types::FacebookPersonalProfile> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Forgets the sign-in locally, ending the generation: the stored set, then the cache file (Other
// with that step's message at the first failure). Nothing is revoked at Facebook.
Result<void> disconnect(const std::filesystem::path& data_dir);

// The connector's fresh start, as its disconnect runs it after removing the set: forgets what the
// desktop keeps of the account the connector's state belongs to, beside its token set (the profile
// cache with its conversations). The caller runs it under the connector's write lock, in the step
// that stores a set of another account.
Result<void> start_from_nothing(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::facebook_personal::flow

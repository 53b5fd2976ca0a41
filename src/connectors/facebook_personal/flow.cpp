#include "connectors/facebook_personal/flow.hpp"

#include <algorithm>
#include <utility>

#include "connectors/facebook_personal/api.hpp"
#include "connectors/facebook_personal/cache.hpp"
#include "connectors/facebook_personal/config.hpp"
#include "connectors/facebook_personal/oauth.hpp"
#include "connectors/facebook_personal/user_store.hpp"
#include "connectors/framework/forget.hpp"
#include "connectors/framework/meta_graph/content.hpp"
#include "connectors/framework/pkce.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::facebook_personal::flow {

namespace meta_graph = connectors::framework::meta_graph;
namespace upkeep = connectors::framework::token_upkeep;
using types::FacebookPersonalCache;
using types::FacebookPersonalComment;
using types::FacebookPersonalError;
using types::FacebookPersonalErrorKind;
using types::FacebookPersonalPostComments;
using types::FacebookPersonalProfile;
using types::FacebookPersonalTokenSet;

namespace {

std::int64_t now_unix(const support::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

// The fb_exchange_token grant with the app secret: `token` traded for a long-lived set carrying
// `scope`.
Result<FacebookPersonalTokenSet> exchange_long_lived(
    const config::FacebookPersonalAppConfig& settings, const std::string& token,
    std::string_view scope, const support::http::ClientFactory& http, const support::Clock& clock) {
    const oauth::Pair pairs[4] = {{"grant_type", "fb_exchange_token"},
                                  {"client_id", settings.app_id},
                                  {"client_secret", settings.app_secret},
                                  {"fb_exchange_token", token}};
    return oauth::request_token(pairs, scope, http, clock);
}

bool refused(const FacebookPersonalError& failure) {
    return failure.kind == FacebookPersonalErrorKind::AuthorizationRequired;
}

// The local writes of the token upkeep: within the generation, and only over the set the request
// was made with.
const upkeep::Upkeep<FacebookPersonalError>& token_writes() {
    static const upkeep::Upkeep<FacebookPersonalError> value{
        .provider = user_store::kProvider,
        .generation = &sign_in_generation(),
        .other = &types::other,
        .ended = &types::not_connected,
        .refused = &refused,
        .service = "Facebook profile",
    };
    return value;
}

// One local write of a flow that started in generation `started` (upkeep::write_if_current):
// nothing is written once a newer sign-in has begun a generation (the flow answers what it read) or
// the generation has ended (NotConnected).
Result<void> write_in_generation(std::uint64_t started,
                                 const std::function<Result<void>()>& write) {
    return upkeep::write_if_current(token_writes(), started, write);
}

// The renewal: settings, the exchange, then on a refusal the renewed-from set deleted, on
// success the new set saved, both within the generation and only while `stored` is still the
// stored set.
Result<FacebookPersonalTokenSet> renew(std::uint64_t started,
                                       const FacebookPersonalTokenSet& stored,
                                       const support::http::ClientFactory& http,
                                       const support::Clock& clock) {
    auto settings = config::load_config();
    if (!settings)
        return std::unexpected(std::move(settings.error()));
    return upkeep::renew_and_save(token_writes(), started, stored, now_unix(clock),
                                  [&](const FacebookPersonalTokenSet& from) {
                                      return exchange_long_lived(*settings, from.access_token,
                                                                 from.scope, http, clock);
                                  });
}

upkeep::Steps<FacebookPersonalTokenSet, FacebookPersonalError> upkeep_steps(
    std::uint64_t started, const support::http::ClientFactory& http, const support::Clock& clock) {
    return {.load = &user_store::load_tokens,
            .not_connected = &types::not_connected,
            .renew = [started, &http, &clock](const FacebookPersonalTokenSet& stored) {
                return renew(started, stored, http, clock);
            }};
}

// now < expires_at - window, written so that nothing can wrap.
std::int64_t renewal_horizon(const support::Clock& clock) {
    return support::time::saturating_add(now_unix(clock), kRenewalWindowSeconds);
}

// The newest `created_time_unix` of a list, none when it is empty.
template <class Item>
std::optional<std::int64_t> newest(const std::vector<Item>& items) {
    if (items.empty())
        return std::nullopt;
    return std::max_element(items.begin(), items.end(),
                            [](const Item& a, const Item& b) {
                                return a.created_time_unix < b.created_time_unix;
                            })
        ->created_time_unix;
}

// The list read when `granted`, merged with the cached one; the cached list unchanged when it
// is not granted or the read fails.
template <class Item, class Read, class Merge>
std::vector<Item> refreshed_list(bool granted, std::vector<Item> cached, Read read, Merge merge) {
    if (!granted)
        return cached;
    auto fresh = read();
    if (!fresh)
        return cached;
    return merge(std::move(cached), std::move(*fresh));
}

// The conversations of the first posts of `posts`; a failed one is left out.
std::map<std::string, FacebookPersonalPostComments> sync_comments_for_recent_posts(
    const std::string& access_token, const std::vector<types::FacebookPersonalPost>& posts,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    std::map<std::string, FacebookPersonalPostComments> fresh;
    const std::size_t count = std::min(posts.size(), kRecentPostConversations);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& post = posts[i];
        std::vector<std::string> media_ids;
        media_ids.reserve(post.attached_media.size());
        for (const auto& media : post.attached_media)
            media_ids.push_back(media.id);
        auto conversation = fetch_post_conversation(access_token, post.id, media_ids, http, clock);
        if (conversation)
            fresh.insert_or_assign(post.id, std::move(*conversation));
    }
    return fresh;
}

}  // namespace

connectors::framework::SignInGeneration& sign_in_generation() {
    return connectors::framework::generation_of<&sign_in_generation, &cache::cache_lock>();
}

std::string requested_scope() {
    return "public_profile,user_posts,user_photos,user_videos";
}

Result<std::string> ensure_valid_access_token(const support::http::ClientFactory& http,
                                              const support::Clock& clock) {
    return upkeep::ensure_valid_access_token(
        upkeep_steps(sign_in_generation().current(), http, clock), renewal_horizon(clock));
}

Result<void> force_refresh(const support::http::ClientFactory& http, const support::Clock& clock) {
    return upkeep::force_refresh(upkeep_steps(sign_in_generation().current(), http, clock));
}

std::vector<FacebookPersonalComment> merge_comment_sources(
    std::vector<std::vector<FacebookPersonalComment>> sources) {
    return meta_graph::merge_comment_sources(std::move(sources));
}

Result<FacebookPersonalPostComments> fetch_post_conversation(
    std::string_view access_token, std::string_view post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    auto conversation = meta_graph::read_conversation<FacebookPersonalComment>(
        post_id, attached_media_ids, [&](std::string_view object_id) {
            return api::fetch_comments(access_token, object_id, http);
        });
    if (!conversation)
        return std::unexpected(std::move(conversation.error()));
    return FacebookPersonalPostComments{
        .post_id = std::string(post_id),
        .comments = std::move(conversation->comments),
        .cached_at_unix = now_unix(clock),
        .included_media_comments = conversation->included_media_comments,
        .limitation = std::move(conversation->limitation)};
}

Result<FacebookPersonalPostComments> sync_post_conversation_now(
    const std::filesystem::path& data_dir, std::string_view post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto token = ensure_valid_access_token(http, clock);
    if (!token)
        return std::unexpected(std::move(token.error()));
    auto conversation = fetch_post_conversation(*token, post_id, attached_media_ids, http, clock);
    if (!conversation)
        return std::unexpected(std::move(conversation.error()));
    auto saved = write_in_generation(started, [&]() -> Result<void> {
        auto cache = cache::load(data_dir);
        if (!cache)
            return std::unexpected(types::other(std::move(cache.error())));
        cache->post_comments.insert_or_assign(std::string(post_id), *conversation);
        if (auto written = cache::save(data_dir, *cache); !written)
            return std::unexpected(types::other(std::move(written.error())));
        return {};
    });
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return std::move(*conversation);
}

Result<std::optional<FacebookPersonalPostComments>> cached_post_comments(
    const std::filesystem::path& data_dir, std::string_view post_id) {
    auto cache = cache::load(data_dir);
    if (!cache)
        return std::unexpected(types::other(std::move(cache.error())));
    auto found = cache->post_comments.find(std::string(post_id));
    if (found == cache->post_comments.end())
        return std::nullopt;
    return std::move(found->second);
}

std::vector<types::FacebookPersonalPost> merge_personal_posts(
    std::vector<types::FacebookPersonalPost> cached,
    std::vector<types::FacebookPersonalPost> fresh) {
    return meta_graph::merge_by_id(std::move(cached), std::move(fresh), types::kMaxListItems);
}

std::vector<types::FacebookPersonalPhoto> merge_personal_photos(
    std::vector<types::FacebookPersonalPhoto> cached,
    std::vector<types::FacebookPersonalPhoto> fresh) {
    return meta_graph::merge_by_id(std::move(cached), std::move(fresh), types::kMaxListItems);
}

std::vector<types::FacebookPersonalVideo> merge_personal_videos(
    std::vector<types::FacebookPersonalVideo> cached,
    std::vector<types::FacebookPersonalVideo> fresh) {
    return meta_graph::merge_by_id(std::move(cached), std::move(fresh), types::kMaxListItems);
}

namespace {

// The full sync as part of a flow that started in sign-in generation `started`: its cache write
// runs only in that generation (write_in_generation). For a sign-in's first sync, `signed_in_over`
// points at the cache as the sign-in's store step removed it: it is used only when it names the
// person the new set reads. Null for any other sync.
Result<FacebookPersonalProfile> refresh_in_generation(
    std::uint64_t started, const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http, const support::Clock& clock,
    const FacebookPersonalCache* signed_in_over = nullptr) {
    auto me = api::fetch_personal_profile(access_token, http);
    if (!me)
        return std::unexpected(std::move(me.error()));
    auto granted = api::fetch_granted_permissions(access_token, http);
    if (!granted)
        return std::unexpected(std::move(granted.error()));
    const types::FacebookPersonalScopeStatus scopes{
        .user_posts = granted->contains("user_posts"),
        .user_photos = granted->contains("user_photos"),
        .user_videos = granted->contains("user_videos")};

    // One person's content never shows as another's: a cache of another user is not used, nor
    // one from before a sign-in that names nobody.
    FacebookPersonalCache cached;
    if (signed_in_over != nullptr) {
        cached = *signed_in_over;
    } else {
        auto loaded = cache::load(data_dir);
        if (!loaded)
            return std::unexpected(types::other(std::move(loaded.error())));
        cached = std::move(*loaded);
    }
    const bool same_person = cached.profile && cached.profile->user_id == me->id;
    if (!same_person && (cached.profile || signed_in_over != nullptr))
        cached = FacebookPersonalCache{};
    FacebookPersonalProfile previous = cached.profile.value_or(FacebookPersonalProfile{});

    FacebookPersonalProfile profile;
    profile.user_id = std::move(me->id);
    profile.name = std::move(me->name);
    profile.picture_url = std::move(me->picture_url);
    profile.granted_scopes = scopes;
    profile.posts = refreshed_list(
        scopes.user_posts, std::move(previous.posts),
        [&] { return api::fetch_personal_posts(access_token, std::nullopt, http); },
        &merge_personal_posts);
    const auto photos_since = newest(previous.photos);
    profile.photos = refreshed_list(
        scopes.user_photos, std::move(previous.photos),
        [&] { return api::fetch_personal_photos(access_token, photos_since, http); },
        &merge_personal_photos);
    const auto videos_since = newest(previous.videos);
    profile.videos = refreshed_list(
        scopes.user_videos, std::move(previous.videos),
        [&] { return api::fetch_personal_videos(access_token, videos_since, http); },
        &merge_personal_videos);
    std::map<std::string, FacebookPersonalPostComments> conversations;
    if (scopes.user_posts)
        conversations = sync_comments_for_recent_posts(access_token, profile.posts, http, clock);
    profile.cached_at_unix = now_unix(clock);

    auto saved = write_in_generation(started, [&]() -> Result<void> {
        // Reloaded under the lock: conversations saved since the first load are kept (those of
        // another user are not), this sync's own replace theirs.
        auto reloaded = cache::load(data_dir);
        if (!reloaded)
            return std::unexpected(types::other(std::move(reloaded.error())));
        FacebookPersonalCache& latest = *reloaded;
        if (latest.profile && latest.profile->user_id != profile.user_id)
            latest.post_comments.clear();
        // The same person's conversations from before the sign-in, where none was saved since.
        if (signed_in_over != nullptr) {
            for (const auto& [post_id, conversation] : cached.post_comments)
                latest.post_comments.try_emplace(post_id, conversation);
        }
        latest.profile = profile;
        for (auto& [post_id, conversation] : conversations)
            latest.post_comments.insert_or_assign(post_id, conversation);
        if (auto written = cache::save(data_dir, latest); !written)
            return std::unexpected(types::other(std::move(written.error())));
        return {};
    });
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return profile;
}

// What the desktop keeps of the person the connector's state belongs to, beside the token set:
// the profile cache with its conversations. The disconnect removes it after the set, and a
// sign-in in the step that stores its set, whose person is not known until its first sync.
Result<void> forget_account(const std::filesystem::path& data_dir) {
    return connectors::framework::forget::forget_account(
        data_dir, connectors::framework::forget::Forget::Disconnect, {.derived = {&cache::clear}},
        &types::other);
}

}  // namespace

Result<FacebookPersonalProfile> full_refresh_and_cache_profile(
    const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    return refresh_in_generation(sign_in_generation().current(), access_token, data_dir, http,
                                 clock);
}

Result<FacebookPersonalProfile> login_with_browser(const std::filesystem::path& data_dir,
                                                   const support::http::ClientFactory& http,
                                                   const support::Clock& clock) {
    auto settings = config::load_config();
    if (!settings)
        return std::unexpected(std::move(settings.error()));
    // A keyring that could keep no sign-in (locked, even with nothing stored in it yet): the
    // provider's page is not opened, and no callback port listens, for one.
    if (auto writable = user_store::can_save_tokens(); !writable)
        return std::unexpected(std::move(writable.error()));
    std::uint64_t started = sign_in_generation().current();
    auto pkce = connectors::framework::pkce::make_pair();
    if (!pkce)
        return std::unexpected(types::other(std::move(pkce.error())));
    const std::string scope = requested_scope();
    auto code = oauth::authorize_in_browser(*settings, scope, pkce->challenge, clock);
    if (!code)
        return std::unexpected(std::move(code.error()));

    const oauth::Pair code_pairs[4] = {{"client_id", settings->app_id},
                                       {"redirect_uri", settings->redirect_uri},
                                       {"code", std::move(*code)},
                                       {"code_verifier", std::move(pkce->verifier)}};
    auto short_lived = oauth::request_token(code_pairs, scope, http, clock);
    if (!short_lived)
        return std::unexpected(std::move(short_lived.error()));
    // The short-lived token is dropped whatever the long-lived exchange answers.
    auto tokens = exchange_long_lived(*settings, short_lived->access_token, scope, http, clock);
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    // The stored scope is the one asked for, whatever the user granted; the sync reads the
    // granted permissions itself. Nothing of the person signed in before stays beside the new
    // set: the cache goes as it is stored, and only a first sync that reads the same person
    // takes it up again.
    FacebookPersonalCache before;
    Result<void> forgotten;
    if (auto saved = upkeep::save(token_writes(), started, *tokens,
                                  [&] {
                                      // A refused cache goes as well; none of it is
                                      // carried over.
                                      before =
                                          cache::load(data_dir).value_or(FacebookPersonalCache{});
                                      forgotten = forget_account(data_dir);
                                  });
        !saved)
        return std::unexpected(std::move(saved.error()));
    if (!forgotten)
        return std::unexpected(std::move(forgotten.error()));
    // A failing first sync keeps the new sign-in: the user has only just granted it. It writes in
    // the generation the sign-in began.
    return refresh_in_generation(started, tokens->access_token, data_dir, http, clock, &before);
}

Result<FacebookPersonalProfile> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto tokens = upkeep::valid_tokens(upkeep_steps(started, http, clock), renewal_horizon(clock));
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return upkeep::forget_if_refused(
        token_writes(), started, *tokens,
        refresh_in_generation(started, tokens->access_token, data_dir, http, clock));
}

Result<void> disconnect(const std::filesystem::path& data_dir) {
    return sign_in_generation().end_generation([&]() -> Result<void> {
        if (auto cleared = user_store::clear_tokens(); !cleared)
            return std::unexpected(std::move(cleared.error()));
        return forget_account(data_dir);
    });
}

Result<void> start_from_nothing(const std::filesystem::path& data_dir) {
    return forget_account(data_dir);
}

}  // namespace brindlecove::connectors::facebook_personal::flow

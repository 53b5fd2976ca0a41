/*
 * Runs sign-in, sync, token renewal and disconnect over the token store, the cache and the Graph
 * reads. A flow notes the sign-in generation before its slow work and hands it to the guarded
 * writes, so a result that arrives after a disconnect is not stored. A sync loads the stored set,
 * renews it when expiry is near, then reads the account and caches the details. Sign-in gets its
 * set from the broker, saves it, forgets the previous account and ends in the same read.
 */
#include "connectors/instagram/flow.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "cloud/identity_pairing.hpp"
#include "cloud/token_refresh.hpp"
#include "connectors/framework/broker/broker.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "connectors/instagram/api.hpp"
#include "connectors/instagram/cache.hpp"
#include "connectors/instagram/config.hpp"
#include "connectors/instagram/oauth.hpp"
#include "connectors/instagram/store.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::instagram::flow {

namespace broker = connectors::framework::broker;
namespace refresh = cloud::token_refresh;
namespace token_upkeep = connectors::framework::token_upkeep;
using types::InstagramAccountDetails;
using types::InstagramError;
using types::InstagramErrorKind;
using types::InstagramTokenSet;

namespace {

// A clock set before 1970 counts as 0, so cached times and expiry checks do not see a negative
// time.
std::int64_t now_unix(const support::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

// Tells token upkeep which failures mean that the token itself was refused. A network or settings
// failure has another kind and must not count, or a passing fault could cost the user the stored
// sign-in.
bool refused(const InstagramError& failure) {
    return failure.kind == InstagramErrorKind::AuthorizationRequired;
}

// Built on the first call, so it does not depend on the order in which files initialise their
// globals. It holds the address of the connector's one generation object, which the guarded writes
// compare against.
const token_upkeep::Upkeep<InstagramError>& upkeep() {
    static const token_upkeep::Upkeep<InstagramError> value{
        .provider = store::kProvider,
        .generation = &sign_in_generation(),
        .other = &types::other,
        .ended = &types::not_connected,
        .refused = &refused,
        .service = "Instagram",
    };
    return value;
}

// `started` is captured by value, but http and clock by reference, so the hooks must not outlive
// the renewal they are built for.
refresh::Connector<InstagramTokenSet, InstagramError> renewal_hooks(
    std::uint64_t started, const support::http::ClientFactory& http, const support::Clock& clock) {
    auto hooks =
        refresh::store_hooks(store::kProvider, &store::load_tokens, &store::save_tokens,
                             InstagramErrorKind::AuthorizationRequired, InstagramErrorKind::Other);
    // A renewal that outlives a disconnect stores and deletes nothing, and one that a sign-in
    // overtook stores nothing over the sign-in's set.
    hooks.in_generation = [started](const auto& write) {
        return token_upkeep::write_if_current(upkeep(), started, write);
    };
    hooks.gone = [started] { return token_upkeep::generation_gone(upkeep(), started); };
    hooks.service = "Instagram";
    // Meta renews with the access token itself: a refresh token from the cloud has no use here.
    hooks.from_cloud = [](const refresh::CloudRefreshedTokens& fresh,
                          const InstagramTokenSet& stored) {
        // The scope is carried over from the stored set, as it is on the local path below.
        return InstagramTokenSet{fresh.access_token, fresh.expires_at, stored.scope};
    };
    hooks.renew_locally = [&http,
                           &clock](const InstagramTokenSet& stored) -> Result<InstagramTokenSet> {
        // Loaded only when a local renewal runs; missing settings then come back as that renewal's
        // error.
        auto settings = config::load_config();
        if (!settings)
            return std::unexpected(std::move(settings.error()));
        return oauth::extend_token(*settings, stored.access_token, stored.scope, http, clock);
    };
    return hooks;
}

// The flag tells the shared renewal whether this device holds the app secret that the local path
// needs. It is worked out anew for each renewal.
Result<InstagramTokenSet> renew(std::uint64_t started, const InstagramTokenSet& stored,
                                const support::http::ClientFactory& http,
                                const support::Clock& clock) {
    return refresh::refresh_cloud_first(renewal_hooks(started, http, clock),
                                        config::local_secret_present(), stored, http);
}

// An empty store becomes the not_connected error, so callers handle a token set or a failure and
// no third case.
Result<InstagramTokenSet> stored_tokens() {
    return token_upkeep::stored_tokens(token_upkeep::Steps<InstagramTokenSet, InstagramError>{
        .load = [] { return store::load_tokens(); }, .not_connected = &types::not_connected});
}

// The linked account's profile and latest media with `access_token`; none when the primary Page
// is missing, unreadable, blank or links no account.
Result<std::optional<InstagramAccountDetails>> read_linked_account(
    const std::string& access_token, const support::http::ClientFactory& http) {
    auto page_id = store::primary_page_id();
    // Trimming serves only the blank test; the search gets the id as stored and compares it byte
    // for byte.
    if (!page_id || support::text::trim(*page_id).empty())
        return std::optional<InstagramAccountDetails>{};
    auto account = api::find_linked_instagram_account_id(access_token, *page_id, http);
    if (!account)
        return std::unexpected(std::move(account.error()));
    // Two layers: the outer result holds a failed request, the inner optional an account that was
    // not found. Only the first is an error.
    if (!*account)
        return std::optional<InstagramAccountDetails>{};
    auto profile = api::fetch_instagram_profile(access_token, **account, http);
    if (!profile)
        return std::unexpected(std::move(profile.error()));
    // A failed media read discards the profile already fetched, so half-filled details are not
    // cached.
    auto media = api::fetch_recent_media(access_token, **account, http);
    if (!media)
        return std::unexpected(std::move(media.error()));
    // The limit in the request is only asked for, so the size is enforced here as well; the first
    // entries in the answer's order are kept.
    if (media->size() > types::kMaxRecentMedia)
        media->resize(types::kMaxRecentMedia);
    InstagramAccountDetails details;
    details.profile = std::move(*profile);
    details.recent_media = std::move(*media);
    return std::optional<InstagramAccountDetails>(std::move(details));
}

// The sync proper, its cache (and with it the pairing) written while the generation `started` is
// current.
Result<InstagramAccountDetails> read_and_cache(std::uint64_t started,
                                               const std::string& access_token,
                                               const std::filesystem::path& data_dir,
                                               const support::http::ClientFactory& http,
                                               const support::Clock& clock) {
    auto linked = read_linked_account(access_token, http);
    if (!linked)
        return std::unexpected(std::move(linked.error()));
    // Either the account's data or the permission notice is filled in. A missing link thus counts
    // as a successful sync, and the notice is cached and returned like any other details.
    InstagramAccountDetails details;
    if (*linked)
        details = std::move(**linked);
    else
        details.permission_notice = std::string(types::messages::kPermissionNotice);
    // Stamped before the save, so the cached copy and the returned one carry the same time.
    details.cached_at_unix = now_unix(clock);
    auto written = token_upkeep::write_if_current(
        upkeep(), started, [&]() -> std::expected<void, InstagramError> {
            if (auto saved = cache::save(data_dir, types::InstagramCache{details}); !saved)
                return std::unexpected(types::other(std::move(saved.error())));
            return {};
        });
    // A failed write fails the sync although the account was read, so the caller is not shown
    // details that the cache lacks.
    if (!written)
        return std::unexpected(std::move(written.error()));
    return details;
}

// What the desktop keeps of the account the connector's state belongs to, beside its token set:
// the identity-map pairing and the account cache. The disconnect clears the pairing; a sign-in,
// storing a set whose account is not read yet, marks it so (its first read pairs the account).
using connectors::framework::forget::Forget;
// `derived` lists what clears data read from the account. Another file kept for each account needs
// its own entry here, or it would outlive that account.
Result<void> forget_account(const std::filesystem::path& data_dir, Forget what) {
    return connectors::framework::forget::forget_account(
        data_dir, what,
        {.pairing = cloud::identity_pairing(store::kProvider), .derived = {&cache::clear}},
        &types::other);
}

}  // namespace

// The function's own address is the template argument, which gives this connector a generation
// object of its own.
connectors::framework::SignInGeneration& sign_in_generation() {
    return connectors::framework::generation_of<&sign_in_generation>();
}

Result<InstagramAccountDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                   const support::http::ClientFactory& http,
                                                   const support::Clock& clock) {
    // Taken before the broker is asked, because that wait can be long: a disconnect in the
    // meantime must make the save below fail.
    std::uint64_t started = sign_in_generation().current();
    auto brokered = broker::acquire_tokens_brokered(data_dir, store::kProvider, http);
    if (!brokered) {
        // Only the kind is translated; the broker's message and its locked flag pass through
        // unchanged.
        return std::unexpected(types::InstagramError{broker::provider_kind(brokered.error().kind),
                                                     std::move(brokered.error().message),
                                                     brokered.error().locked});
    }
    InstagramTokenSet tokens{std::move(brokered->access_token), brokered->expires_at_unix,
                             std::move(brokered->scope)};
    // Nothing of the account signed in before stays beside the new set.
    Result<void> forgotten;
    // The clean-up's result cannot come back through save, so the lambda leaves it in `forgotten`,
    // which starts as success and is checked once the save has worked. If the clean-up fails,
    // sign-in reports an error although the new set is already stored.
    if (auto saved =
            token_upkeep::save(upkeep(), started, tokens,
                               [&] { forgotten = forget_account(data_dir, Forget::SignIn); });
        !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    if (!forgotten)
        return std::unexpected(std::move(forgotten.error()));
    // A failure from here on leaves the new set in the store, so a later sync can start from it.
    return read_and_cache(started, tokens.access_token, data_dir, http, clock);
}

// Uses the given token as it is, with no expiry check or renewal. The generation is read at the
// call, so a disconnect during the reads still holds back the cache write.
Result<InstagramAccountDetails> refresh_and_cache_details(const std::string& access_token,
                                                          const std::filesystem::path& data_dir,
                                                          const support::http::ClientFactory& http,
                                                          const support::Clock& clock) {
    return read_and_cache(sign_in_generation().current(), access_token, data_dir, http, clock);
}

// Renews whatever set is passed in, without looking at its expiry.
Result<InstagramTokenSet> refresh_stored_tokens(const InstagramTokenSet& stored,
                                                const support::http::ClientFactory& http,
                                                const support::Clock& clock) {
    return renew(sign_in_generation().current(), stored, http, clock);
}

Result<InstagramAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    // Must come before the tokens are loaded. Read afterwards, it could already be the generation
    // that follows a disconnect, and results of the old token would pass as current.
    const std::uint64_t started = sign_in_generation().current();
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // Saturating, so an extreme expiry cannot overflow. As an illustration, an expiry at 1000 with
    // a window of 100 gives 900: a sync at 900 renews, one at 899 does not.
    const std::int64_t renew_from =
        support::time::saturating_sub(stored->expires_at, kRenewalWindowSeconds);
    if (now_unix(clock) >= renew_from) {
        // Inside the window a failed renewal ends the sync; the old token is not tried.
        auto renewed = renew(started, *stored, http, clock);
        if (!renewed)
            return std::unexpected(std::move(renewed.error()));
        stored = std::move(renewed);
    }
    // The read is an argument and so runs first. Its result goes through the refusal check
    // together with the very set whose token it used, renewed or not.
    return token_upkeep::forget_if_refused(
        upkeep(), started, *stored,
        read_and_cache(started, stored->access_token, data_dir, http, clock));
}

// Renews without regard to expiry. The new set is not returned, as storing it is left to the
// renewal hooks.
Result<void> force_refresh(const support::http::ClientFactory& http, const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (auto renewed = renew(started, *stored, http, clock); !renewed)
        return std::unexpected(std::move(renewed.error()));
    return {};
}

Result<void> disconnect(const std::filesystem::path& data_dir) {
    // The deletions run inside end_generation, which ties them to the change of generation, so
    // work begun earlier cannot write the account back. Tokens go first: if that fails, the cache
    // and the pairing stay and the error is returned.
    return sign_in_generation().end_generation([&]() -> Result<void> {
        if (auto deleted = store::delete_tokens(); !deleted)
            return std::unexpected(std::move(deleted.error()));
        return forget_account(data_dir, Forget::Disconnect);
    });
}

// Clears the pairing and the cache as a disconnect does, but leaves the token store and the
// generation alone.
Result<void> start_from_nothing(const std::filesystem::path& data_dir) {
    return forget_account(data_dir, Forget::Disconnect);
}

}  // namespace brindlecove::connectors::instagram::flow

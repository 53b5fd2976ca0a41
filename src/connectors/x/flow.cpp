/*
 * Runs the X account's life on the desktop: sign-in, reading with a valid token, renewal and
 * disconnect. Each flow notes the sign-in generation before it touches the store or the network
 * and passes that number to every later write, so work overtaken by a newer sign-in or a
 * disconnect writes nothing. Network answers come from oauth and api, token sets go through
 * token_upkeep, and the assembled account goes to the cache. Failures return as XError values, and
 * only the kind AuthorizationRequired costs the user a stored set.
 */
#include "connectors/x/flow.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "connectors/framework/forget.hpp"
#include "connectors/framework/renewal_lane.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "connectors/x/api.hpp"
#include "connectors/x/cache.hpp"
#include "connectors/x/config.hpp"
#include "connectors/x/endpoints.hpp"
#include "connectors/x/oauth.hpp"
#include "connectors/x/store.hpp"

namespace brindlecove::connectors::x::flow {

namespace token_upkeep = connectors::framework::token_upkeep;
using types::XAccountDetails;
using types::XError;
using types::XErrorKind;
using types::XTokenSet;

namespace {

// Decides which failures delete a stored set. Network, ConfigMissing and the other kinds must stay
// out, or a dropped connection would sign the user out. The kind comes from X's invalid_grant and
// also from renew itself, for a set that has no refresh token.
bool refused(const XError& failure) {
    return failure.kind == XErrorKind::AuthorizationRequired;
}

// Built once, on the first call, and shared by every flow. It holds the address of the
// process-wide generation, so all token_upkeep calls here check and lock the same object.
const token_upkeep::Upkeep<XError>& upkeep() {
    static const token_upkeep::Upkeep<XError> value{
        .provider = store::kProvider,
        .generation = &sign_in_generation(),
        .other = &types::other,
        .ended = &types::not_connected,
        .refused = &refused,
        .service = "X",
    };
    return value;
}

Result<XTokenSet> stored_tokens() {
    return token_upkeep::stored_tokens(token_upkeep::Steps<XTokenSet, XError>{
        .load = [] { return store::load_tokens(); }, .not_connected = &types::not_connected});
}

// The stored set renewed at X and stored (while the generation is current and the set it renewed
// is still the stored one), in X's renewal lane.
// A set without refresh token is deleted with `no_refresh_message`; X's refusal deletes it too.
Result<XTokenSet> renew(std::uint64_t started, const XTokenSet& stored,
                        std::string_view no_refresh_message,
                        const support::http::ClientFactory& http, const support::Clock& clock) {
    // Nothing can be sent to X without a refresh token, so the refusal is made up here and handed
    // to forget_if_refused. The deletion thus takes the same generation-checked way as a refusal
    // by X.
    if (!stored.refresh_token) {
        return token_upkeep::forget_if_refused(
            upkeep(), started, stored,
            Result<XTokenSet>(std::unexpected(
                XError{XErrorKind::AuthorizationRequired, std::string(no_refresh_message)})));
    }
    // A failed load and an empty store both become nullopt, so the lane sees "no set" in either
    // case and the load's error message is dropped.
    const auto load = []() -> std::optional<XTokenSet> {
        auto loaded = store::load_tokens();
        return loaded ? std::move(*loaded) : std::nullopt;
    };
    const auto expires_at = [](const XTokenSet& set) { return set.expires_at; };
    return connectors::framework::renew_in_lane(
        connectors::framework::process_renewal_lanes(), store::kProvider, stored, now_unix(clock),
        load, expires_at, [&](const XTokenSet& in_store) -> Result<XTokenSet> {
            // The settings are loaded inside the lane's callback, so they are needed only when a
            // request is really about to be made. A ConfigMissing from here is no refusal and
            // leaves the stored set in place.
            auto settings = config::load_config();
            if (!settings)
                return std::unexpected(std::move(settings.error()));
            return token_upkeep::renew_and_save(
                upkeep(), started, in_store, now_unix(clock),
                [&](const XTokenSet& from) -> Result<XTokenSet> {
                    // The set handed in is the one in the store, which may not be the one checked
                    // at the top of renew. The optional is therefore tested again before it is
                    // dereferenced.
                    if (!from.refresh_token)
                        return std::unexpected(XError{XErrorKind::AuthorizationRequired,
                                                      std::string(no_refresh_message)});
                    return oauth::refresh_access_token(*settings, *from.refresh_token, from.scope,
                                                       http, clock);
                });
        });
}

// Reads first and writes last: the cache is touched only when both reads have succeeded. `started`
// must be the generation the access token belongs to, since it alone decides whether the snapshot
// may still be written.
Result<XAccountDetails> read_and_cache(std::uint64_t started, std::string_view access_token,
                                       const std::filesystem::path& data_dir,
                                       const support::http::ClientFactory& http,
                                       const support::Clock& clock) {
    auto profile = api::fetch_profile(access_token, http);
    if (!profile)
        return std::unexpected(std::move(profile.error()));
    auto posts = api::fetch_recent_posts(access_token, profile->id, http);
    if (!posts)
        return std::unexpected(std::move(posts.error()));
    // The profile can be moved only now, after its id has served the posts request. The time stamp
    // is taken after both reads.
    XAccountDetails details{.profile = std::move(*profile),
                            .recent_posts = std::move(*posts),
                            .cached_at_unix = now_unix(clock)};
    // The check of the generation and the save happen in one guarded step. A failed save comes
    // back as Other and fails the whole call, although the reads succeeded.
    auto written =
        token_upkeep::write_if_current(upkeep(), started, [&]() -> std::expected<void, XError> {
            if (auto saved = cache::save(data_dir, details); !saved)
                return std::unexpected(types::other(std::move(saved.error())));
            return {};
        });
    if (!written)
        return std::unexpected(std::move(written.error()));
    return details;
}

// What the desktop keeps of the account the connector's state belongs to, beside its token set:
// the account cache. The disconnect removes it after the set, and a sign-in as it stores a set
// whose account is not read yet.
Result<void> forget_account(const std::filesystem::path& data_dir) {
    // Only the cache is listed here; the token set is the caller's to remove or replace. The
    // sign-in passes through the same Disconnect mode.
    return connectors::framework::forget::forget_account(
        data_dir, connectors::framework::forget::Forget::Disconnect, {.derived = {&cache::clear}},
        &types::other);
}

}  // namespace

connectors::framework::SignInGeneration& sign_in_generation() {
    return connectors::framework::generation_of<&sign_in_generation>();
}

// The clamp keeps expiry sums free of negative times: a clock at -5 gives 0, and a set with
// expires_at 1000 then counts as still valid.
std::int64_t now_unix(const support::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

Result<XAccountDetails> login_with_browser(const std::filesystem::path& data_dir,
                                           const support::http::ClientFactory& http,
                                           const support::Clock& clock) {
    auto settings = config::load_config();
    if (!settings)
        return std::unexpected(std::move(settings.error()));
    // A keyring that could keep no sign-in (locked, even with nothing stored in it yet): the
    // provider's page is not opened, and no callback port listens, for one.
    if (auto writable = store::can_save_tokens(); !writable)
        return std::unexpected(std::move(writable.error()));
    auto pkce = oauth::generate_pkce();
    if (!pkce)
        return std::unexpected(std::move(pkce.error()));
    // Taken before the browser opens, because the user may spend minutes on X's page. A disconnect
    // in that time must make the save below fail instead of bringing the account back.
    std::uint64_t started = sign_in_generation().current();
    auto code = oauth::authorize_in_browser(*settings, pkce->challenge, endpoints::kScope);
    if (!code)
        return std::unexpected(std::move(code.error()));
    // Must follow authorize_in_browser, which has replaced settings->redirect_uri with the URI X
    // was really sent. OAuth requires the exchange to repeat that URI, and the verifier must be
    // the one behind the challenge sent there.
    auto tokens = oauth::exchange_code(*settings, *code, pkce->verifier, settings->redirect_uri,
                                       endpoints::kScope, http, clock);
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    // Nothing of the account signed in before stays beside the new set.
    Result<void> forgotten;
    // The callback cannot return its result through save, so it leaves it in `forgotten`, which
    // starts out as success. The two outcomes are checked one after the other: first whether the
    // set was stored, then whether the old cache is gone.
    if (auto saved = token_upkeep::save(upkeep(), started, *tokens,
                                        [&] { forgotten = forget_account(data_dir); });
        !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    if (!forgotten)
        return std::unexpected(std::move(forgotten.error()));
    // A failing first read keeps the new sign-in: the user has only just granted it.
    return read_and_cache(started, tokens->access_token, data_dir, http, clock);
}

Result<XAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    // Must come before the load. In the reverse order a sign-in between the two steps would pair
    // the old account's set with the new generation, and the old account's data would pass as
    // current.
    const std::uint64_t started = sign_in_generation().current();
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // Equality already renews: with expires_at 1000, a clock at 999 uses the stored token and one
    // at 1000 renews it. The stored value lies 60 seconds before X's own expiry.
    if (now_unix(clock) >= stored->expires_at) {
        auto renewed =
            renew(started, *stored, types::messages::kExpiredWithoutRefresh, http, clock);
        if (!renewed)
            return std::unexpected(std::move(renewed.error()));
        stored = std::move(renewed);
    }
    // The read runs first, as an argument, and its result is then examined. `stored` holds the
    // renewed set if there was a renewal, so a refusal is charged to the set whose token was used.
    return token_upkeep::forget_if_refused(
        upkeep(), started, *stored,
        read_and_cache(started, stored->access_token, data_dir, http, clock));
}

Result<XAccountDetails> refresh_and_cache_details(std::string_view access_token,
                                                  const std::filesystem::path& data_dir,
                                                  const support::http::ClientFactory& http,
                                                  const support::Clock& clock) {
    // The caller brings a token but no generation, so the current one at the start of the call
    // guards the write.
    return read_and_cache(sign_in_generation().current(), access_token, data_dir, http, clock);
}

Result<void> force_refresh(const support::http::ClientFactory& http, const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // The renewed set is dropped here because renew has already stored it; callers that need the
    // token load it again.
    if (auto renewed = renew(started, *stored, types::messages::kNoRefreshToken, http, clock);
        !renewed)
        return std::unexpected(std::move(renewed.error()));
    return {};
}

Result<void> disconnect(const std::filesystem::path& data_dir) {
    return sign_in_generation().end_generation([&]() -> Result<void> {
        // The token set goes first, so a failure at the cache cannot leave a usable sign-in
        // behind. If removing the set fails, the cache is left as it was.
        if (auto removed = store::clear_tokens(); !removed)
            return std::unexpected(std::move(removed.error()));
        return forget_account(data_dir);
    });
}

}  // namespace brindlecove::connectors::x::flow

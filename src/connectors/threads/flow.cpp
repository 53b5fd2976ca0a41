/*
 * Runs the connector's sign-in, sync, renewal and disconnect over the token store, the Threads
 * endpoints and the account cache. Each operation notes the sign-in generation before its slow
 * work and hands that number to the shared upkeep code, which decides whether a result may still
 * be written. Sign-in and sync both end in one account read that fetches, assembles and caches the
 * snapshot. The token set is what makes an account connected; the cache only follows it.
 */
#include "connectors/threads/flow.hpp"

#include <algorithm>
#include <utility>

#include "connectors/framework/forget.hpp"
#include "connectors/framework/token_store.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "connectors/threads/api.hpp"
#include "connectors/threads/cache.hpp"
#include "connectors/threads/config.hpp"
#include "connectors/threads/endpoints.hpp"
#include "connectors/threads/oauth.hpp"
#include "connectors/threads/store.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::threads::flow {

namespace token_upkeep = connectors::framework::token_upkeep;
using types::ThreadsAccountDetails;
using types::ThreadsError;
using types::ThreadsErrorKind;
using types::ThreadsTokenSet;

namespace {

// Only this kind costs the user the stored set, so network trouble and rate limits must never be
// mapped to it.
bool refused(const ThreadsError& failure) {
    return failure.kind == ThreadsErrorKind::AuthorizationRequired;
}

// Gives the shared upkeep code this connector's error makers, provider key and generation. A
// function-local static is built on first use, so it does not depend on the initialization order
// of other files' globals.
const token_upkeep::Upkeep<ThreadsError>& upkeep() {
    static const token_upkeep::Upkeep<ThreadsError> value{
        .provider = store::kProvider,
        .generation = &sign_in_generation(),
        .other = &types::other,
        .ended = &types::not_connected,
        .refused = &refused,
        .service = "Threads",
    };
    return value;
}

Result<ThreadsTokenSet> stored_tokens() {
    return token_upkeep::stored_tokens(token_upkeep::Steps<ThreadsTokenSet, ThreadsError>{
        .load = [] { return store::load_tokens(); }, .not_connected = &types::not_connected});
}

// The stored set renewed at Threads and stored (while the generation is current and `stored` is
// still the stored set); Threads' refusal deletes the stored set.
Result<ThreadsTokenSet> renew(std::uint64_t started, const ThreadsTokenSet& stored,
                              const support::http::ClientFactory& http,
                              const support::Clock& clock) {
    // `started` must be the generation read before `stored` was loaded. Taken later, it could
    // belong to a newer sign-in and let an old account's renewal through.
    return token_upkeep::renew_and_save(
        upkeep(), started, stored, now_unix(clock), [&](const ThreadsTokenSet& from) {
            // Uses the set the helper passes in, not the captured one, and carries its scope over
            // because a renewal answer brings none.
            return oauth::renew_long_lived(from.access_token, from.scope, http, clock);
        });
}

// Both reads must succeed before anything is written, so a failure in either leaves the previous
// snapshot in place rather than mixing a new profile with old threads.
Result<ThreadsAccountDetails> read_and_cache(std::uint64_t started, std::string_view access_token,
                                             const std::filesystem::path& data_dir,
                                             const support::http::ClientFactory& http,
                                             const support::Clock& clock) {
    auto profile = api::fetch_profile(access_token, http);
    if (!profile)
        return std::unexpected(std::move(profile.error()));
    auto threads = api::fetch_recent_threads(access_token, http);
    if (!threads)
        return std::unexpected(std::move(threads.error()));
    // The time is taken after both reads, so it marks when the snapshot was complete, not when the
    // sync began.
    ThreadsAccountDetails details{.profile = std::move(*profile),
                                  .recent_threads = std::move(*threads),
                                  .insights_notice = std::string(types::kInsightsNotice),
                                  .cached_at_unix = now_unix(clock)};
    // The generation check and the save go through one helper, under the write lock, so no
    // disconnect can slip in between and have its cleared cache written again. A failed save fails
    // the whole read, although the details are already in hand.
    auto written = token_upkeep::write_if_current(
        upkeep(), started, [&]() -> std::expected<void, ThreadsError> {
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
    return connectors::framework::forget::forget_account(
        data_dir, connectors::framework::forget::Forget::Disconnect, {.derived = {&cache::clear}},
        &types::other);
}

}  // namespace

connectors::framework::SignInGeneration& sign_in_generation() {
    // The function's own address is the template argument, which ties the generation to this
    // connector.
    return connectors::framework::generation_of<&sign_in_generation>();
}

std::int64_t now_unix(const support::Clock& clock) {
    // Clamped so that expiry arithmetic never starts from a negative time.
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

// With expires_at 1,000,000 the renewal is due from 740,800 on: 740,799 is too early, 740,800 is
// not. Saturation matters for an expiry near the lowest 64-bit value, where a plain subtraction
// would overflow.
bool renewal_due(std::int64_t expires_at, std::int64_t now) {
    return now >= support::time::saturating_sub(expires_at, kRenewalWindowSecs);
}

// The order is deliberate: checks that need no user come first, then the browser, then two
// exchanges, and only a long-lived token is ever stored. A failure before the save leaves the
// earlier sign-in and its cache untouched.
Result<ThreadsAccountDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                 const support::http::ClientFactory& http,
                                                 const support::Clock& clock) {
    auto settings = config::load_config();
    if (!settings)
        return std::unexpected(std::move(settings.error()));
    // A keyring that could keep no sign-in (locked, even with nothing stored in it yet): the
    // provider's page is not opened, and no callback port listens, for one.
    if (auto writable = store::can_save_tokens(); !writable)
        return std::unexpected(std::move(writable.error()));
    // Not const, unlike in the other flows: the save below begins a new generation, and the
    // account read after it writes under whatever number this then holds.
    std::uint64_t started = sign_in_generation().current();
    auto code = oauth::authorize_in_browser(*settings, endpoints::kScope);
    if (!code)
        return std::unexpected(std::move(code.error()));
    // Uses settings->redirect_uri only after authorize_in_browser, which may have replaced it with
    // the address actually sent.
    auto short_lived = oauth::exchange_code(*settings, *code, settings->redirect_uri, http);
    if (!short_lived)
        return std::unexpected(std::move(short_lived.error()));
    auto tokens = oauth::exchange_for_long_lived(*settings, short_lived->access_token,
                                                 endpoints::kScope, http, clock);
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    // Nothing of the account signed in before stays beside the new set.
    Result<void> forgotten;
    // The old account's cache is cleared from inside the save, so it goes together with the old
    // token set. The callback's outcome leaves through `forgotten`, which starts out as success.
    if (auto saved = token_upkeep::save(upkeep(), started, *tokens,
                                        [&] { forgotten = forget_account(data_dir); });
        !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    // By now the new set is stored; a cache that could not be cleared ends the login with an error
    // before the new account is read.
    if (!forgotten)
        return std::unexpected(std::move(forgotten.error()));
    // A failing first read keeps the new sign-in: the user has only just granted it.
    return read_and_cache(started, tokens->access_token, data_dir, http, clock);
}

Result<ThreadsAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    // Read before the stored set, so a sign-in or disconnect from here on makes this flow's writes
    // stale.
    const std::uint64_t started = sign_in_generation().current();
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // A failed renewal ends the sync; the old token is not tried, even if it has not expired yet.
    if (renewal_due(stored->expires_at, now_unix(clock))) {
        auto renewed = renew(started, *stored, http, clock);
        if (!renewed)
            return std::unexpected(std::move(renewed.error()));
        // From here on the renewed set counts as the stored one, both for the read and for
        // deciding which set a refusal applies to.
        stored = std::move(renewed);
    }
    // The read is an argument, so it has finished before the helper looks at its result. A refusal
    // then deletes this set, which login_with_browser deliberately does not do.
    return token_upkeep::forget_if_refused(
        upkeep(), started, *stored,
        read_and_cache(started, stored->access_token, data_dir, http, clock));
}

Result<ThreadsAccountDetails> refresh_and_cache_details(std::string_view access_token,
                                                        const std::filesystem::path& data_dir,
                                                        const support::http::ClientFactory& http,
                                                        const support::Clock& clock) {
    // Works with a token the caller supplies, so a refusal is only reported and the stored set
    // stays.
    return read_and_cache(sign_in_generation().current(), access_token, data_dir, http, clock);
}

Result<void> force_refresh(const support::http::ClientFactory& http, const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // The renewed set is dropped here because renew has already stored it.
    if (auto renewed = renew(started, *stored, http, clock); !renewed)
        return std::unexpected(std::move(renewed.error()));
    return {};
}

Result<void> disconnect(const std::filesystem::path& data_dir) {
    // Both removals run inside end_generation, so a sync still on the network cannot write the
    // token or the cache back afterwards.
    return sign_in_generation().end_generation([&]() -> Result<void> {
        // The token goes first: if its removal fails, the cache is left alone and the account
        // stays connected with its snapshot.
        if (auto removed =
                connectors::framework::token_store::remove(store::kProvider, &types::other);
            !removed)
            return std::unexpected(std::move(removed.error()));
        return forget_account(data_dir);
    });
}

}  // namespace brindlecove::connectors::threads::flow

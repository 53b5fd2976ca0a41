/*
 * Runs sign-in, renewal, sync and disconnect over the token store, the Web API reader and the
 * snapshot cache. A flow notes the sign-in generation before its slow work and passes that number
 * down to its token and snapshot writes, so a result that arrives after a disconnect is not
 * stored. Token upkeep and renewal are framework code, driven by the callbacks built here. Most
 * public functions therefore just take the generation, get a usable token set and pass both to the
 * snapshot helpers.
 */
#include "connectors/spotify/flow.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "cloud/identity_pairing.hpp"
#include "cloud/token_refresh.hpp"
#include "connectors/framework/broker/broker.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "connectors/spotify/api.hpp"
#include "connectors/spotify/cache.hpp"
#include "connectors/spotify/config.hpp"
#include "connectors/spotify/oauth.hpp"
#include "connectors/spotify/store.hpp"

namespace brindlecove::connectors::spotify::flow {

namespace broker = connectors::framework::broker;
namespace refresh = cloud::token_refresh;
using types::SpotifyError;
using types::SpotifyErrorKind;
using types::SpotifyTokenSet;
namespace token_upkeep = connectors::framework::token_upkeep;

namespace {

// Serialises the connector's local writes with a disconnect.
std::mutex& write_lock() {
    // Created on first use, which C++ makes thread-safe, so it does not depend on the
    // initialisation order of other files.
    static std::mutex lock;
    return lock;
}

// Network and rate limit failures say nothing about the authorization, so they must not count
// here; otherwise a short outage could cost the user the sign-in.
bool refused(const SpotifyError& failure) {
    return failure.kind == SpotifyErrorKind::AuthorizationRequired;
}

// Built once and shared by all flows. It stores the address of the generation object, so that
// object has to last as long as this one.
const token_upkeep::Upkeep<SpotifyError>& upkeep() {
    static const token_upkeep::Upkeep<SpotifyError> value{
        .provider = store::kProvider,
        .generation = &sign_in_generation(),
        .other = &types::other,
        .ended = &types::not_connected,
        .refused = &refused,
        .service = "Spotify",
    };
    return value;
}

// Every local write of a flow that started in generation `started`
// (token_upkeep::write_if_current).
Result<void> write_in_generation(std::uint64_t started,
                                 const std::function<Result<void>()>& write) {
    return token_upkeep::write_if_current(upkeep(), started, write);
}

// Keeps http by reference and the generation by value, so the hooks must not outlive the caller's
// factory.
refresh::Connector<SpotifyTokenSet, SpotifyError> renewal_hooks(
    std::uint64_t started, const support::http::ClientFactory& http) {
    refresh::Connector<SpotifyTokenSet, SpotifyError> hooks;
    hooks.provider = std::string(store::kProvider);
    hooks.from_cloud = [](const refresh::CloudRefreshedTokens& fresh,
                          const SpotifyTokenSet& stored) {
        // A cloud answer may come without a new refresh token. The stored one is then carried
        // over, because dropping it would leave a set that cannot be renewed again. The scope is
        // taken from the stored set in both cases.
        return SpotifyTokenSet{fresh.access_token,
                               fresh.refresh_token ? fresh.refresh_token : stored.refresh_token,
                               fresh.expires_at, stored.scope};
    };
    hooks.renew_locally = [&http](const SpotifyTokenSet& stored) -> Result<SpotifyTokenSet> {
        // Settings are read when a local renewal really runs, so a missing variable does not
        // disturb a renewal that the cloud completes.
        auto settings = config::load_config();
        if (!settings)
            return std::unexpected(std::move(settings.error()));
        return oauth::refresh_access_token(*settings, stored.refresh_token.value_or(""), http);
    };
    // Both the cloud's and the local renewal's set are saved, and a refused set is deleted, only
    // within the generation (and saved only over the set renewed).
    hooks.save = &store::save_tokens;
    hooks.in_generation = [started](const auto& write) {
        return write_in_generation(started, write);
    };
    hooks.gone = [started] { return token_upkeep::generation_gone(upkeep(), started); };
    hooks.service = "Spotify";
    hooks.load = &store::load_tokens;
    hooks.authorization_required = [](std::string message) {
        return SpotifyError{SpotifyErrorKind::AuthorizationRequired, std::move(message)};
    };
    hooks.is_authorization_required = [](const SpotifyError& error) {
        return error.kind == SpotifyErrorKind::AuthorizationRequired;
    };
    hooks.other = [](std::string message) { return types::other(std::move(message)); };
    hooks.expires_at = [](const SpotifyTokenSet& tokens) { return tokens.expires_at; };
    hooks.has_refresh_token = [](const SpotifyTokenSet& tokens) {
        return tokens.refresh_token.has_value();
    };
    hooks.no_refresh_token_message = std::string(types::messages::kNoRefreshToken);
    return hooks;
}

token_upkeep::Steps<SpotifyTokenSet, SpotifyError> steps(std::uint64_t started,
                                                         const support::http::ClientFactory& http) {
    // The callbacks do their work when called: the store is read and the local secret looked up at
    // that moment, not when the steps are built.
    return {.load = [] { return store::load_tokens(); },
            .not_connected = [] { return types::not_connected(); },
            .renew =
                [started, &http](const SpotifyTokenSet& stored) {
                    return refresh::refresh_cloud_first(
                        renewal_hooks(started, http), config::local_secret_present(), stored, http);
                }};
}

// The snapshot read with `access_token`, cached while the generation `started` is current. With
// `from_previous` the cached snapshot stands in for the sections that fail; a sign-in's first read
// has none to use, whatever the cache holds by then.
Result<types::SpotifyAccountDetails> refresh_in_generation(std::uint64_t started,
                                                           const std::string& access_token,
                                                           const std::filesystem::path& data_dir,
                                                           const support::http::ClientFactory& http,
                                                           bool from_previous = true) {
    std::optional<types::SpotifyAccountDetails> previous;
    if (from_previous) {
        // Loaded before the first request, so a cache file that is refused ends the call without
        // contacting Spotify.
        auto cached = cache::load(data_dir);
        if (!cached)
            return std::unexpected(types::other(std::move(cached.error())));
        previous = std::move(*cached);
    }
    auto details = api::fetch_account_details(access_token, previous, http);
    if (!details)
        return std::unexpected(std::move(details.error()));
    // Set after the last section was read and before the save, so the cached and the returned
    // snapshot carry the same time.
    details->cached_at_unix = now_unix();
    // Fails the whole call when the snapshot cannot be stored, even though it was read. The caller
    // then does not show data that a restart would not find.
    auto saved = write_in_generation(started, [&]() -> Result<void> {
        if (auto written = cache::save(data_dir, types::SpotifyCache{*details}); !written)
            return std::unexpected(types::other(std::move(written.error())));
        return {};
    });
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return details;
}

// The snapshot read with `tokens`; a refusal of the Web API deletes that set (within the
// generation, and only while it is still the stored one).
Result<types::SpotifyAccountDetails> refresh_or_forget(std::uint64_t started,
                                                       const SpotifyTokenSet& tokens,
                                                       const std::filesystem::path& data_dir,
                                                       const support::http::ClientFactory& http) {
    // The snapshot read is an argument, so it has finished before the framework looks at its
    // result. Passing the tokens lets a newer set, stored in the meantime, survive the refusal of
    // this one.
    return token_upkeep::forget_if_refused(
        upkeep(), started, tokens,
        refresh_in_generation(started, tokens.access_token, data_dir, http));
}

// What the desktop keeps of the account the connector's state belongs to, beside its token set:
// the identity-map pairing and the snapshot cache. The disconnect clears the pairing; a sign-in,
// storing a set whose account is not read yet, marks it so (its first read pairs the account),
// and its first read then starts from no snapshot: no section of the old account stands in for
// one the new set could not read.
using connectors::framework::forget::Forget;
// Anything else later stored per account belongs in `derived` too, or it would survive a change of
// account.
Result<void> forget_account(const std::filesystem::path& data_dir, Forget what) {
    return connectors::framework::forget::forget_account(
        data_dir, what,
        {.pairing = cloud::identity_pairing(store::kProvider), .derived = {&cache::clear}},
        &types::other);
}

}  // namespace

connectors::framework::SignInGeneration& sign_in_generation() {
    // The two functions are template arguments, so a connector that names its own functions gets
    // its own instantiation.
    return connectors::framework::generation_of<&sign_in_generation, &write_lock>();
}

std::int64_t now_unix(const support::Clock& clock) {
    // A clock set before 1970 gives 0 instead of a negative time: -5 becomes 0.
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

Result<types::SpotifyAccountDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                        const support::http::ClientFactory& http) {
    // Taken before the browser step, which can last minutes. A disconnect during that time makes
    // the number stale, so the late tokens are not stored.
    std::uint64_t started = sign_in_generation().current();
    auto brokered = broker::acquire_tokens_brokered(data_dir, store::kProvider, http);
    if (!brokered) {
        return std::unexpected(
            SpotifyError{broker::connector_kind<SpotifyErrorKind>(brokered.error().kind),
                         std::move(brokered.error().message), brokered.error().locked});
    }
    // Filled by position: access token, refresh token, expiry, scope. The cloud renewal above
    // relies on the same order.
    SpotifyTokenSet tokens{std::move(brokered->access_token), std::move(brokered->refresh_token),
                           brokered->expires_at_unix, std::move(brokered->scope)};
    // The callback passed to save returns nothing, so its outcome is carried out through this
    // variable. It starts as success and is looked at only after the save itself succeeded.
    Result<void> forgotten;
    if (auto saved =
            token_upkeep::save(upkeep(), started, tokens,
                               [&] { forgotten = forget_account(data_dir, Forget::SignIn); });
        !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    if (!forgotten)
        return std::unexpected(std::move(forgotten.error()));
    // Without a previous snapshot a failed profile read fails the sign-in, while a failed list is
    // left empty with a warning.
    return refresh_in_generation(started, tokens.access_token, data_dir, http, false);
}

Result<std::string> ensure_valid_access_token(const support::http::ClientFactory& http) {
    return token_upkeep::ensure_valid_access_token(steps(sign_in_generation().current(), http),
                                                   now_unix());
}

Result<void> force_refresh(const support::http::ClientFactory& http) {
    return token_upkeep::force_refresh(steps(sign_in_generation().current(), http));
}

Result<types::SpotifyAccountDetails> refresh_and_cache_details(
    const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http) {
    // The generation is the one at this call, not the one the caller's token came from. A refusal
    // is returned without deleting the stored set, unlike in sync_full_details.
    return refresh_in_generation(sign_in_generation().current(), access_token, data_dir, http);
}

Result<types::SpotifyAccountDetails> sync_full_details(const std::filesystem::path& data_dir,
                                                       const support::http::ClientFactory& http) {
    // One number covers both the renewal and the snapshot. Reading it again after the renewal
    // would hide a disconnect that happened in between.
    const std::uint64_t started = sign_in_generation().current();
    auto tokens = token_upkeep::valid_tokens(steps(started, http), now_unix());
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return refresh_or_forget(started, *tokens, data_dir, http);
}

Result<types::SpotifyAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http) {
    const std::uint64_t started = sign_in_generation().current();
    // Comes before the cache is read, so a cached snapshot is not returned when there is no usable
    // token set.
    auto tokens = token_upkeep::valid_tokens(steps(started, http), now_unix());
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    auto cached = cache::load(data_dir);
    if (!cached)
        return std::unexpected(types::other(std::move(cached.error())));
    // Returned whatever its age and without a Web API request; the sections are fetched just when
    // no snapshot is cached.
    if (*cached)
        return std::move(**cached);
    return refresh_or_forget(started, *tokens, data_dir, http);
}

Result<void> disconnect(const std::filesystem::path& data_dir) {
    return sign_in_generation().end_generation([&]() -> Result<void> {
        // The tokens go first: if deleting them fails, the pairing and the snapshot stay and still
        // match the stored set.
        if (auto deleted = store::delete_tokens(); !deleted)
            return std::unexpected(std::move(deleted.error()));
        return forget_account(data_dir, Forget::Disconnect);
    });
}

Result<void> start_from_nothing(const std::filesystem::path& data_dir) {
    // Clears the same account data as a disconnect, but neither deletes the token set nor ends the
    // generation.
    return forget_account(data_dir, Forget::Disconnect);
}

}  // namespace brindlecove::connectors::spotify::flow

#pragma once

// Renewing a provider's expired tokens through Brindlecove Cloud first.
//
// The cloud holds the same provider account as a platform identity and can refresh its tokens
// centrally. `refresh_via_cloud` finds that identity and asks for fresh tokens:
//
//   GET  {cloud}/api/v1/workspaces
//   GET  {cloud}/api/v1/workspaces/{workspace id}/platform-identities   (for each workspace)
//   POST {cloud}/api/v1/platform-identities/refresh-tokens   {"provider","providerAccountId"}
//
// Every request carries the cloud session as a bearer token and X-BCV-App-Version; neither is
// ever logged. `refresh_cloud_first` is the one renewal rule of every cloud-first connector:
// the cloud first; the provider's own token endpoint only when the build has the client secret
// and the cloud failed for a reason a local renewal can fix; after a local renewal the page is
// told (`connector-local-token-refresh`) so that it uploads the credential to the cloud again.
//
// Renewals of one provider run one at a time, and a renewal that was handed the same stored set
// as one that just finished takes that one's fresh set instead of renewing again, as long as the
// secret store still holds that fresh set: a refresh token that the provider rotates is good for
// one use only. For the same reason a fresh set that could not be stored (the secret store
// locked or unreachable by the time it came back) is not dropped: the renewal answers the
// store's error, and the next renewal of the same stored set stores that set (or, once it has
// expired, renews from it) instead of spending the old refresh token again.
//
// A secret store that cannot be read is an error, never "nothing stored": the renewal answers
// it and writes and deletes nothing.
//
// Start-up fills the two once-set slots (`init`); until then every cloud renewal answers
// `no_session` and no event is sent. Tests build their own `Services`, `Renewals` and so on and
// pass them in `Seams`.

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/identity_map.hpp"
#include "connectors/framework/renewal_lane.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "platform/app_context.hpp"
#include "runtime/local_store.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::cloud::token_refresh {

// ---- Outcomes of the cloud ----

// Why the cloud supplied no tokens.
enum class CloudRefreshReason : std::uint8_t {
    NoSession,     // no data directory, cloud address or cloud session on this desktop
    NotFound,      // the cloud holds no identity of the account whose set this desktop holds,
                   // or its answer held no access token
    NotReadYet,    // nothing on this desktop names the account of the stored set (a sign-in not
                   // read yet, an install from before pairings without a cache), and the set
                   // itself did not say: no identity of the cloud is asked for in its place
    Rejected,      // the cloud answered 409: the provider no longer accepts the sign-in
    Unauthorized,  // the cloud answered 401 or 403: it does not accept this device
    Unavailable,   // no answer, another status, or an answer of the wrong shape
    MapRefused,    // the identity map, or the cache that would name the account, is there but
                   // cannot be used: which account is this desktop's is not known, and no
                   // candidate may stand in for it
};

// The reason as written to the log field `cloud_outcome`: "no_session", "not_found", …
std::string_view code(CloudRefreshReason reason);
// The reason as the user reads it inside the reconnect message.
std::string_view text(CloudRefreshReason reason);

// Fresh tokens from the cloud.
struct CloudRefreshedTokens {
    std::string access_token;                  // never empty
    std::optional<std::string> refresh_token;  // never an empty text
    std::int64_t expires_at = 0;               // Unix seconds, 60 s before the cloud's expiry

    bool operator==(const CloudRefreshedTokens&) const = default;
};

// ---- Records read from the cloud ----

// One platform identity of a workspace, as the renewal reads it: only these three members;
// any other member of the row (its `id` among them) is ignored, whatever it holds.
// `identityType` may be missing or null.
struct IdentityRow {
    std::string provider;
    std::string provider_account_id;
    std::optional<std::string> identity_type;

    bool operator==(const IdentityRow&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<IdentityRow>(
            "IdentityRow", field("provider", &IdentityRow::provider),
            field("providerAccountId", &IdentityRow::provider_account_id),
            field("identityType", &IdentityRow::identity_type));
    }
};

// ---- Messages ----

namespace messages {
// {0}: the provider key, {1}: the reason's text.
inline constexpr std::string_view kReconnect =
    "Reconnect required: the Brindlecove cloud could not refresh your {0} session ({1}). "
    "Reconnect {0} to continue.";

// {0}: the provider key, {1}: the reason's text. The message of MapRefused: a reconnect would not
// mend the record, the command Diagnostics names does.
inline constexpr std::string_view kMapRefused =
    "The Brindlecove cloud did not refresh your {0} session: {1}. Once that is put right, sync "
    "{0} again; reconnecting would not mend it.";

// {0}: the service as the page names it. The message of NotReadYet while the stored set can
// still be used: a first good read names the account.
inline constexpr std::string_view kNotReadYet =
    "This computer has not read yet which {0} account it is signed in to, so the Brindlecove "
    "cloud cannot refresh that session. Sync {0} once to finish connecting.";

// {0}: the service. The message of NotReadYet once the stored set can no longer be used (it
// expired before a first good read): no sync can run, and nothing names the account, so only a
// new sign-in, or the account brought from the workspace, gets out.
inline constexpr std::string_view kNotReadYetExpired =
    "The {0} sign-in on this computer expired before it was read which account it belongs to, "
    "so the Brindlecove cloud cannot refresh it. Sign in to {0} again, or use \"Bring my "
    "accounts\" if your workspace holds this account.";

// {0}: the service. The answer of a renewal whose set was replaced or removed while it ran (a
// sign-in, a credential from the cloud, a disconnect): what it renewed was not stored.
inline constexpr std::string_view kOvertaken =
    connectors::framework::token_upkeep::kRenewalOvertaken;
}  // namespace messages

// The reconnect message for `provider` after the cloud failed for `reason`; `service` names the
// service in the NotReadYet messages (the provider key when empty), and `expired` says the
// stored set can no longer be used.
std::string reconnect_message(std::string_view provider, CloudRefreshReason reason,
                              std::string_view service = {}, bool expired = false);

// ---- Module state ----

// The renewal lanes (connectors/framework/renewal_lane.hpp); the process's by default.
using Renewals = connectors::framework::RenewalLanes;

// ---- Seams ----

// The limit of each request to the cloud.
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// What a test puts in place of the process's services; a null member means the process's own
// (runtime/services.hpp: APP_DATA_DIR, APP_HANDLE and the cache readers; the local store, the
// secret store, the system clock, the renewal lanes).
struct Seams {
    const runtime::Services* services = nullptr;
    runtime::local_store::LocalStore* store = nullptr;
    const runtime::secure_store::SecureStore* secrets = nullptr;
    const support::Clock* clock = nullptr;
    const cloud::identity_map::CacheReaders* cache_readers = nullptr;
    Renewals* renewals = nullptr;
    std::chrono::milliseconds request_timeout = kRequestTimeout;
};

// ---- Operations ----

using CloudResult = std::expected<CloudRefreshedTokens, CloudRefreshReason>;

// The account of the stored set as the provider names it (Connector::account_of, bound to the
// set); none when it did not say.
using AccountOfSet = std::function<std::optional<std::string>()>;

// Asks the cloud for fresh tokens of this desktop's `provider` account, through clients of
// `http`. Which account that is, this desktop says: the recorded pairing; without one, or while
// it is not read yet, the account the connector's cache names (not for a pairing not read yet)
// or else the one `account_of_set` learns from the stored set. The cloud is asked to renew that
// account only, and only when it holds it: no other identity of the workspace stands in for it
// (NotFound), and with no account known the cloud is asked nothing at all (NotReadYet).
// Blocking: up to two requests plus one per workspace, one after another, none retried.
// `wanted`, when given, is asked before each request to the cloud: once it answers false the
// cloud is asked nothing more and the answer is Unavailable (the renewal's generation ended).
CloudResult refresh_via_cloud(std::string_view provider, const support::http::ClientFactory& http,
                              const Seams& seams = {}, const AccountOfSet& account_of_set = {},
                              const std::function<bool()>& wanted = {});

// Emits `connector-local-token-refresh` with the provider key as payload; nothing while no
// handle is set. A failure to emit is logged, never answered.
void notify_local_refresh(std::string_view provider, const Seams& seams = {});

// What one connector supplies to the renewal rule.
template <class Tokens, class Error>
struct Connector {
    // The provider key: the cloud request, the messages, the secret-store item (namespace =
    // the key, account oauth_tokens) and the event.
    std::string provider;
    // The set made from the cloud's tokens and the stored set.
    std::function<Tokens(const CloudRefreshedTokens& fresh, const Tokens& stored)> from_cloud;
    // The renewal at the provider: loads the connector's settings and calls its token endpoint.
    std::function<std::expected<Tokens, Error>(const Tokens& stored)> renew_locally;
    // Writes a set to the secret store, as it is (without taking the connector's write lock):
    // the renewal saves through `in_generation`, and only over the set it renewed.
    std::function<std::expected<void, Error>(const Tokens& tokens)> save;
    // The set the secret store holds now; none when nothing is stored, the store's error when
    // it cannot be read (locked, unreachable). Without it a renewal never takes the last one's
    // set, and saves and deletes unseen.
    std::function<std::expected<std::optional<Tokens>, Error>()> load;
    // The account a set belongs to, asked of the provider with the set itself; none when the
    // provider did not say. Used only while nothing on this desktop names the account (no
    // pairing or one not read yet, no cached account). Empty for a connector whose cache always
    // names its account once it has been read.
    std::function<std::optional<std::string>(const Tokens& tokens)> account_of;
    // Whether the provider, asked by `account_of`, refused the set itself (expired, revoked): it
    // can no longer be used, so no sync can name its account. Empty: never.
    std::function<bool()> refused_when_asked;
    // The connector's AuthorizationRequired error with this message, and the test for it.
    std::function<Error(std::string message)> authorization_required;
    std::function<bool(const Error& error)> is_authorization_required;
    // The connector's Other error with this message.
    std::function<Error(std::string message)> other;
    // The expiry of a set in Unix seconds, as the connector stores it.
    std::function<std::int64_t(const Tokens& tokens)> expires_at;
    // For sets renewed with their refresh token: whether a set has one, and the message of the
    // AuthorizationRequired error when the stored set has none ("Your … session expired and
    // cannot be refreshed. Please reconnect."). Left empty for sets renewed with their access
    // token.
    std::function<bool(const Tokens& tokens)> has_refresh_token;
    std::string no_refresh_token_message;
    // The generation rule of the connector's flows (connectors/framework/sign_in_generation.hpp):
    // runs `write` under the connector's write lock while the generation the renewal's flow
    // started in is still current, and answers the connector's error for an ended generation
    // otherwise. The renewal's saves and the local fallback's deletions go through it. Empty for
    // a connector without sign-in generations: the write runs at once.
    using Write = std::function<std::expected<void, Error>()>;
    std::function<std::expected<void, Error>(const Write& write)> in_generation;
    // What the renewal answers once the generation its flow started in is no longer current
    // (token_upkeep::generation_gone); none while it is. Once it answers, nothing more is asked
    // of the cloud or the provider. Empty: never.
    std::function<std::optional<Error>()> gone;
    // The service as the page names it ("YouTube"), in the messages; empty: the provider key.
    std::string service;
};

// The members every connector fills the same way, from its token store and its error kinds:
// the provider key, `save` and `load` through the store,
// the AuthorizationRequired and Other errors as Error{kind, message}, and `expires_at` from the
// set's member of that name. The connector adds `from_cloud` and `renew_locally` (and, for sets
// renewed with their refresh token, `has_refresh_token`).
template <class Tokens, class Error, class Kind>
Connector<Tokens, Error> store_hooks(std::string_view provider,
                                     std::expected<std::optional<Tokens>, Error> (*load)(),
                                     std::expected<void, Error> (*save)(const Tokens& tokens),
                                     Kind authorization_required, Kind other) {
    Connector<Tokens, Error> hooks;
    hooks.provider = std::string(provider);
    hooks.save = save;
    hooks.load = load;
    hooks.authorization_required = [authorization_required](std::string message) {
        return Error{authorization_required, std::move(message)};
    };
    hooks.is_authorization_required = [authorization_required](const Error& error) {
        return error.kind == authorization_required;
    };
    hooks.other = [other](std::string message) { return Error{other, std::move(message)}; };
    hooks.expires_at = [](const Tokens& tokens) { return tokens.expires_at; };
    return hooks;
}

namespace detail {

// Whether the provider's own token endpoint may be tried after the cloud failed for `reason`.
bool local_fallback_allowed(CloudRefreshReason reason, bool local_secret_present);

void log_cloud_saved(std::string_view provider);
void log_cloud_save_failed(std::string_view provider);
// A renewed set dropped because the set it renews was replaced or removed meanwhile; `path` is
// where it was renewed ("cloud", "local").
void log_renewal_overtaken(std::string_view provider, std::string_view path);
void log_reconnect_required(std::string_view provider, CloudRefreshReason reason,
                            bool local_secret_present);
void log_local_fallback(std::string_view provider, CloudRefreshReason reason);
// messages::kOvertaken for `service`.
std::string overtaken_message(std::string_view service);

// Deletes the stored set (namespace `provider`, account oauth_tokens); a missing item counts
// as deleted. Answers the secret store's failure, its locked state kept.
std::expected<void, runtime::secure_store::SecureStoreError> delete_stored_tokens(
    std::string_view provider, const Seams& seams);

std::int64_t now_unix_seconds(const Seams& seams);
Renewals& renewals(const Seams& seams);

// Runs `write`, a write the renewal of `stored` caused, within the connector's generation and only
// while the secret store still holds `stored` (token_upkeep::unless_replaced): a different set
// stored by now (a new sign-in made while the renewal waited for the network) stays, and so
// does nothing stored; a store that cannot be read is answered as its error. Without `load` it
// runs unseen. `reached`, when given, tells whether the write got past the generation check: a
// failure then is the store's.
template <class Tokens, class Error, class Write>
std::expected<void, Error> unless_replaced(const Connector<Tokens, Error>& connector,
                                           const Tokens& stored, const Write& write,
                                           bool* reached = nullptr) {
    const typename Connector<Tokens, Error>::Write guarded = [&]() -> std::expected<void, Error> {
        if (reached != nullptr)
            *reached = true;
        if (!connector.load)
            return write();
        return connectors::framework::token_upkeep::unless_replaced(stored, connector.load, write);
    };
    return connector.in_generation ? connector.in_generation(guarded) : guarded();
}

// What became of a renewed set the renewal went to save.
enum class Saved : std::uint8_t {
    stored,     // it is the stored set now
    overtaken,  // not stored: a newer session began, or another set was stored, meanwhile
    kept,       // not stored: the secret store failed; kept in the lane for the next renewal
};

// Saves `renewed`, the renewal of `stored`, unless_replaced, and answers what became of it.
// When the store fails (it cannot be read or written), `renewed` is kept in `lane`
// (connectors/framework/renewal_lane.hpp) and the store's error answered.
template <class Tokens, class Error>
std::expected<Saved, Error> save_renewed(const Connector<Tokens, Error>& connector,
                                         Renewals::Lane& lane, const Tokens& stored,
                                         const Tokens& renewed, bool local) {
    bool reached = false;
    bool wrote = false;
    auto saved = unless_replaced(
        connector, stored,
        [&] {
            wrote = true;
            return connector.save(renewed);
        },
        &reached);
    if (saved)
        return wrote ? Saved::stored : Saved::overtaken;
    if (reached) {
        connectors::framework::keep_unsaved(
            lane, connectors::framework::Unsaved<Tokens>{stored, renewed, local});
    }
    return std::unexpected(std::move(saved.error()));
}

// Deletes the stored set the renewal could not renew, `stored` (unless_replaced), and answers
// `error`; a deletion that fails answers the connector's Other error of the store's message, the
// keyring's locked state kept in its `locked`.
template <class Tokens, class Error>
std::expected<Tokens, Error> forget_and_fail(const Connector<Tokens, Error>& connector,
                                             const Seams& seams, const Tokens& stored,
                                             Error error) {
    auto forgotten = unless_replaced(connector, stored, [&]() -> std::expected<void, Error> {
        if (auto deleted = delete_stored_tokens(connector.provider, seams); !deleted) {
            Error failed = connector.other(deleted.error().message());
            failed.locked = deleted.error().locked;
            return std::unexpected(std::move(failed));
        }
        return {};
    });
    if (!forgotten)
        return std::unexpected(std::move(forgotten.error()));
    return std::unexpected(std::move(error));
}

// The renewal of `stored` in its lane (whose mutex the caller holds).
template <class Tokens, class Error>
std::expected<Tokens, Error> renew(const Connector<Tokens, Error>& connector,
                                   bool local_secret_present, const Tokens& stored,
                                   const support::http::ClientFactory& http, const Seams& seams) {
    const std::string_view provider = connector.provider;
    const std::string_view service = connector.service.empty() ? provider : connector.service;
    Renewals::Lane& lane = renewals(seams).lane(provider);
    if (connector.gone) {
        if (std::optional<Error> gone = connector.gone())
            return std::unexpected(std::move(*gone));
    }

    // The set the last renewal of `stored` got and could not store: stored now while it lasts,
    // else renewed from, for it holds the refresh token the provider gave last.
    std::optional<connectors::framework::Unsaved<Tokens>> kept =
        connectors::framework::take_unsaved(lane, stored);
    if (kept && connector.expires_at(kept->renewed) > now_unix_seconds(seams)) {
        auto saved = save_renewed(connector, lane, stored, kept->renewed, kept->announce);
        if (!saved)
            return std::unexpected(std::move(saved.error()));
        if (*saved == Saved::overtaken) {
            log_renewal_overtaken(provider, kept->announce ? "local" : "cloud");
            return std::unexpected(connector.other(overtaken_message(service)));
        }
        if (kept->announce)
            notify_local_refresh(provider, seams);
        return std::move(kept->renewed);
    }
    const Tokens& from = kept ? kept->renewed : stored;

    AccountOfSet account_of_set;
    if (connector.account_of)
        account_of_set = [&connector, &from] { return connector.account_of(from); };
    std::function<bool()> wanted;
    if (connector.gone)
        wanted = [&connector] { return !connector.gone(); };
    CloudResult cloud = refresh_via_cloud(provider, http, seams, account_of_set, wanted);
    if (connector.gone) {
        if (std::optional<Error> gone = connector.gone())
            return std::unexpected(std::move(*gone));
    }
    if (cloud) {
        Tokens fresh = connector.from_cloud(*cloud, from);
        auto saved = save_renewed(connector, lane, stored, fresh, false);
        if (!saved) {
            log_cloud_save_failed(provider);
            return std::unexpected(std::move(saved.error()));
        }
        if (*saved == Saved::overtaken) {
            log_renewal_overtaken(provider, "cloud");
            return std::unexpected(connector.other(overtaken_message(service)));
        }
        log_cloud_saved(provider);
        return fresh;
    }

    const CloudRefreshReason reason = cloud.error();
    if (!local_fallback_allowed(reason, local_secret_present)) {
        log_reconnect_required(provider, reason, local_secret_present);
        const bool expired = connector.expires_at(from) <= now_unix_seconds(seams) ||
                             (connector.refused_when_asked && connector.refused_when_asked());
        return std::unexpected(connector.authorization_required(
            reconnect_message(provider, reason, connector.service, expired)));
    }

    log_local_fallback(provider, reason);
    if (connector.has_refresh_token && !connector.has_refresh_token(from)) {
        return forget_and_fail(
            connector, seams, stored,
            connector.authorization_required(connector.no_refresh_token_message));
    }
    // A disconnect during the cloud's answer removed `from`: its refresh token is not sent.
    if (connector.in_generation) {
        if (auto current =
                connector.in_generation([]() -> std::expected<void, Error> { return {}; });
            !current)
            return std::unexpected(std::move(current.error()));
    }
    std::expected<Tokens, Error> renewed = connector.renew_locally(from);
    if (!renewed) {
        if (connector.is_authorization_required(renewed.error()))
            return forget_and_fail(connector, seams, stored, std::move(renewed.error()));
        return renewed;
    }
    auto saved = save_renewed(connector, lane, stored, *renewed, true);
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    if (*saved == Saved::overtaken) {
        log_renewal_overtaken(provider, "local");
        return std::unexpected(connector.other(overtaken_message(service)));
    }
    notify_local_refresh(provider, seams);
    return renewed;
}

}  // namespace detail

// Renews `stored`, the connector's current token set, through the cloud first (see the top of
// this file). `local_secret_present` is true only when the connector's settings load and hold
// its client secret. Blocking. Answers the new set, already saved, or the connector's error:
//   - the cloud's tokens, saved; or the save's error;
//   - without the client secret, or when the cloud refused the sign-in (409) or this device
//     (401, 403): AuthorizationRequired with the reconnect message; nothing is deleted;
//   - otherwise the local renewal: a stored set without a refresh token, or an
//     AuthorizationRequired answer of the renewal, deletes the stored set (a failed deletion is
//     answered as Other with its message); any other failure keeps it; a renewed set is saved
//     and announced to the page.
// A save or a deletion runs only within the connector's generation (`in_generation`), and only
// while the secret store still holds `stored`: a set stored meanwhile (a new sign-in) stays in
// place, and the renewal answers Other with messages::kOvertaken (what it renewed is not kept). A
// store that cannot be read is answered as the store's error, before anything is asked or, once the
// renewal came back, instead of its save or deletion: nothing is written or deleted, and a renewed
// set is kept for the next renewal (see the top of this file).
template <class Tokens, class Error>
std::expected<Tokens, Error> refresh_cloud_first(const Connector<Tokens, Error>& connector,
                                                 bool local_secret_present, const Tokens& stored,
                                                 const support::http::ClientFactory& http,
                                                 const Seams& seams = {}) {
    std::function<std::optional<Tokens>()> held;
    if (connector.load) {
        if (auto readable = connector.load(); !readable)
            return std::unexpected(std::move(readable.error()));
        // An unreadable store here only means the last renewal's set is not taken.
        held = [&connector]() -> std::optional<Tokens> {
            auto loaded = connector.load();
            return loaded ? std::move(*loaded) : std::nullopt;
        };
    }
    return connectors::framework::renew_in_lane(
        detail::renewals(seams), connector.provider, stored, detail::now_unix_seconds(seams), held,
        connector.expires_at, [&](const Tokens& from) {
            return detail::renew(connector, local_secret_present, from, http, seams);
        });
}

}  // namespace brindlecove::cloud::token_refresh

#pragma once

// The token upkeep every refreshable connector shares: the stored set or "not connected", the
// access token to use (the stored one while now is before its expiry, else a renewed one) and
// the renewal on demand. The connector brings how its set is loaded and renewed; `Tokens` has
// the members `access_token` (text) and `expires_at` (Unix seconds).
//
// And the local writes of a connector's flows under its sign-in generation
// (sign_in_generation.hpp): every write a request causes (the token set, the cache, the
// identity-map pairing) runs under the connector's write lock and only while the generation the
// flow started in is current.
//   - A sign-in's save begins a new generation, in which that sign-in goes on (its first read
//     writes the cache). Every flow begun before it (a sync, a restore, a renewal) writes nothing
//     afterwards: a late read answers the account it read (the page reads the card's state again
//     instead of showing it), and a late renewal answers kRenewalOvertaken, so that its flow
//     reads nothing more with the old set; the next call starts from the sign-in's set and
//     account.
//   - A disconnect or the clearing ends the generation: a late flow writes nothing and answers the
//     connector's "not connected" error.
//   - A sign-in overtaken by a newer session (another sign-in, a credential from the cloud
//     stored while it waited) stores nothing and answers other(kSignInReplaced); one overtaken by
//     a disconnect stores nothing and answers "not connected".
// Within the generation, a write caused by a request also happens only while the stored set is
// still the one the request was made with: a refusal deletes only the refused set, and a renewal
// saves its new set only over the set it renewed. A renewed set that cannot be stored (the
// secret store locked) is kept in the provider's renewal lane (renewal_lane.hpp) and stored by
// the next renewal of the same set (`renew_and_save`), never renewed again with a spent refresh
// token. The log says when a renewed set was not stored, and why.
//
//   std::uint64_t started = upkeep.generation->current();
//   ... sign in over the network ...
//   if (auto saved = token_upkeep::save(upkeep, started, tokens); !saved)   // `started` moves on
//       …
//   ... read the account ...
//   token_upkeep::write_if_current(upkeep, started, [&] { return cache::save(…); });
//
//   const std::uint64_t started = upkeep.generation->current();
//   auto renewed = token_upkeep::renew_and_save(upkeep, started, stored, now,
//                                               [&](const Tokens& from) { … over the network … });
//   if (!renewed)
//       …
//   return token_upkeep::forget_if_refused(upkeep, started, *renewed,
//                                          read_account(renewed->access_token, …));
//
// The secret-store item is the connector's token item (namespace = provider key, account
// `oauth_tokens`); failures of the store come back as the connector's catch-all error.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connectors/framework/renewal_lane.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/framework/token_store.hpp"
#include "runtime/logging/log.hpp"

namespace brindlecove::connectors::framework::token_upkeep {

template <class Tokens, class Error>
struct Steps {
    // The stored set; none when nothing is stored.
    std::function<std::expected<std::optional<Tokens>, Error>()> load;
    // The connector's NotConnected error.
    std::function<Error()> not_connected;
    // Renews `stored`; the renewed set is already stored.
    std::function<std::expected<Tokens, Error>(const Tokens& stored)> renew;
};

// The stored set; NotConnected when nothing is stored, a load failure unchanged.
template <class Tokens, class Error>
std::expected<Tokens, Error> stored_tokens(const Steps<Tokens, Error>& steps) {
    auto loaded = steps.load();
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    if (!*loaded)
        return std::unexpected(steps.not_connected());
    return std::move(**loaded);
}

// The stored set while `now` is before its expiry (no earlier renewal), else the renewed set.
template <class Tokens, class Error>
std::expected<Tokens, Error> valid_tokens(const Steps<Tokens, Error>& steps, std::int64_t now) {
    auto stored = stored_tokens(steps);
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (now < stored->expires_at)
        return std::move(*stored);
    return steps.renew(*stored);
}

// The access token of that set.
template <class Tokens, class Error>
std::expected<std::string, Error> ensure_valid_access_token(const Steps<Tokens, Error>& steps,
                                                            std::int64_t now) {
    auto tokens = valid_tokens(steps, now);
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return std::move(tokens->access_token);
}

// Renews the stored set whatever its expiry.
template <class Tokens, class Error>
std::expected<void, Error> force_refresh(const Steps<Tokens, Error>& steps) {
    auto stored = stored_tokens(steps);
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (auto renewed = steps.renew(*stored); !renewed)
        return std::unexpected(std::move(renewed.error()));
    return {};
}

template <class E>
struct Upkeep {
    std::string_view provider;     // the token item's namespace
    SignInGeneration* generation;  // the connector's generation and write lock
    E (*other)(std::string message);
    E (*ended)();                       // the answer of a flow whose session ended meanwhile
    bool (*refused)(const E& failure);  // whether the provider refused the token set
    RenewalLanes* lanes = nullptr;      // where unsaved renewed sets wait; null: the process's
    // The service as the page names it ("X", "Facebook profile"); empty: the provider key.
    std::string_view service = {};
};

// The answer of a renewal whose set was replaced or removed while it ran (a sign-in, a credential
// from the cloud, another set stored): what it renewed was not kept, and the flow goes no further
// with the old set. {0}: the service.
inline constexpr std::string_view kRenewalOvertaken =
    "The {0} sign-in was replaced or removed while its session was being refreshed; the "
    "refreshed session was not kept. Try again.";

// kRenewalOvertaken for `service`.
inline std::string renewal_overtaken_message(std::string_view service) {
    const std::string_view text = kRenewalOvertaken;
    const std::size_t at = text.find("{0}");
    std::string message(text.substr(0, at));
    message.append(service);
    message.append(text.substr(at + 3));
    return message;
}

// The answers of a sign-in that a newer generation overtook (see the top of this file): another
// sign-in on this computer, or a credential the cloud pull stored.
inline constexpr std::string_view kSignInReplaced =
    "Another sign-in was saved while this one was under way, so this one was not kept. "
    "Sign in again to use this account.";
inline constexpr std::string_view kSignInReplacedFromCloud =
    "A sign-in brought from Brindlecove Cloud was saved while this one was under way, so this "
    "one was not kept. Sign in again to use this account.";

namespace detail {

inline constexpr std::string_view kLogTarget =
    "brindlecove_desktop_lib::connector_core::token_upkeep";

template <class E>
RenewalLanes::Lane& lane_of(const Upkeep<E>& upkeep) {
    return (upkeep.lanes != nullptr ? *upkeep.lanes : process_renewal_lanes())
        .lane(upkeep.provider);
}

}  // namespace detail

// Runs `write` (answering std::expected<void, E>) under the write lock while `started` is the
// current generation, and answers its result. When a newer generation replaced `started` nothing
// runs and the answer is success: the flow goes on with what it read, unsaved (a renewal answers
// kRenewalOvertaken instead: save_unless_replaced). When the generation ended nothing runs and the
// answer is ended().
template <class E, class Write>
std::expected<void, E> write_if_current(const Upkeep<E>& upkeep, std::uint64_t started,
                                        Write&& write) {
    std::expected<void, E> written;
    switch (upkeep.generation->write_in_generation(
        started, [&] { written = std::forward<Write>(write)(); })) {
        case SignInGeneration::Outcome::written:
            return written;
        case SignInGeneration::Outcome::replaced:
            return {};
        case SignInGeneration::Outcome::ended:
            break;
    }
    return std::unexpected(upkeep.ended());
}

// A sign-in's save: stores `tokens` as the connector's token set while `started` is current,
// and begins a new generation with it; `started` becomes the new generation, in which the sign-in
// makes its later writes. A failed save begins nothing and answers other() with the store's
// message. Replaced meanwhile: nothing stored, other(kSignInReplaced), or
// other(kSignInReplacedFromCloud) when only credentials from the cloud began sessions since;
// ended: nothing stored, ended(). `with_saved`, when given, runs right after a successful store,
// in the same step under the write lock: what goes with the new set (the connector's fresh start,
// the end of what the old account had running) is in place before any other flow can read that
// set, and a save that failed changes none of it.
template <class E, class Tokens>
std::expected<void, E> save(const Upkeep<E>& upkeep, std::uint64_t& started, const Tokens& tokens,
                            const std::function<void()>& with_saved = {}) {
    std::expected<void, E> saved;
    switch (upkeep.generation->begin_generation(started, [&] {
        saved = token_store::save(upkeep.provider, tokens, upkeep.other);
        if (saved && with_saved)
            with_saved();
        return saved.has_value();
    })) {
        case SignInGeneration::Outcome::written:
            return saved;
        case SignInGeneration::Outcome::replaced:
            return std::unexpected(upkeep.other(std::string(
                upkeep.generation->signed_in_since(started) ? kSignInReplaced
                                                            : kSignInReplacedFromCloud)));
        case SignInGeneration::Outcome::ended:
            break;
    }
    return std::unexpected(upkeep.ended());
}

// A write caused by a request made with the set `used`: `write` runs only while `load` still
// answers that set. Another set stored by now (a sign-in made while the request waited on the
// network) stays, and so does nothing stored; a failed load is answered as it failed. Call it
// under the connector's write lock, so that no sign-in stores its set between the comparison
// and the write.
template <class Tokens, class Load, class Write>
auto unless_replaced(const Tokens& used, Load&& load, Write&& write)
    -> decltype(std::forward<Write>(write)()) {
    auto stored = std::forward<Load>(load)();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (!*stored || !(**stored == used))
        return {};
    return std::forward<Write>(write)();
}

// The deletion of a set the provider refused, `used` (the set the refused request was made
// with): `remove` runs unless_replaced.
template <class Tokens, class Load, class Remove>
auto forget_unless_replaced(const Tokens& used, Load&& load, Remove&& remove)
    -> decltype(std::forward<Remove>(remove)()) {
    return unless_replaced(used, std::forward<Load>(load), std::forward<Remove>(remove));
}

// A renewal's save: `renewed` is stored while the generation is current and the token item still
// holds `renewed_from`, the set it was renewed from (unless_replaced). A newer generation begun
// meanwhile (a sign-in, a credential from the cloud), or another set or none in the item, leaves
// the item as it is and answers other(kRenewalOvertaken): `renewed` belongs to an account that
// is no longer this computer's, so nothing more is read with it.
// other() with the store's message when reading or writing the item failed: then `renewed` is
// kept in the provider's renewal lane for the next renewal of `renewed_from` (renew_and_save).
template <class E, class Tokens>
std::expected<void, E> save_unless_replaced(const Upkeep<E>& upkeep, std::uint64_t started,
                                            const Tokens& renewed_from, const Tokens& renewed) {
    bool reached = false;
    bool wrote = false;
    auto saved = write_if_current(upkeep, started, [&]() -> std::expected<void, E> {
        reached = true;
        return unless_replaced(
            renewed_from, [&] { return token_store::load<Tokens>(upkeep.provider, upkeep.other); },
            [&] {
                wrote = true;
                return token_store::save(upkeep.provider, renewed, upkeep.other);
            });
    });
    if (saved && !wrote) {
        runtime::logging::info(detail::kLogTarget,
                               "renewed tokens were not stored: the set they renew was replaced "
                               "or removed meanwhile (a sign-in, a credential from the cloud)",
                               {{"provider", upkeep.provider}});
        return std::unexpected(upkeep.other(
            renewal_overtaken_message(upkeep.service.empty() ? upkeep.provider : upkeep.service)));
    }
    if (!saved && reached) {
        keep_unsaved(detail::lane_of(upkeep), Unsaved<Tokens>{renewed_from, renewed});
        runtime::logging::warn(detail::kLogTarget,
                               "renewed tokens could not be stored: the secret store failed; they "
                               "are kept for the next renewal",
                               {{"provider", upkeep.provider}});
    } else if (!saved) {
        runtime::logging::info(detail::kLogTarget,
                               "renewed tokens were not stored: the session ended meanwhile (a "
                               "disconnect, the clearing)",
                               {{"provider", upkeep.provider}});
    }
    return saved;
}

// `result` unchanged, unless it failed with a refusal: then `used`, the set the refused request
// was made with, is deleted while the generation is current and the token item still holds it
// (forget_unless_replaced), and the refusal answered; other() with the store's message when
// reading or deleting the item failed.
template <class E, class Tokens, class T>
std::expected<T, E> forget_if_refused(const Upkeep<E>& upkeep, std::uint64_t started,
                                      const Tokens& used, std::expected<T, E> result) {
    if (result || !upkeep.refused(result.error()))
        return result;
    auto deleted = write_if_current(upkeep, started, [&]() -> std::expected<void, E> {
        return forget_unless_replaced(
            used, [&] { return token_store::load<Tokens>(upkeep.provider, upkeep.other); },
            [&]() -> std::expected<void, E> {
                if (auto removed = token_store::remove(upkeep.provider, upkeep.other); !removed)
                    return std::unexpected(std::move(removed.error()));
                return {};
            });
    });
    if (!deleted)
        return std::unexpected(std::move(deleted.error()));
    return result;
}

// What a renewal begun in `started` answers once that generation is no longer current: ended()
// after a disconnect or the clearing, other(kRenewalOvertaken) after a newer generation; none
// while it is current.
template <class E>
std::optional<E> generation_gone(const Upkeep<E>& upkeep, std::uint64_t started) {
    if (upkeep.generation->current() == started)
        return std::nullopt;
    if (upkeep.generation->ended_since(started))
        return upkeep.ended();
    return upkeep.other(
        renewal_overtaken_message(upkeep.service.empty() ? upkeep.provider : upkeep.service));
}

// A renewal of `stored`, the set a flow of generation `started` read, at `now` (Unix seconds);
// `renew(from)` asks the provider to renew `from`. A set that an earlier renewal of `stored`
// could not store is stored now while it lasts (`now` before its expiry), without asking the
// provider; once it has expired it is the one renewed, for it holds the refresh token the
// provider gave last. A refusal deletes `stored` (forget_if_refused); a renewed set is saved
// over `stored` (save_unless_replaced: kept again when the store fails). Answers the renewed
// set, or the refusal, the provider's failure or the store's. A generation that is no longer
// current (before the provider is asked, or by the time it answered) answers ended() or
// other(kRenewalOvertaken) whatever the provider said: the provider is not asked for it, and
// nothing it answered is handed on.
template <class E, class Tokens, class Renew>
std::expected<Tokens, E> renew_and_save(const Upkeep<E>& upkeep, std::uint64_t started,
                                        const Tokens& stored, std::int64_t now, Renew&& renew) {
    if (auto gone = generation_gone(upkeep, started))
        return std::unexpected(std::move(*gone));
    std::optional<Unsaved<Tokens>> kept = take_unsaved(detail::lane_of(upkeep), stored);
    if (kept && now < kept->renewed.expires_at) {
        if (auto saved = save_unless_replaced(upkeep, started, stored, kept->renewed); !saved)
            return std::unexpected(std::move(saved.error()));
        return std::move(kept->renewed);
    }
    const Tokens& from = kept ? kept->renewed : stored;
    std::expected<Tokens, E> renewed =
        forget_if_refused(upkeep, started, stored, std::forward<Renew>(renew)(from));
    if (auto gone = generation_gone(upkeep, started); gone && !renewed)
        return std::unexpected(std::move(*gone));
    if (!renewed)
        return renewed;
    if (auto saved = save_unless_replaced(upkeep, started, stored, *renewed); !saved)
        return std::unexpected(std::move(saved.error()));
    return renewed;
}

}  // namespace brindlecove::connectors::framework::token_upkeep

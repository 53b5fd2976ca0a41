#pragma once

// What a connector brings to Brindlecove Cloud, as part of its registration: the provider key the
// cloud names its identities by, whether the cloud identity pull brings its credentials and
// whether the cloud pairs its account with this desktop, its credentials per identity type (how
// a stored one is read into a provider-neutral record, and how a token pulled from the cloud is
// written back into the connector's own token store), and its sign-in generation. The cloud
// identity migration reaches the connectors' stored sign-ins only through the facets of the
// registrations it is given (the assembly gives those connectors/all lists).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "connectors/framework/sign_in_generation.hpp"
#include "runtime/keyring_failure.hpp"

namespace brindlecove::connectors::framework::cloud_facet {

// One stored credential.
struct LoadedCredential {
    // The stored `expires_at`, unchanged (0 and negative values included); none for a
    // credential whose store keeps no expiry (a Facebook Page token).
    std::optional<std::int64_t> expiry;
    std::string access_token;
    // Kept by the token sets that hold a refresh token (none when the set holds null).
    std::optional<std::string> refresh_token;

    bool operator==(const LoadedCredential&) const = default;
};

// A token to store, as one download from the cloud gave it.
struct PulledToken {
    std::string access_token;
    std::optional<std::int64_t> access_expiry;  // Unix seconds
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> refresh_expiry;  // never stored

    bool operator==(const PulledToken&) const = default;
};

// Why a stored credential could not be read: the store's text, and whether the keyring holding
// it is locked.
using LoadFailure = runtime::KeyringFailure;

// The stored credential, none when nothing is stored; or the store's failure.
using LoadResult = std::expected<std::optional<LoadedCredential>, LoadFailure>;
using SaveResult = std::expected<void, std::string>;

// One credential the connector keeps for the cloud.
struct Credential {
    // The identity type it keeps; none: every identity type of the facet's provider.
    std::optional<std::string_view> identity_type;
    // The scope text a save writes; none for a credential whose store keeps no scope.
    std::function<std::optional<std::string>()> scope;
    // Reads the stored credential.
    std::function<LoadResult()> load;
    // Reads the credential of the account `account_id` names; empty: `load`.
    std::function<LoadResult(std::string_view account_id)> load_for;
    // Replaces the stored credential with `token`, pulled for the account `account_id`.
    std::function<SaveResult(std::string_view account_id, const PulledToken& token)> save;
};

struct CloudFacet {
    // The provider key the cloud names the connector's identities by; empty for a connector
    // that keeps nothing for the cloud (every field below is then unused).
    std::string_view provider;
    // Whether the cloud identity pull stores the credentials of `credentials`. The pull stores a
    // set that may be another account's than the one the connector's state belongs to, so a
    // pulled connector has a fresh start (Registration::forget_account) and its sign-in
    // generation below; the upload and the account sync read every facet's credentials, pulled
    // or not.
    bool pulled = false;
    // Whether the cloud refreshes the connector's account for this desktop: the identity map
    // keeps its pairing (cloud/identity_map.hpp). Only a pulled connector is paired.
    bool paired = false;
    // The identity type whose account the pairing is of; none: every identity type of
    // `provider`. The cloud's other identity types of the provider are no pairing of this one.
    std::optional<std::string_view> paired_identity_type;
    // By identity type; the first that matches serves.
    std::vector<Credential> credentials;
    // The generation a credential stored from the cloud begins a session of, with the write lock
    // of the connector's own flows.
    std::function<SignInGeneration&()> sign_in_generation;
};

namespace detail {

template <class Set>
constexpr bool kKeepsRefreshToken = requires(Set set) {
    set.refresh_token;
};

// The text of a store's failure: the failure itself, or its `message`.
template <class E>
std::string message_of(E&& failure) {
    if constexpr (std::is_convertible_v<E, std::string>)
        return std::string(std::forward<E>(failure));
    else
        return std::move(failure.message);
}

// A read's failure: its text, and the locked state a connector's error keeps (`locked`).
template <class E>
LoadFailure load_failure(E&& failure) {
    const bool locked = failure.locked;
    return LoadFailure{std::move(failure.message), locked};
}

}  // namespace detail

// The credential of a connector whose store keeps one token set `Set` (access token,
// `expires_at`, scope, and a refresh token when `Set` has one): `Load` reads it
// (std::expected<std::optional<Set>, E>), `Save` writes it (std::expected<void, E>), an E
// being the failure's text or carrying it as its `message`. A save writes `scope()`, `expires_at` 0
// for a token without an access expiry, and the refresh token only into a set that keeps one.
template <class Set, auto Load, auto Save>
Credential token_set(std::optional<std::string_view> identity_type,
                     std::function<std::string()> scope) {
    Credential credential;
    credential.identity_type = identity_type;
    credential.scope = [scope]() -> std::optional<std::string> { return scope(); };
    credential.load = []() -> LoadResult {
        auto stored = Load();
        if (!stored)
            return std::unexpected(detail::load_failure(std::move(stored.error())));
        if (!*stored)
            return std::optional<LoadedCredential>{};
        Set& set = **stored;
        LoadedCredential loaded;
        loaded.expiry = set.expires_at;
        loaded.access_token = std::move(set.access_token);
        if constexpr (detail::kKeepsRefreshToken<Set>)
            loaded.refresh_token = std::move(set.refresh_token);
        return loaded;
    };
    credential.save = [scope](std::string_view, const PulledToken& token) -> SaveResult {
        Set set;
        set.access_token = token.access_token;
        set.expires_at = token.access_expiry.value_or(0);
        set.scope = scope();
        if constexpr (detail::kKeepsRefreshToken<Set>)
            set.refresh_token = token.refresh_token;
        if (auto saved = Save(set); !saved)
            return std::unexpected(detail::message_of(std::move(saved.error())));
        return {};
    };
    return credential;
}

// The credential of `identity_type` in `facet`, or none.
inline const Credential* credential_for(const CloudFacet& facet, std::string_view identity_type) {
    for (const Credential& credential : facet.credentials) {
        if (!credential.identity_type || *credential.identity_type == identity_type)
            return &credential;
    }
    return nullptr;
}

}  // namespace brindlecove::connectors::framework::cloud_facet

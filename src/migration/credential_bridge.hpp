#pragma once

// The one place where the cloud identity migration touches the connectors' stored sign-ins. It
// reads the stored credential of one provider and identity type into a provider-neutral record,
// and writes a token pulled from the cloud back into that provider's own token store, adding
// what the cloud does not carry (the provider's scope text, a Page's id). Each call goes to the
// credential of the cloud facets (connectors/framework/cloud_facet.hpp) of the registrations it
// is given (the assembly gives those connectors/all lists) that serves the pair.
//
// Provider keys and identity types are compared byte for byte. Only `facebook` looks at the
// identity type: `account` is the Facebook Pages user token, `personal_profile` the Facebook
// profile, `page` a Page token. Every call is a blocking secret-store access made on the
// caller's worker thread; nothing is retried and a save is never undone.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "connectors/facebook/registration.hpp"
#include "connectors/framework/cloud_facet.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/framework/sign_in_generation.hpp"

namespace brindlecove::migration {

// The connectors' registrations the migration reaches their stored sign-ins through.
using Registrations = std::span<const connectors::framework::registration::Registration>;

// One stored credential, and a token to store as one download from the cloud gave it (the
// connectors' cloud facets read and write them).
using connectors::framework::cloud_facet::LoadedCredential;
using connectors::framework::cloud_facet::PulledToken;

// In this order.
enum class MigrationClientErrorKind : std::uint8_t {
    UnknownCredentialSource,
    Network,
    Rejected,
    Other
};

std::string_view kind_name(MigrationClientErrorKind kind);

struct MigrationClientError {
    MigrationClientErrorKind kind = MigrationClientErrorKind::Other;
    std::string message;
    // A read of a stored credential failed because the keyring holding it is locked (the pull
    // reports it as its reason).
    bool locked = false;

    bool operator==(const MigrationClientError&) const = default;
};

// {"kind":…,"message":…}, and "locked":true after them when the keyring is locked.
void to_json(nlohmann::ordered_json& out, const MigrationClientError& error);

// Other "internal task error: {}", the answer of a worker that ended without a result.
MigrationClientError internal_task_error(std::string_view failure);

namespace messages {
// {0}: the provider, {1}: the identity type, both as the caller passed them.
inline constexpr std::string_view kNoSource =
    "No local credential source for provider={} identityType={}";
inline constexpr std::string_view kNoSink =
    "No local credential sink for provider={} identityType={}";
inline constexpr std::string_view kBadPageId = connectors::facebook::kBadCloudPageId;
}  // namespace messages

// The scope text a save writes for the provider and identity type; none for a Facebook Page
// and for a pair the bridge does not serve.
std::optional<std::string> scope_for(Registrations registrations, std::string_view provider,
                                     std::string_view identity_type);

using LoadResult = std::expected<std::optional<LoadedCredential>, MigrationClientError>;

// The stored credential; none when nothing is stored. `facebook` / `page` reads the primary
// Page token. Failures: UnknownCredentialSource (nothing read) or Other with the store's text.
LoadResult load_credential(Registrations registrations, std::string_view provider,
                           std::string_view identity_type);

// As `load_credential`, except that `facebook` / `page` reads the token of the Page
// `account_id` names (its own entry, or the primary one when that is this Page's).
LoadResult load_credential_for(Registrations registrations, std::string_view provider,
                               std::string_view identity_type, std::string_view account_id);

// Replaces the provider's stored set with `token` (`expires_at` 0 without an access expiry,
// the matrix's scope, the refresh token only in sets that keep one). `facebook` / `page` writes
// the Page's own entry under `account_id` and, when no primary Page token is stored yet, the
// primary entry too; a Page id that is empty or holds control characters is refused (Other).
// Failures: UnknownCredentialSource (nothing written) or Other with the store's text.
std::expected<void, MigrationClientError> save_credential(Registrations registrations,
                                                          std::string_view provider,
                                                          std::string_view identity_type,
                                                          std::string_view account_id,
                                                          const PulledToken& token);

// The sign-in generation of the connector that keeps the credential of `provider` and
// `identity_type` (connectors/framework/sign_in_generation.hpp), with that connector's write
// lock; none for a pair the bridge does not serve. A credential or a pairing the migration
// stores after waiting on the cloud goes through it, noted before the wait: a sign-in or a
// disconnect made meanwhile wins, and the migration stores nothing.
connectors::framework::SignInGeneration* connector_generation(Registrations registrations,
                                                              std::string_view provider,
                                                              std::string_view identity_type);

namespace cloud_identity_pull {
using migration::PulledToken;
}  // namespace cloud_identity_pull

}  // namespace brindlecove::migration

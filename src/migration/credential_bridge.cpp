/*
 * Routes each credential request to the connector facet that serves the provider and identity
 * type, and turns the facet's answer into the migration's own error type. Loads, saves, scope
 * lookups and generation lookups all start with the same search, so a pair no facet serves is
 * settled before any store is touched. Nothing is cached or kept between calls.
 */
#include "migration/credential_bridge.hpp"

#include <utility>

#include <fmt/format.h>

namespace brindlecove::migration {

namespace {

namespace registration = connectors::framework::registration;

// The facet's credential that serves the pair; none when no facet serves it.
std::optional<registration::CloudCredential> served(Registrations registrations,
                                                    std::string_view provider,
                                                    std::string_view identity_type) {
    return registration::cloud_credential(registrations, provider, identity_type);
}

MigrationClientError other(std::string message) {
    return {MigrationClientErrorKind::Other, std::move(message)};
}

// Changes only the error type of a facet's load. A success that holds an empty optional passes
// through unchanged, because nothing stored is an answer and not a failure.
LoadResult loaded(connectors::framework::cloud_facet::LoadResult stored) {
    if (!stored) {
        MigrationClientError error = other(std::move(stored.error().message));
        // `other` leaves `locked` false, so the flag has to be copied separately; without this a
        // locked keyring would look like any other failed read.
        error.locked = stored.error().locked;
        return std::unexpected(std::move(error));
    }
    return std::move(*stored);
}

MigrationClientError unknown(std::string_view message, std::string_view provider,
                             std::string_view identity_type) {
    // The template arrives as a parameter, so fmt can check it only at run time; it may use no
    // more than the two arguments given here, provider first.
    return {MigrationClientErrorKind::UnknownCredentialSource,
            fmt::format(fmt::runtime(message), provider, identity_type)};
}

}  // namespace

std::string_view kind_name(MigrationClientErrorKind kind) {
    switch (kind) {
        case MigrationClientErrorKind::UnknownCredentialSource:
            return "UnknownCredentialSource";
        case MigrationClientErrorKind::Network:
            return "Network";
        case MigrationClientErrorKind::Rejected:
            return "Rejected";
        case MigrationClientErrorKind::Other:
            return "Other";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const MigrationClientError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
    // The key is written only when true, so a reader must take its absence as not locked.
    if (error.locked)
        out["locked"] = true;
}

MigrationClientError internal_task_error(std::string_view failure) {
    return other(fmt::format("internal task error: {}", failure));
}

std::optional<std::string> scope_for(Registrations registrations, std::string_view provider,
                                     std::string_view identity_type) {
    const auto found = served(registrations, provider, identity_type);
    if (!found)
        return std::nullopt;
    return found->credential->scope();
}

LoadResult load_credential(Registrations registrations, std::string_view provider,
                           std::string_view identity_type) {
    const auto found = served(registrations, provider, identity_type);
    if (!found)
        return std::unexpected(unknown(messages::kNoSource, provider, identity_type));
    return loaded(found->credential->load());
}

LoadResult load_credential_for(Registrations registrations, std::string_view provider,
                               std::string_view identity_type, std::string_view account_id) {
    const auto found = served(registrations, provider, identity_type);
    if (!found)
        return std::unexpected(unknown(messages::kNoSource, provider, identity_type));
    // `load_for` is optional in a facet. Without it the pair's single `load` answers and
    // `account_id` plays no part, so the result is not proof that the credential belongs to that
    // account.
    if (!found->credential->load_for)
        return loaded(found->credential->load());
    return loaded(found->credential->load_for(account_id));
}

std::expected<void, MigrationClientError> save_credential(Registrations registrations,
                                                          std::string_view provider,
                                                          std::string_view identity_type,
                                                          std::string_view account_id,
                                                          const PulledToken& token) {
    const auto found = served(registrations, provider, identity_type);
    if (!found)
        return std::unexpected(unknown(messages::kNoSink, provider, identity_type));
    // A save failure carries text only, so `locked` stays false even when a locked keyring was the
    // cause.
    if (auto saved = found->credential->save(account_id, token); !saved)
        return std::unexpected(other(std::move(saved.error())));
    return {};
}

connectors::framework::SignInGeneration* connector_generation(Registrations registrations,
                                                              std::string_view provider,
                                                              std::string_view identity_type) {
    const auto found = served(registrations, provider, identity_type);
    // Null has two causes, a pair without a facet and a connector without a generation, so callers
    // must test the pointer before use.
    if (!found || !found->registration->cloud.sign_in_generation)
        return nullptr;
    // Points at the object the connector's function refers to; nothing is created here, and the
    // caller must not delete it.
    return &found->registration->cloud.sign_in_generation();
}

}  // namespace brindlecove::migration

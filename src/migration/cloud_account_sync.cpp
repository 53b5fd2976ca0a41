/*
 * Uploads one locally stored credential to a cloud workspace. cloud_upsert_account checks the
 * address and hands over to cloud_upsert_account_blocking, which notes two generation numbers,
 * loads the credential, creates the identity, puts the access token, then the refresh token if
 * there is one, and last records the pairing. The first failure ends the run and comes back as a
 * CloudAccountSyncError, whose kind tells a missing credential, a failed exchange, a conflict and
 * a refusal apart.
 */
#include "migration/cloud_account_sync.hpp"

#include <utility>

#include <fmt/format.h>

#include "cloud/identity_map.hpp"
#include "migration/cloud_answers.hpp"
#include "migration/credential_bridge.hpp"
#include "runtime/input_guard.hpp"
#include "runtime/services.hpp"

namespace brindlecove::migration::cloud_account_sync {

namespace {

namespace http = support::http;
namespace json = support::json;
using connectors::framework::cloud_client::CloudClient;
using connectors::framework::cloud_client::Failure;
using connectors::framework::cloud_client::TokenKind;

// Leaves locked at its default of false; the one caller that knows better sets it afterwards.
CloudAccountSyncError error(CloudAccountSyncErrorKind kind, std::string message) {
    return {kind, std::move(message)};
}

// An unknown credential source counts as NoLocalCredential, the same kind as a known source with
// nothing stored. The switch has no default, so compilers can warn when a new enumerator is not
// handled; the return after it covers values outside the enumeration.
CloudAccountSyncErrorKind kind_of(MigrationClientErrorKind kind) {
    switch (kind) {
        case MigrationClientErrorKind::UnknownCredentialSource:
            return CloudAccountSyncErrorKind::NoLocalCredential;
        case MigrationClientErrorKind::Network:
            return CloudAccountSyncErrorKind::Network;
        case MigrationClientErrorKind::Rejected:
            return CloudAccountSyncErrorKind::Rejected;
        case MigrationClientErrorKind::Other:
            return CloudAccountSyncErrorKind::Other;
    }
    return CloudAccountSyncErrorKind::Other;
}

// {"displayName","identityType","provider","providerAccountId"}, keys in ascending order.
std::string identity_body(std::string_view provider, std::string_view provider_account_id,
                          std::string_view identity_type, std::string_view display_name) {
    // ordered_json writes keys in the order they were first assigned, so moving these lines
    // changes the text that is sent.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["displayName"] = std::string(display_name);
    body["identityType"] = std::string(identity_type);
    body["provider"] = std::string(provider);
    body["providerAccountId"] = std::string(provider_account_id);
    return json::dump(body);
}

std::expected<std::string, CloudAccountSyncError> create_identity(const CloudClient& cloud,
                                                                  std::string_view workspace_id,
                                                                  std::string body) {
    auto answer =
        cloud.call(http::Method::Post,
                   connectors::framework::cloud_client::identities_url(cloud.base(), workspace_id),
                   http::JsonBody{std::move(body)});
    if (!answer) {
        Failure& failure = answer.error();
        // Any failure other than a refusal is reported as Network with the client's own text. For
        // a refusal the status decides: 409 becomes Conflict, while 403, for example, becomes
        // Rejected.
        if (failure.kind != Failure::Kind::Refused)
            return std::unexpected(error(CloudAccountSyncErrorKind::Network, failure.message));
        return std::unexpected(error(failure.status == 409 ? CloudAccountSyncErrorKind::Conflict
                                                           : CloudAccountSyncErrorKind::Rejected,
                                     std::move(failure.message)));
    }
    auto created = cloud_answers::created_identity_id(answer->body);
    // The request itself succeeded here, so a body without a readable id is an error even though
    // the identity may already exist in the cloud. It is reported as Network, not Rejected,
    // because the cloud refused nothing.
    if (!created)
        return std::unexpected(
            error(CloudAccountSyncErrorKind::Network, created.error().to_string()));
    return std::move(*created);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const CloudUpsertAccountOutcome& outcome) {
    out = json::to_json(outcome);
}

std::string_view kind_name(CloudAccountSyncErrorKind kind) {
    // These texts become the "kind" value in the JSON form of an error, so changing one changes
    // what its readers receive.
    switch (kind) {
        case CloudAccountSyncErrorKind::NoLocalCredential:
            return "NoLocalCredential";
        case CloudAccountSyncErrorKind::Network:
            return "Network";
        case CloudAccountSyncErrorKind::Conflict:
            return "Conflict";
        case CloudAccountSyncErrorKind::Rejected:
            return "Rejected";
        case CloudAccountSyncErrorKind::Other:
            return "Other";
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const CloudAccountSyncError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
    if (error.locked)
        out["locked"] = true;
}

CloudAccountSyncError internal_task_error(std::string_view failure) {
    return error(CloudAccountSyncErrorKind::Other, fmt::format("internal task error: {}", failure));
}

std::string parse_error_message(const http::Response& response) {
    return connectors::framework::cloud_client::refused_message(response);
}

std::expected<void, CloudAccountSyncError> put_one_token(const CloudClient& cloud,
                                                         std::string_view identity_id,
                                                         TokenKind kind, std::string_view token,
                                                         std::optional<std::int64_t> expires_at) {
    auto put = cloud.put_token(identity_id, kind, token, expires_at);
    if (!put) {
        // Only the kind of failure counts here, not the status, so Conflict can come from
        // create_identity alone.
        return std::unexpected(error(put.error().kind == Failure::Kind::Refused
                                         ? CloudAccountSyncErrorKind::Rejected
                                         : CloudAccountSyncErrorKind::Network,
                                     std::move(put.error().message)));
    }
    return {};
}

std::expected<CloudUpsertAccountOutcome, CloudAccountSyncError> cloud_upsert_account_blocking(
    Registrations registrations, std::string_view base, std::string_view session_token,
    std::string_view workspace_id, std::string_view provider, std::string_view provider_account_id,
    std::string_view identity_type, std::string_view display_name,
    const http::ClientFactory& http) {
    // The pairing is recorded only while no clearing of local account data came in between,
    // and within the sign-in generation of the connector whose credential is uploaded: a sign-in or
    // a disconnect made during the upload keeps its pairing.
    const std::uint64_t started = cloud::identity_map::pairing_generation().current();
    connectors::framework::SignInGeneration* connector =
        connector_generation(registrations, provider, identity_type);
    // Read before the credential is loaded, so that a sign-in or disconnect during the load is
    // noticed as well as one during the upload. The 0 for a missing connector is never used,
    // because the pairing step below requires a connector.
    const std::uint64_t generation = connector != nullptr ? connector->current() : 0;
    auto loaded = load_credential_for(registrations, provider, identity_type, provider_account_id);
    if (!loaded) {
        CloudAccountSyncError failed =
            error(kind_of(loaded.error().kind), std::move(loaded.error().message));
        // Carried over separately because error() takes only a kind and a message; without this
        // line a locked keyring would look like any other failed read.
        failed.locked = loaded.error().locked;
        return std::unexpected(std::move(failed));
    }
    // Two layers are checked in turn: a failed read has already returned above, and an empty
    // optional here means the read worked but found nothing.
    if (!*loaded) {
        return std::unexpected(
            error(CloudAccountSyncErrorKind::NoLocalCredential,
                  fmt::format(fmt::runtime(messages::kNothingStored), provider, identity_type)));
    }
    // Refers into loaded, which therefore has to stay alive and unchanged until both tokens are
    // uploaded.
    const LoadedCredential& credential = **loaded;

    // One client serves the three requests.
    auto cloud = CloudClient::make(http, std::string(base), std::string(session_token));
    if (!cloud)
        return std::unexpected(error(CloudAccountSyncErrorKind::Network, cloud.error().message));

    auto identity_id =
        create_identity(*cloud, workspace_id,
                        identity_body(provider, provider_account_id, identity_type, display_name));
    if (!identity_id)
        return std::unexpected(std::move(identity_id.error()));

    if (auto put = put_one_token(*cloud, *identity_id, TokenKind::Access, credential.access_token,
                                 credential.expiry);
        !put)
        return std::unexpected(std::move(put.error()));
    // A credential without a refresh token skips this upload and still counts as a success. The
    // refresh token is sent with no expiry, since credential.expiry goes with the access token.
    if (credential.refresh_token) {
        if (auto put = put_one_token(*cloud, *identity_id, TokenKind::Refresh,
                                     *credential.refresh_token, std::nullopt);
            !put)
            return std::unexpected(std::move(put.error()));
    }

    // The outer guard covers a clearing of local account data, the inner one a change of the
    // connector's session, and the pairing is recorded only if both let it through. Their results
    // are dropped on purpose: the upload is complete by now, so a skipped pairing does not alter
    // the answer. The same holds when there is no data directory or no connector.
    if (const auto& data_dir = runtime::services()->data_dir; data_dir && connector != nullptr) {
        (void)cloud::identity_map::pairing_generation().write_if_current(started, [&] {
            (void)connector->write_in_generation(generation, [&] {
                cloud::identity_map::record_for_identity(*data_dir, provider, identity_type,
                                                         provider_account_id);
            });
        });
    }
    return CloudUpsertAccountOutcome{std::move(*identity_id), true};
}

std::expected<CloudUpsertAccountOutcome, CloudAccountSyncError> cloud_upsert_account(
    Registrations registrations, const std::string& cloud_api_url, const std::string& session_token,
    const std::string& workspace_id, const std::string& provider,
    const std::string& provider_account_id, const std::string& identity_type,
    const std::string& display_name, const http::ClientFactory& http) {
    // The upsert receives the checker's result, not the text the caller passed. base lives until
    // the call returns, which matters because the address is handed on as a view.
    auto base = runtime::input_guard::checked_api_url(cloud_api_url);
    if (!base)
        return std::unexpected(error(CloudAccountSyncErrorKind::Other, std::move(base.error())));
    return cloud_upsert_account_blocking(registrations, *base, session_token, workspace_id,
                                         provider, provider_account_id, identity_type, display_name,
                                         http);
}

}  // namespace brindlecove::migration::cloud_account_sync

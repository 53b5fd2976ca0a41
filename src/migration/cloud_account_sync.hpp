#pragma once

// Registering one connected account of this desktop as a platform identity of a Brindlecove
// Cloud workspace, with its stored tokens:
//
//   POST {cloud}/api/v1/workspaces/{workspace id}/platform-identities   the identity
//   PUT  {cloud}/api/v1/platform-identities/{identity id}/tokens        the access token
//   PUT  {cloud}/api/v1/platform-identities/{identity id}/tokens        the refresh token, if any
//
// then pairing the provider with the account in the identity map. The cloud address and the
// session come from the page; the address must have the configured cloud origin. Nothing is
// retried and nothing that succeeded is undone: an identity whose token upload failed stays in
// the cloud, and the pairing is written only after every upload succeeded, and only while the
// connector is still in the session it was in before the upload: after a sign-in or a
// disconnect made meanwhile (or a clearing of local account data) the answer is the same and
// no pairing is written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "connectors/framework/cloud_client.hpp"
#include "migration/credential_bridge.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::migration::cloud_account_sync {

struct CloudUpsertAccountOutcome {
    std::optional<std::string> identity_id;
    bool uploaded = false;

    bool operator==(const CloudUpsertAccountOutcome&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<CloudUpsertAccountOutcome>(
            "CloudUpsertAccountOutcome",
            field("identityId", &CloudUpsertAccountOutcome::identity_id),
            field("uploaded", &CloudUpsertAccountOutcome::uploaded));
    }
};

void to_json(nlohmann::ordered_json& out, const CloudUpsertAccountOutcome& outcome);

// In this order.
enum class CloudAccountSyncErrorKind : std::uint8_t {
    NoLocalCredential,
    Network,
    Conflict,
    Rejected,
    Other
};

std::string_view kind_name(CloudAccountSyncErrorKind kind);

struct CloudAccountSyncError {
    CloudAccountSyncErrorKind kind = CloudAccountSyncErrorKind::Other;
    std::string message;
    // A read of the stored credential failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const CloudAccountSyncError&) const = default;
};

// {"kind":…,"message":…}, and "locked":true after them when the keyring is locked.
void to_json(nlohmann::ordered_json& out, const CloudAccountSyncError& error);

// Other "internal task error: {}".
CloudAccountSyncError internal_task_error(std::string_view failure);

namespace messages {
// {0}: the provider, {1}: the identity type, as the page passed them.
inline constexpr std::string_view kNothingStored =
    "No local credential stored for provider={} identityType={}";
}  // namespace messages

// The message of a refused request (the cloud client's rule).
std::string parse_error_message(const support::http::Response& response);

// One token upload to the identity `identity_id`: success on 2xx; no answer is Network with
// the client's text, every other status (409 too) Rejected with the refused-request message.
std::expected<void, CloudAccountSyncError> put_one_token(
    const connectors::framework::cloud_client::CloudClient& cloud, std::string_view identity_id,
    connectors::framework::cloud_client::TokenKind kind, std::string_view token,
    std::optional<std::int64_t> expires_at);

// The upsert on a worker thread, `base` already checked. A Facebook Page uploads the token of
// the Page `provider_account_id` names.
std::expected<CloudUpsertAccountOutcome, CloudAccountSyncError> cloud_upsert_account_blocking(
    Registrations registrations, std::string_view base, std::string_view session_token,
    std::string_view workspace_id, std::string_view provider, std::string_view provider_account_id,
    std::string_view identity_type, std::string_view display_name,
    const support::http::ClientFactory& http);

// The command: checks `cloud_api_url` (Other with the checker's message) and runs the upsert.
std::expected<CloudUpsertAccountOutcome, CloudAccountSyncError> cloud_upsert_account(
    Registrations registrations, const std::string& cloud_api_url, const std::string& session_token,
    const std::string& workspace_id, const std::string& provider,
    const std::string& provider_account_id, const std::string& identity_type,
    const std::string& display_name, const support::http::ClientFactory& http);

}  // namespace brindlecove::migration::cloud_account_sync

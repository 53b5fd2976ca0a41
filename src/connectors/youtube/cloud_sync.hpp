#pragma once

// Hands the stored YouTube tokens to a platform identity of Brindlecove Cloud and reads the
// cloud's live check of that identity. The base address is the one the page passed, already
// checked against the configured cloud origin by the command; ids from the page are
// percent-encoded as one path segment each. Nothing is written locally, nothing is retried and
// nothing is logged here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "connectors/framework/cloud_client.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::youtube::cloud_sync {

enum class CloudHealthOutcome : std::uint8_t { Healthy, ReconnectRequired, Unknown };

constexpr auto json_enum(std::type_identity<CloudHealthOutcome>) {
    return support::json::enumeration<CloudHealthOutcome>(
        "CloudHealthOutcome", {{CloudHealthOutcome::Healthy, "healthy"},
                               {CloudHealthOutcome::ReconnectRequired, "reconnect_required"},
                               {CloudHealthOutcome::Unknown, "unknown"}});
}

struct ReconnectSyncOutcome {
    CloudHealthOutcome health = CloudHealthOutcome::Unknown;
    std::optional<std::string> detail;

    bool operator==(const ReconnectSyncOutcome&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ReconnectSyncOutcome>(
            "ReconnectSyncOutcome", field("health", &ReconnectSyncOutcome::health),
            field("detail", &ReconnectSyncOutcome::detail));
    }
};

void to_json(nlohmann::ordered_json& out, const ReconnectSyncOutcome& outcome);

enum class CloudSyncErrorKind : std::uint8_t { NoStoredToken, Network, Rejected, Other };

struct CloudSyncError {
    CloudSyncErrorKind kind = CloudSyncErrorKind::Other;
    std::string message;  // not sent for NoStoredToken
    // The keyring holding the sign-in is locked.
    bool locked = false;

    bool operator==(const CloudSyncError&) const = default;
};

std::string_view kind_name(CloudSyncErrorKind kind);

// {"kind":…,"message":…}, or {"kind":"NoStoredToken"}; "locked":true after them only when the
// keyring is locked.
void to_json(nlohmann::ordered_json& out, const CloudSyncError& error);

// Other "internal task error: {}", the answer of a worker that ended without a result.
CloudSyncError internal_task_error(std::string_view failure);

// The upload body and its token kinds are the cloud client's: {"expiresAtIso":…,"token":…,
// "tokenKind":…}, keys in ascending byte order, the expiry as RFC 3339 in UTC with whole
// seconds (null when none, or when `expires_at` is not a date of years 0000 to 9999).
using connectors::framework::cloud_client::token_body;
using connectors::framework::cloud_client::TokenKind;

// One PUT of the token to <base>/api/v1/platform-identities/<id>/tokens.
std::expected<void, CloudSyncError> upsert_token_blocking(std::string_view base_url,
                                                          std::string_view session_token,
                                                          std::string_view platform_identity_id,
                                                          TokenKind kind, std::string_view token,
                                                          std::optional<std::int64_t> expires_at,
                                                          const support::http::ClientFactory& http);

// The stored set's access token (with its expiry), its refresh token when it has one, then the
// live check of the identity. The first failure ends it.
std::expected<ReconnectSyncOutcome, CloudSyncError> upload_and_verify_blocking(
    std::string_view base_url, std::string_view session_token, std::string_view workspace_id,
    std::string_view platform_identity_id, const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::youtube::cloud_sync

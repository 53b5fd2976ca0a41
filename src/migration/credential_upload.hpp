#pragma once

// Uploading the stored credential of one provider to a migration item of Brindlecove Cloud:
//
//   PUT {cloud}/api/v1/migration/items/{item id}/credential
//       {"accessToken","displayName","expiresAtIso","fingerprint","identityType","refreshToken"}
//
// with a fingerprint of the provider and the expiry. The cloud address and the session come from
// the page; the address must have the configured cloud origin. One request, never retried.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "migration/credential_bridge.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::migration {

struct MigrationUploadOutcome {
    bool uploaded = false;
    std::optional<std::string> platform_identity_id;

    bool operator==(const MigrationUploadOutcome&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<MigrationUploadOutcome>(
            "MigrationUploadOutcome", field("uploaded", &MigrationUploadOutcome::uploaded),
            field("platformIdentityId", &MigrationUploadOutcome::platform_identity_id));
    }
};

void to_json(nlohmann::ordered_json& out, const MigrationUploadOutcome& outcome);

// SHA-256 over the provider's bytes followed by the expiry (0 without one) as a signed 64-bit
// integer, least significant byte first; 64 lower-case hexadecimal digits.
std::string fingerprint(std::string_view provider, std::optional<std::int64_t> expiry);

// The upload on a worker thread, `base` already checked. Nothing stored: not uploaded, no
// request. Failures: the bridge's, Network (no answer, or an unreadable 2xx answer) and Rejected
// (any other status, with the refused-request message).
std::expected<MigrationUploadOutcome, MigrationClientError> upload_credential_blocking(
    Registrations registrations, std::string_view base, std::string_view session_token,
    std::string_view item_id, std::string_view provider, std::string_view identity_type,
    std::string_view display_name, const support::http::ClientFactory& http);

// The command: checks `cloud_api_url` (Other with the checker's message) and runs the upload.
std::expected<MigrationUploadOutcome, MigrationClientError> migration_upload_credential(
    Registrations registrations, const std::string& cloud_api_url, const std::string& session_token,
    const std::string& item_id, const std::string& provider, const std::string& identity_type,
    const std::string& display_name, const support::http::ClientFactory& http);

}  // namespace brindlecove::migration

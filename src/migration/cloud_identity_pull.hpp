#pragma once

// Pulling this user's platform identities and their tokens from Brindlecove Cloud onto this
// desktop:
//
//   GET {cloud}/api/v1/workspaces
//   GET {cloud}/api/v1/workspaces/{workspace id}/platform-identities      for each workspace
//   GET {cloud}/api/v1/platform-identities/{identity id}/tokens           for each download
//
// The identities of the connectors the cloud pulls (by the cloud facets of the registrations
// it is given) are
// grouped into slots, one for each credential the desktop keeps (one per provider and identity
// type, one per Facebook Page). A slot with a usable local credential is left alone, and so is one
// whose local credential cannot be read (the keyring locked or unreachable: what it holds is not
// known), which is reported as failed with "keyring_locked" or "keyring_unreadable"; otherwise its
// identities are downloaded, the best live token is written through the credential bridge, and the
// identity map or the pulled-pages ledger is updated. A slot is written only while the stored cloud
// generation is still the one the pull started with, and within the identity map's pairing
// generation the pull started in: once local account data is cleared, the pull stores nothing more.
// It is written through the generation of the connector that keeps it, as noted before the slot was
// read: when that connector was signed in or disconnected meanwhile, the sign-in's set stays (or
// the card stays disconnected), the identity is reported as left alone and the pull stops with
// "signed_in_meanwhile" or "disconnected_meanwhile" ("pulled_meanwhile" when another pull brought
// it first); a credential it stores begins a new generation
// of that connector. Every failure but the reasons that stop the pull is reported per identity
// inside the report, and no token, session or cloud error text is ever logged.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "migration/credential_bridge.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::migration::cloud_identity_pull {

struct PulledIdentity {
    std::string provider;
    std::string identity_type;
    std::string provider_account_id;

    bool operator==(const PulledIdentity&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<PulledIdentity>(
            "PulledIdentity", field("provider", &PulledIdentity::provider),
            field("identityType", &PulledIdentity::identity_type),
            field("providerAccountId", &PulledIdentity::provider_account_id));
    }
};

struct FailedIdentity {
    std::string provider;
    std::string identity_type;
    std::string reason;

    bool operator==(const FailedIdentity&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<FailedIdentity>(
            "FailedIdentity", field("provider", &FailedIdentity::provider),
            field("identityType", &FailedIdentity::identity_type),
            field("reason", &FailedIdentity::reason));
    }
};

struct CloudIdentityPullReport {
    std::vector<PulledIdentity> pulled;
    std::vector<PulledIdentity> skipped_existing;
    std::vector<FailedIdentity> failed;
    // Why the pull stopped early; none when it ran to its end.
    std::optional<std::string> skipped_reason;
    // For a workspace list that failed: the failure's own text (the HTTP client's, or the
    // cloud's refusal), so that the page can tell an unreachable cloud from a refused session.
    std::optional<std::string> skipped_detail;

    bool operator==(const CloudIdentityPullReport&) const = default;
};

// {"pulled":[…],"skippedExisting":[…],"failed":[…],"skippedReason":…,"skippedDetail":…}, the
// last two keys left out when there is nothing to say in them.
void to_json(nlohmann::ordered_json& out, const CloudIdentityPullReport& report);

// The reasons, as the report and the page name them.
namespace reasons {
inline constexpr std::string_view kNoCloudSession = "no_cloud_session";
inline constexpr std::string_view kNetworkClientFailed = "network_client_failed";
inline constexpr std::string_view kWorkspaceListFailed = "workspace_list_failed";
inline constexpr std::string_view kSessionChanged = "session_changed";
inline constexpr std::string_view kSignedInMeanwhile = "signed_in_meanwhile";
inline constexpr std::string_view kDisconnectedMeanwhile = "disconnected_meanwhile";
// Another pull, running beside this one, brought the connector's account first.
inline constexpr std::string_view kPulledMeanwhile = "pulled_meanwhile";
inline constexpr std::string_view kMissingIdentityType = "missing_identity_type";
inline constexpr std::string_view kUnsupportedIdentityType = "unsupported_identity_type";
inline constexpr std::string_view kNetworkError = "network_error";
inline constexpr std::string_view kDeviceNotVerified = "device_not_verified";
inline constexpr std::string_view kDownloadRejected = "download_rejected";
inline constexpr std::string_view kBadResponse = "bad_response";
inline constexpr std::string_view kNoAccessToken = "no_access_token";
inline constexpr std::string_view kExpiredToken = "expired_token";
inline constexpr std::string_view kKeychainWriteFailed = "keychain_write_failed";
// The keyring could not be read for the slot (locked; else unreachable or refused): what it
// holds is not known, so the slot is left as it is.
inline constexpr std::string_view kKeyringLocked = "keyring_locked";
inline constexpr std::string_view kKeyringUnreadable = "keyring_unreadable";
}  // namespace reasons

// Whether a downloaded token set can still be used at `now`: an access token without expiry or
// expiring later, or a refresh token without expiry or expiring later.
bool is_live(const PulledToken& token, std::int64_t now);

// The whole pull, on a worker thread, through the cloud facets of `registrations`; never
// fails. The cloud address is the configured one, the generation the one the page stored in the
// encrypted local store of `data_dir`.
CloudIdentityPullReport pull_blocking(Registrations registrations,
                                      const std::filesystem::path& data_dir,
                                      const support::http::ClientFactory& http);

// The command: the pull in the application data directory, then the "identity pull finished"
// line. Fails only when the data folder cannot be used, with its reason (which names the folder).
std::expected<CloudIdentityPullReport, std::string> cloud_pull_identities(
    Registrations registrations, platform::AppContext& app,
    const support::http::ClientFactory& http);

// "internal task error", the answer of a worker that ended without a result.
std::string internal_task_error(std::string_view failure);

}  // namespace brindlecove::migration::cloud_identity_pull

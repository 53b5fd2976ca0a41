#pragma once

// Sign-in brokered by Brindlecove Cloud. Instead of running OAuth on the desktop, a connector
// asks the cloud to open a sign-in request for its provider, the user completes the provider's
// consent in the system browser on the cloud's side (reached through a one-time loopback address
// of ours, loopback::OneTimeAddress), and the desktop claims the resulting tokens by polling
// the cloud:
//
//   POST {cloud}/api/v1/oauth-broker/requests              {"provider":"<provider key>"}
//   POST {cloud}/api/v1/oauth-broker/requests/{id}/claim   until 200, a failure or the deadline
//
// Both requests carry the user's cloud session (stored by the page in the encrypted local store
// under `cloud_auth_session`) as a bearer token, exactly as stored, and the application version
// in X-BCV-App-Version. Neither header value is ever logged.
//
// `acquire_tokens_brokered` blocks its worker thread for the whole sign-in. Its callers hold the
// one-sign-in slot of the sign-in coordinator while it runs, so one process-wide cancel flag
// serves every brokered sign-in.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/broker/app_handle.hpp"
#include "connectors/framework/error.hpp"
#include "platform/secret_backend.hpp"
#include "runtime/local_store.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::framework::broker {

// ---- Records ----

// The provider tokens as the cloud hands them over; the expiry is the cloud's, unchanged.
struct BrokeredTokenSet {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_at_unix = 0;
    std::string scope;

    bool operator==(const BrokeredTokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<BrokeredTokenSet>(
            "BrokeredTokenSet", field("accessToken", &BrokeredTokenSet::access_token),
            field("refreshToken", &BrokeredTokenSet::refresh_token),
            field("expiresAtUnix", &BrokeredTokenSet::expires_at_unix),
            field("scope", &BrokeredTokenSet::scope));
    }
};

// The answer to opening a sign-in request. `expiresAtIso` is required but not used: the local
// deadline alone bounds the wait.
struct CreateRequestResponse {
    std::string request_id;
    std::string authorize_url;
    std::string expires_at_iso;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<CreateRequestResponse>(
            "CreateRequestResponse", field("requestId", &CreateRequestResponse::request_id),
            field("authorizeUrl", &CreateRequestResponse::authorize_url),
            field("expiresAtIso", &CreateRequestResponse::expires_at_iso));
    }
};

// The answer to a successful claim. `provider` is read but not compared with the requested key.
struct ClaimSuccessBody {
    std::string provider;
    BrokeredTokenSet token_set;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ClaimSuccessBody>(
            "ClaimSuccessBody", field("provider", &ClaimSuccessBody::provider),
            field("tokenSet", &ClaimSuccessBody::token_set));
    }
};

// The error body of both endpoints.
struct ErrorDetailBody {
    std::optional<std::string> detail;
    std::optional<std::string> message;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ErrorDetailBody>("ErrorDetailBody",
                                                      field("detail", &ErrorDetailBody::detail),
                                                      field("message", &ErrorDetailBody::message));
    }

    // A body that is empty, not JSON or not of this shape reads as one with neither member.
    static ErrorDetailBody from_body(std::string_view body);

    // `detail` when present (an empty text counts), else `message`, else the fallback; the
    // cloud's text cut to the length of a peer's text in a message.
    std::string into_message(std::string_view fallback) &&;
};

// The cloud session as the page stores it under `cloud_auth_session`.
struct StoredCloudSession {
    std::string token;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<StoredCloudSession>(
            "StoredCloudSession", field("token", &StoredCloudSession::token));
    }
};

// ---- Errors ----

// In this order; the names are also the `kind` field of the failure log event.
enum class BrokerErrorKind : std::uint8_t {
    NoCloudSession,  // no cloud address configured, or no cloud session stored
    Network,         // a request to the cloud got no answer
    NotConfigured,   // the cloud answered the opening of the request with 503
    Rejected,        // the opening refused, or a claim status the broker does not expect
    Failed,          // a claim answered 409
    Cancelled,       // the user cancelled, or a claim answered 410
    TimedOut,        // the local deadline passed while the request was still pending
    Other,           // an unreadable answer, the authorisation page did not open, or the
                     // secret store could keep no token set now
};

// "NoCloudSession", "Network", …
std::string_view kind_name(BrokerErrorKind kind);

struct BrokerError {
    BrokerErrorKind kind;
    std::string message;
    // The keyring that would keep the token set is locked (an Other failure), which the
    // connector's error keeps.
    bool locked = false;

    // Shown as text, the error is its message alone.
    const std::string& to_string() const { return message; }

    bool operator==(const BrokerError&) const = default;
};

// How every brokered connector reads a broker failure: its own error kind `Kind`, which names
// AuthorizationRequired, Network, ConfigMissing, Cancelled and Other like the connectors do. No
// cloud session asks the user to sign in again; the cloud not offering the provider is missing
// configuration; a failed, cancelled or timed-out sign-in is cancelled; the rest is Other.
template <class Kind>
constexpr Kind connector_kind(BrokerErrorKind kind) {
    switch (kind) {
        case BrokerErrorKind::NoCloudSession:
            return Kind::AuthorizationRequired;
        case BrokerErrorKind::Network:
            return Kind::Network;
        case BrokerErrorKind::NotConfigured:
            return Kind::ConfigMissing;
        case BrokerErrorKind::Failed:
        case BrokerErrorKind::Cancelled:
        case BrokerErrorKind::TimedOut:
            return Kind::Cancelled;
        case BrokerErrorKind::Rejected:
        case BrokerErrorKind::Other:
            return Kind::Other;
    }
    return Kind::Other;
}

// The same table in the framework's own kinds.
constexpr connectors::framework::error::ProviderErrorKind provider_kind(BrokerErrorKind kind) {
    return connector_kind<connectors::framework::error::ProviderErrorKind>(kind);
}

// Every text the broker produces, in one place. The texts of `Network` are the HTTP client's,
// the cloud's `detail` or `message` take the place of a fallback when it sends one.
namespace messages {
inline constexpr std::string_view kNoCloudAddress =
    "Brindlecove Cloud isn't configured on this build.";
inline constexpr std::string_view kNoSession = "Sign in to your Brindlecove account first";
inline constexpr std::string_view kNotConfiguredFallback =
    "This account type isn't set up on Brindlecove Cloud yet. Retrying won't help, please try "
    "again later or contact support.";
inline constexpr std::string_view kRejectedFallback = "Brindlecove Cloud rejected the request.";
inline constexpr std::string_view kFailedFallback =
    "Signing in did not complete. Please try again.";
inline constexpr std::string_view kCancelled = "Sign-in was cancelled.";
inline constexpr std::string_view kLinkExpired =
    "That sign-in link expired or was already used. Please try connecting again.";
inline constexpr std::string_view kTimedOut =
    "Signing in took too long. Please try connecting this account again.";
// Followed by the JSON reader's description of the failure.
inline constexpr std::string_view kUnreadablePrefix =
    "unreadable response from Brindlecove Cloud: ";
// The sign-in address from the cloud is opened only when it is https, names a host and carries
// no user name or password.
inline constexpr std::string_view kAuthorizeUrlNotHttps =
    "Brindlecove Cloud sent a sign-in address that is not https.";
inline constexpr std::string_view kAuthorizeUrlNoHost =
    "Brindlecove Cloud sent a sign-in address without a host.";
inline constexpr std::string_view kAuthorizeUrlUserInfo =
    "Brindlecove Cloud sent a sign-in address with a user name or password in it.";
// Followed by the error's message.
inline constexpr std::string_view kLogPrefix =
    "oauth broker: sign-in via Brindlecove Cloud failed: ";
}  // namespace messages

// ---- The cancel flag ----

// Set by `oauth_broker_cancel` at any time; cleared when a brokered sign-in starts and consumed
// (read and cleared in one step) before each claim, so a cancel counts exactly once.
class CancelFlag {
  public:
    void request() noexcept { requested_.store(true); }
    void clear() noexcept { requested_.store(false); }
    // Whether a cancel was requested since the last clear or consume; clears it.
    bool consume() noexcept { return requested_.exchange(false); }
    bool is_set() const noexcept { return requested_.load(); }

  private:
    std::atomic<bool> requested_{false};
};

// The process's flag (false at start).
CancelFlag& cancel_requested();

// ---- Sign-in ----

// How long the claims may stay pending once the authorisation page was opened.
inline constexpr std::chrono::milliseconds kDeadline{600'000};
// The waits before the next claim: after 202, and after 429 or 5xx.
inline constexpr std::chrono::milliseconds kPendingWait{3'000};
inline constexpr std::chrono::milliseconds kTryAgainWait{5'000};
// The limit of each request.
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// What a test puts in place of the process's services; every null member means the one of the
// process's services (runtime/services.hpp: the local store, APP_HANDLE, the clock, the waits)
// or the broker's CANCEL_REQUESTED.
struct Seams {
    runtime::local_store::LocalStore* store = nullptr;
    platform::AppHandle app;
    CancelFlag* cancel = nullptr;
    const support::Clock* clock = nullptr;
    support::Sleeper* sleeper = nullptr;
    std::chrono::milliseconds deadline = kDeadline;
    // How the one-time address tells a connection's user (null: the kernel's socket
    // diagnostics).
    std::function<std::expected<uid_t, std::string>(int connected_fd)> peer_owner;
    // The secret store the provider's token set would be kept in (null: the process's).
    std::shared_ptr<platform::SecretBackend> secrets;
};

using SignInResult = std::expected<BrokeredTokenSet, BrokerError>;

// Runs one brokered sign-in for `provider` (the connector's provider key, which names its token
// set in the secret store), reaching the cloud through clients of `http`. A secret store that
// could keep no token set for it now (a locked keyring, though nothing is stored there yet) is
// answered first, as Other with the secret store's message: no cloud session is read, nothing
// is sent to the cloud and no page is opened. Blocks until the cloud hands over the tokens, a
// failure, a cancel or the deadline; on success brings the main window forward.
// Every failure is logged once at error level with the fields `connector` and `kind`.
SignInResult acquire_tokens_brokered(const std::filesystem::path& data_dir,
                                     std::string_view provider,
                                     const support::http::ClientFactory& http,
                                     const Seams& seams = {});

// ---- The cloud session ----

// The namespace of the encrypted local store that holds the generation; only the page writes it.
inline constexpr std::string_view kCloudSessionNamespace = "cloud_auth_session";

// The stored session token, exactly as stored; nothing when the store cannot be read, holds no
// value, holds something that is not a `StoredCloudSession`, or a token that is blank (only
// Unicode white space). Never fails; safe from any thread.
std::optional<std::string> cloud_session_token(const std::filesystem::path& data_dir);
std::optional<std::string> cloud_session_token(runtime::local_store::LocalStore& store,
                                               const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::framework::broker

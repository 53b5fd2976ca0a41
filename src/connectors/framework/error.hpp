#pragma once

// ConnectorError: the one error of the connector interface, the sign-in coordinator and the
// connector commands. A kind from a fixed list plus a message for the user; the page receives
// it as {"kind":…,"message":…}, with "locked":true beside them when the keyring holding the
// sign-in is locked.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindlecove::connectors::framework::error {

// Declaration order is the order the page's vocabulary lists them in.
enum class ConnectorErrorKind : std::uint8_t {
    NotConfigured,
    NotConnected,
    AuthenticationCancelled,
    AuthenticationDenied,
    InvalidOAuthState,
    CallbackTimeout,
    TokenExchangeFailed,
    TokenExpired,
    TokenRefreshFailed,
    PermissionMissing,
    RateLimited,
    ApiUnavailable,
    InvalidResponse,
    PartialSync,
    StorageUnavailable,
    SecurityError,
    Internal,
};

// The `kind` text sent to the page ("NotConfigured", …).
std::string_view kind_name(ConnectorErrorKind kind);

struct ConnectorError {
    ConnectorErrorKind kind;
    std::string message;
    // The keyring holding the sign-in (or taking a new one) is locked.
    bool locked = false;

    bool operator==(const ConnectorError&) const = default;
};

// Errors the framework itself produces, with their texts kept here.
// The coordinator's refusal; `held_key` is written plainly, without quotes.
ConnectorError sign_in_in_progress(std::string_view held_key);
// The connector commands' refusals of an id; the id is written in quoted form.
ConnectorError not_registered(std::string_view connector_id);
ConnectorError connector_disabled(std::string_view connector_id);
// A worker that ended without a result; `failure` is the failure's own text.
ConnectorError internal_task_error(std::string_view failure);

// The kinds every provider connector's failures share (ProviderError, provider_error.hpp),
// beside the kinds a connector has of its own.
enum class ProviderErrorKind : std::uint8_t {
    NotConnected,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    RateLimited,
    PermissionMissing,
    Other,
};

// "NotConnected", "AuthorizationRequired", …: the name the page reads.
std::string_view kind_name(ProviderErrorKind kind);

ConnectorErrorKind translate(ProviderErrorKind kind);
ConnectorError from_provider(ProviderErrorKind kind, std::string message);

// {"kind":…,"message":…}: both members always present, in this order; "locked":true after them
// only when the keyring is locked.
void to_json(nlohmann::ordered_json& out, const ConnectorError& error);
void to_json(nlohmann::json& out, const ConnectorError& error);

}  // namespace brindlecove::connectors::framework::error

#pragma once

// ConnectorError: the one error of the connector interface, the sign-in coordinator and the
// connector commands. A kind from a fixed list plus a message for the user; the page receives
// it as {"kind":…,"message":…}.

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

// The kinds the provider connectors' own error types share. Each connector maps its error's
// kind onto this list (a kind of its own onto the nearest one) and calls from_provider, keeping
// its message unchanged.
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

ConnectorErrorKind translate(ProviderErrorKind kind);

// The provider kind of a connector's own kind `kind` that bears one of the names above (its
// NotConnected is NotConnected, and so on); a kind of its own without such a name is Other. A
// connector whose own kinds map onto another kind maps those itself first.
template <class Kind>
constexpr ProviderErrorKind same_named_kind(Kind kind) {
    if constexpr (requires { Kind::NotConnected; })
        if (kind == Kind::NotConnected)
            return ProviderErrorKind::NotConnected;
    if constexpr (requires { Kind::AuthorizationRequired; })
        if (kind == Kind::AuthorizationRequired)
            return ProviderErrorKind::AuthorizationRequired;
    if constexpr (requires { Kind::ConfigMissing; })
        if (kind == Kind::ConfigMissing)
            return ProviderErrorKind::ConfigMissing;
    if constexpr (requires { Kind::Cancelled; })
        if (kind == Kind::Cancelled)
            return ProviderErrorKind::Cancelled;
    if constexpr (requires { Kind::Network; })
        if (kind == Kind::Network)
            return ProviderErrorKind::Network;
    if constexpr (requires { Kind::RateLimited; })
        if (kind == Kind::RateLimited)
            return ProviderErrorKind::RateLimited;
    if constexpr (requires { Kind::PermissionMissing; })
        if (kind == Kind::PermissionMissing)
            return ProviderErrorKind::PermissionMissing;
    return ProviderErrorKind::Other;
}
ConnectorError from_provider(ProviderErrorKind kind, std::string message);

// {"kind":…,"message":…}: both members always present, in this order.
void to_json(nlohmann::ordered_json& out, const ConnectorError& error);
void to_json(nlohmann::json& out, const ConnectorError& error);

}  // namespace brindlecove::connectors::framework::error

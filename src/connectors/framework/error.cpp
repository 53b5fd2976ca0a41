/*
 * Gives error kinds their page names, builds the framework's own errors and maps provider failures
 * onto the connector kinds. A provider failure has its kind translated and keeps its message;
 * serialising the result then looks the kind's name up in a table. Those tables rely on the
 * declaration order of the enums.
 */
#include "connectors/framework/error.hpp"

#include <array>

#include "support/text.hpp"

namespace brindlecove::connectors::framework::error {

namespace {

// Indexed by the enum's numeric value, so the order must match ConnectorErrorKind: RateLimited is
// 10 and finds the eleventh name. Leaving a name out would shift the later ones and leave an empty
// text at the end.
constexpr std::array<std::string_view, 17> kKindNames = {
    "NotConfigured",        "NotConnected",      "AuthenticationCancelled",
    "AuthenticationDenied", "InvalidOAuthState", "CallbackTimeout",
    "TokenExchangeFailed",  "TokenExpired",      "TokenRefreshFailed",
    "PermissionMissing",    "RateLimited",       "ApiUnavailable",
    "InvalidResponse",      "PartialSync",       "StorageUnavailable",
    "SecurityError",        "Internal",
};

// Same rule for ProviderErrorKind, where RateLimited is 5; the two tables are not interchangeable.
constexpr std::array<std::string_view, 8> kProviderKindNames = {
    "NotConnected", "AuthorizationRequired", "ConfigMissing",     "Cancelled",
    "Network",      "RateLimited",           "PermissionMissing", "Other",
};

}  // namespace

std::string_view kind_name(ConnectorErrorKind kind) {
    // at() throws std::out_of_range for a value beyond the table instead of reading past it.
    return kKindNames.at(static_cast<std::size_t>(kind));
}

std::string_view kind_name(ProviderErrorKind kind) {
    return kProviderKindNames.at(static_cast<std::size_t>(kind));
}

ConnectorError sign_in_in_progress(std::string_view held_key) {
    std::string message = "a ";
    message += held_key;
    message +=
        " authorization flow is already in progress; finish or cancel it before starting "
        "another";
    return {ConnectorErrorKind::Internal, std::move(message)};
}

ConnectorError not_registered(std::string_view connector_id) {
    return {ConnectorErrorKind::NotConfigured,
            "no connector is registered with id " + support::text::quoted(connector_id)};
}

ConnectorError connector_disabled(std::string_view connector_id) {
    return {ConnectorErrorKind::NotConfigured,
            "the " + support::text::quoted(connector_id) + " connector is disabled"};
}

ConnectorError internal_task_error(std::string_view failure) {
    std::string message = "internal task error: ";
    message += failure;
    return {ConnectorErrorKind::Internal, std::move(message)};
}

ConnectorErrorKind translate(ProviderErrorKind kind) {
    switch (kind) {
        case ProviderErrorKind::NotConnected:
            return ConnectorErrorKind::NotConnected;
        // ConnectorErrorKind has no value for a needed authorization, so it is reported as an
        // expired token.
        case ProviderErrorKind::AuthorizationRequired:
            return ConnectorErrorKind::TokenExpired;
        case ProviderErrorKind::ConfigMissing:
            return ConnectorErrorKind::NotConfigured;
        case ProviderErrorKind::Cancelled:
            return ConnectorErrorKind::AuthenticationCancelled;
        case ProviderErrorKind::Network:
            return ConnectorErrorKind::ApiUnavailable;
        case ProviderErrorKind::RateLimited:
            return ConnectorErrorKind::RateLimited;
        case ProviderErrorKind::PermissionMissing:
            return ConnectorErrorKind::PermissionMissing;
        case ProviderErrorKind::Other:
            return ConnectorErrorKind::Internal;
    }
    // Reached only by a value that names no enumerator; leaving out a default case lets compilers
    // warn about an unmapped kind.
    return ConnectorErrorKind::Internal;
}

ConnectorError from_provider(ProviderErrorKind kind, std::string message) {
    return {translate(kind), std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const ConnectorError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = kind_name(error.kind);
    out["message"] = error.message;
    // Written only when true, so a reader must take a missing member as not locked.
    if (error.locked)
        out["locked"] = true;
}

void to_json(nlohmann::json& out, const ConnectorError& error) {
    // Each inner pair starts with a string, so the library builds an object here, not an array.
    out = nlohmann::json{{"kind", kind_name(error.kind)}, {"message", error.message}};
    if (error.locked)
        out["locked"] = true;
}

}  // namespace brindlecove::connectors::framework::error

#pragma once

// The words and outcomes of the local OAuth callback server, shared by every connector that
// signs in through a browser redirect to 127.0.0.1. The server names no provider: a connector
// passes its words and maps the outcome kinds onto its own error.

#include <expected>
#include <string>
#include <string_view>

namespace brindlecove::connectors::framework::loopback {

struct Words {
    std::string_view connector;  // "x": the `connector` field of the server's warnings
    std::string_view provider;   // "X": "X sign-in was not completed (…)."
    std::string_view prefix;     // "X": X_OAUTH_REDIRECT_PORT, X_OAUTH_TLS_CERT_PATH, …
    // The advice of the bind failure after the port variable: "register the matching redirect
    // URI in your X Developer Portal app configuration".
    std::string_view register_hint;
};

enum class ErrorKind { ConfigMissing, Cancelled, Other };

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string message;

    bool operator==(const Error&) const = default;
};

// The authorization code, or why there is none.
using Outcome = std::expected<std::string, Error>;

inline constexpr std::string_view kCompletedPage =
    "<html><body><h3>Brindlecove</h3><p>Authorization complete. You can close this window and "
    "return to the app.</p></body></html>";
inline constexpr std::string_view kNotCompletedPage =
    "<html><body><h3>Brindlecove</h3><p>Authorization was not completed. You can close this "
    "window and return to the app.</p></body></html>";

inline constexpr std::string_view kUnexpectedState =
    "OAuth callback was missing an authorization code or had an unexpected state value.";
// The end of a sign-in whose one-time address someone other than the user's own browser asked
// for: another user of this computer, or a second request for it.
inline constexpr std::string_view kOneTimeMisused =
    "Someone else on this computer tried to use this sign-in's address, so the sign-in was "
    "stopped. Please try again.";
inline constexpr std::string_view kTimedOut =
    "Authorization timed out waiting for the browser. Please try again.";

}  // namespace brindlecove::connectors::framework::loopback

#pragma once

#include <string>
#include <string_view>

namespace brindlecove::runtime::redaction {

// What stands in place of every masked secret.
inline constexpr std::string_view kMarker = "<redacted>";

// Masks the credentials that free text (a log message, a provider's error text) may carry:
// whole `Authorization:` header lines, the token after "Bearer ", the values of key=value pairs
// whose key names a secret (code, secret, apikey, api_key, password, id_token, access_token,
// code_verifier, client_secret, refresh_token) and the values of members with those names, in
// snake_case or camelCase, written as JSON ({"accessToken":"…"}, also escaped inside a quoted
// text), as a printed dictionary ({'access_token': '…'}) or as a setting (client_secret="…",
// refresh_token:…).
// Text with nothing to mask comes back unchanged; applying it twice gives the same as once.
std::string redact(std::string_view text);

}  // namespace brindlecove::runtime::redaction

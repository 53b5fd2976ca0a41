#pragma once

// Connector settings from the process environment, read anew on every call (start-up has loaded
// the .env file into it). A variable that is undefined, not UTF-8, empty or only white space
// counts as unset; a set value is used exactly as set, untrimmed.
//
// The local OAuth callback settings of a connector share one shape and one check: a
// `<PREFIX>_OAUTH_REDIRECT_PORT`, a `<PREFIX>_OAUTH_REDIRECT_URI` on http or https at
// localhost:<port>/callback, and for https the `<PREFIX>_OAUTH_TLS_CERT_PATH` and
// `<PREFIX>_OAUTH_TLS_KEY_PATH` of existing files.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecove::connectors::framework::settings {

// The variable's value when it is set (above), untrimmed.
std::optional<std::string> setting(std::string_view name);

// Those of `names` that are not set, in their order.
std::vector<std::string> unset(std::initializer_list<std::string_view> names);

// An unsigned 16-bit decimal number: at most one leading '+', then digits only, nothing
// around them. Failures: "invalid digit found in string", "number too large to fit in target
// type".
std::expected<std::uint16_t, std::string_view> parse_port(std::string_view text);

// The port in the variable `name`: `default_port` when it is unset, else its value read by
// parse_port. Failure: "{name} is set but not a valid port number: {parse_port's reason}".
std::expected<std::uint16_t, std::string> port_setting(std::string_view name,
                                                       std::uint16_t default_port);

// What the callback check says about one connector: its variables, its defaults and the words
// of its messages.
struct RedirectWording {
    std::string_view prefix;         // "X": the variables are X_OAUTH_REDIRECT_PORT and so on
    std::uint16_t default_port = 0;  // the port without any setting
    bool default_https = false;      // the default URI is https://localhost:{port}/callback
    // Ends the host message: "this must match the redirect URI registered in … exactly."
    std::string_view host_clause;
    // The example of the explicit-port message, fixed text: "https://localhost:53688/callback".
    std::string_view port_example;
    // A connector whose callback setting has its own name sets it here ("X_REDIRECT_URI"); it
    // then has no port variable. Empty: <PREFIX>_OAUTH_REDIRECT_URI and the port variable.
    std::string_view uri_var = {};
    // The one host the callback may name, also that of the default URI.
    std::string_view host = "localhost";
    // Only http is accepted: "… has an unsupported scheme …: only http is supported for a
    // loopback redirect."
    bool http_only = false;
};

// The PEM certificate chain and private key of an https callback, paths as configured.
struct TlsFiles {
    std::string cert_path;
    std::string key_path;

    bool operator==(const TlsFiles&) const = default;
};

struct RedirectSettings {
    std::string redirect_uri;  // the URI variable unchanged, else the default with the port
    std::uint16_t redirect_port = 0;
    bool https = false;
    std::optional<TlsFiles> tls_files;  // exactly when https; both named regular files

    bool operator==(const RedirectSettings&) const = default;
};

// Reads and checks the callback settings, stopping at the first fault, whose message is the
// answer (each names the variable at fault). The TLS variables are read only for https.
std::expected<RedirectSettings, std::string> load_redirect(const RedirectWording& wording);

}  // namespace brindlecove::connectors::framework::settings

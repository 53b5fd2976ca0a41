/*
 * Reads connector settings from the environment and turns a connector's OAuth callback variables
 * into one checked result. Every variable goes through setting, so blank and non-UTF-8 values
 * count as unset throughout. load_redirect settles the port variable first, then builds the
 * default URI or checks the configured one against the connector's wording, and for https finishes
 * by locating the certificate and key. The first fault returns its message and the later checks do
 * not run.
 */
#include "connectors/framework/settings.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "runtime/env.hpp"
#include "runtime/localhost_tls.hpp"
#include "runtime/services.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::framework::settings {

std::optional<std::string> setting(std::string_view name) {
    auto value = runtime::env::get(name);
    // Trimming serves only the blank test. A value of " 8080" therefore counts as set and keeps
    // its space, which parse_port then refuses.
    if (!value || !support::text::is_valid_utf8(*value) || support::text::trim(*value).empty())
        return std::nullopt;
    return value;
}

std::vector<std::string> unset(std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (std::string_view name : names) {
        if (!setting(name))
            out.emplace_back(name);
    }
    return out;
}

std::expected<std::uint16_t, std::string_view> parse_port(std::string_view text) {
    // Only one sign is removed: "+8080" reads as 8080, "+" is left empty and fails below, and
    // "++80" fails at its second sign.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::unexpected("invalid digit found in string");
    // Digits are read from the left; the first fault found decides the message.
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::unexpected("invalid digit found in string");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps value at 65535 or less before the next step, so it never
        // exceeds 655359 and cannot wrap. It also decides the message: "70000x" is too large
        // before the x is seen, while "7x0000" is an invalid digit.
        if (value > 65535)
            return std::unexpected("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

std::expected<std::uint16_t, std::string> port_setting(std::string_view name,
                                                       std::uint16_t default_port) {
    auto value = setting(name);
    if (!value)
        return default_port;
    auto port = parse_port(*value);
    // A malformed value is an error and does not fall back to the default; only an unset variable
    // does.
    if (!port) {
        return std::unexpected(
            fmt::format("{} is set but not a valid port number: {}", name, port.error()));
    }
    return *port;
}

namespace {

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw, so a missing path or a failed lookup simply answers
    // false. Links are followed.
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

namespace {

// The refusal of the localhost certificate and key in the data folder, if they are refused.
std::optional<std::string> default_tls_refusal() {
    // Without a data folder there is no refusal to report, and the caller goes on to its "not
    // configured" messages.
    const auto& data_dir = runtime::services()->data_dir;
    if (!data_dir)
        return std::nullopt;
    return runtime::localhost_tls::refusal(*data_dir);
}

std::expected<TlsFiles, std::string> load_tls_files(const std::string& uri_var,
                                                    std::string_view prefix) {
    const std::string cert_var = fmt::format("{}_OAUTH_TLS_CERT_PATH", prefix);
    const std::string key_var = fmt::format("{}_OAUTH_TLS_KEY_PATH", prefix);
    auto cert = setting(cert_var);
    auto key = setting(key_var);
    // Start-up points unset variables at the certificate it makes in the data folder; when that
    // one is refused, the refusal (which file, why, the command) is the reason, not a setting.
    if (!cert || !key) {
        // Asked only when at least one path is unset; with both set, the state of the data
        // folder's pair does not matter.
        if (auto refused = default_tls_refusal())
            return std::unexpected(fmt::format(
                "{} uses https, but the localhost certificate made for it cannot be used: {}",
                uri_var, *refused));
    }
    if (!cert) {
        return std::unexpected(
            fmt::format("{} uses https, but {} is not configured. Set it to the path of a "
                        "PEM-encoded certificate (chain) for localhost.",
                        uri_var, cert_var));
    }
    if (!key) {
        return std::unexpected(fmt::format(
            "{} uses https, but {} is not configured. Set it to the path of a PEM-encoded "
            "private key for localhost.",
            uri_var, key_var));
    }
    // Only the kind of file is tested here; the PEM content is not read.
    if (!is_regular_file(*cert))
        return std::unexpected(fmt::format("{} ({}) does not point to a file.", cert_var, *cert));
    if (!is_regular_file(*key))
        return std::unexpected(fmt::format("{} ({}) does not point to a file.", key_var, *key));
    return TlsFiles{.cert_path = std::move(*cert), .key_path = std::move(*key)};
}

}  // namespace

std::expected<RedirectSettings, std::string> load_redirect(const RedirectWording& wording) {
    // A connector with its own URI variable skips the port variable, but its TLS variables are
    // still named from the prefix.
    const bool own_uri_var = !wording.uri_var.empty();
    const std::string port_var = fmt::format("{}_OAUTH_REDIRECT_PORT", wording.prefix);
    const std::string uri_var = own_uri_var ? std::string(wording.uri_var)
                                            : fmt::format("{}_OAUTH_REDIRECT_URI", wording.prefix);

    // Stays empty when the variable is unset, so the default port never takes part in the
    // agreement check further down. The name hides the function port_setting for the rest of this
    // body.
    std::optional<std::uint16_t> port_setting;
    if (auto text = own_uri_var ? std::nullopt : setting(port_var)) {
        // Parsed before the URI is looked at, so a malformed port fails even when the URI names a
        // good one.
        auto parsed = parse_port(*text);
        if (!parsed) {
            return std::unexpected(
                fmt::format("{} is set but not a valid port number: {}", port_var, parsed.error()));
        }
        port_setting = *parsed;
    }
    RedirectSettings out;
    auto uri = setting(uri_var);
    if (!uri) {
        out.redirect_port = port_setting.value_or(wording.default_port);
        out.https = wording.default_https;
        out.redirect_uri = fmt::format("{}://{}:{}/callback", out.https ? "https" : "http",
                                       wording.host, out.redirect_port);
    } else {
        auto url = support::url::parse(*uri);
        if (!url)
            return std::unexpected(
                fmt::format("{} is not a valid URL: {}", uri_var, url.error().message));
        // Comes before the general scheme check so that an http-only connector refuses https too,
        // with its own message.
        if (wording.http_only && url->scheme != "http") {
            return std::unexpected(fmt::format(
                "{} has an unsupported scheme {}: only http is supported for a loopback redirect.",
                uri_var, support::text::quoted(url->scheme)));
        }
        if (url->scheme == "https") {
            out.https = true;
        } else if (url->scheme != "http") {
            return std::unexpected(
                fmt::format("{} has an unsupported scheme {}: only http and https are supported.",
                            uri_var, support::text::quoted(url->scheme)));
        }
        if (url->host.value_or("") != wording.host) {
            return std::unexpected(fmt::format(
                "{} must use host {} (got {}), {}", uri_var, support::text::quoted(wording.host),
                support::text::quoted(url->host.value_or("")), wording.host_clause));
        }
        if (url->path != "/callback") {
            return std::unexpected(fmt::format("{} must use the path \"/callback\" (got {}).",
                                               uri_var, support::text::quoted(url->path)));
        }
        // The URL parser keeps a port written out; one equal to the scheme's default counts
        // as not named.
        const auto named_port = url->port;
        if (!named_port || named_port == support::url::default_port(url->scheme)) {
            return std::unexpected(fmt::format("{} must include an explicit port (e.g. {}).",
                                               uri_var, wording.port_example));
        }
        // A port variable of 9000 beside a URI on 9001 is refused; with the variable unset, the
        // URI's port stands alone.
        if (port_setting && *port_setting != *named_port) {
            return std::unexpected(fmt::format(
                "{} ({}) does not match the port in {} ({}), set only one, or make them agree.",
                port_var, *port_setting, uri_var, *named_port));
        }
        out.redirect_port = *named_port;
        out.redirect_uri = std::move(*uri);
    }
    // Plain http leaves here with tls_files empty. A default URI on https goes on to the
    // certificate check just as a configured one does.
    if (!out.https)
        return out;
    auto tls = load_tls_files(uri_var, wording.prefix);
    if (!tls)
        return std::unexpected(std::move(tls.error()));
    out.tls_files = std::move(*tls);
    return out;
}

}  // namespace brindlecove::connectors::framework::settings

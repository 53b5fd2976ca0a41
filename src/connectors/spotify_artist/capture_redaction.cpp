/*
 * Masks sensitive values in captured JSON records before they are written out as text.
 * redact_captured_entry walks a record in place and picks a treatment by member name: URLs have
 * their query and fragment pairs masked, sensitive names lose their whole value, and a body
 * preview is parsed and walked by the same function if it holds JSON. is_sensitive_key is the one
 * test behind both the member names and the URL pairs.
 */
#include "connectors/spotify_artist/artist_capture.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "connectors/spotify_artist/artist_session.hpp"
#include "runtime/redaction.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::spotify_artist::artist_capture {

namespace {

// Compared with reduced names, so each word must be lower-case letters or digits only; one with a
// dash would never match.
constexpr std::array<std::string_view, 8> kSensitive = {
    "cookie", "authorization", "auth", "token", "session", "bearer", "csrf", "secret"};
constexpr std::string_view kBodyPreview = "responseBodyPreview";
constexpr std::string_view kMarker = runtime::redaction::kMarker;

// The pairs of a query or fragment with sensitive values masked; whether any was.
bool mask_pairs(support::url::Pairs& pairs) {
    bool masked = false;
    for (auto& [name, value] : pairs) {
        if (is_sensitive_key(name)) {
            value = std::string(kMarker);
            masked = true;
        }
    }
    return masked;
}

// Relative addresses are completed as a page on the site would: "//host/p" gets only the scheme,
// "/p" and "p" both become a path under the site's host.
std::optional<support::url::Url> parse_against_site(std::string_view address) {
    if (auto absolute = support::url::parse(address))
        return std::move(*absolute);
    std::string joined;
    if (address.starts_with("//"))
        joined = fmt::format("https:{}", address);
    else if (address.starts_with('/'))
        joined = fmt::format("https://{}{}", artist_session::kSiteHost, address);
    else
        joined = fmt::format("https://{}/{}", artist_session::kSiteHost, address);
    if (auto relative = support::url::parse(joined))
        return std::move(*relative);
    return std::nullopt;
}

void redact_body(nlohmann::json& preview) {
    if (!preview.is_string())
        return;
    const std::string& text = preview.get_ref<const std::string&>();
    nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
    // Bare JSON values such as a number or a quoted string have no member names to judge by, so
    // they are redacted as plain text instead.
    if (!body.is_discarded() && (body.is_object() || body.is_array())) {
        redact_captured_entry(body);
        // The preview stays a string holding compact JSON; the replace handler substitutes invalid
        // UTF-8 where dump would otherwise throw.
        preview = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    preview = runtime::redaction::redact(text);
}

}  // namespace

// Matches anywhere in the name once case and punctuation are gone: "X-CSRF-Token" reduces to
// "xcsrftoken" and hits "token".
bool is_sensitive_key(std::string_view key) {
    std::string reduced;
    for (char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte) != 0)
            reduced += static_cast<char>(std::tolower(byte));
    }
    for (std::string_view word : kSensitive) {
        if (reduced.find(word) != std::string::npos)
            return true;
    }
    return false;
}

std::string redact_url_query_params(std::string_view address) {
    const auto parsed = parse_against_site(address);
    if (!parsed)
        return std::string(address);
    std::optional<std::string> query;
    if (parsed->query) {
        support::url::Pairs pairs = support::url::form_decode(*parsed->query);
        mask_pairs(pairs);
        // The query is written back re-encoded even when nothing was masked, so its escaping may
        // differ from the input's.
        query = support::url::form_encode(pairs);
    }
    std::optional<std::string> fragment = parsed->fragment;
    bool fragment_masked = false;
    if (fragment) {
        support::url::Pairs pairs = support::url::form_decode(*fragment);
        // A fragment is often not a list of pairs, so it is re-encoded only if something in it was
        // masked and otherwise kept as it was.
        if (mask_pairs(pairs)) {
            fragment = support::url::form_encode(pairs);
            fragment_masked = true;
        }
    }
    if (!query && !fragment_masked)
        return std::string(address);
    // The address before its query and fragment, as the parser wrote it.
    std::string_view href = parsed->href;
    // The fragment is cut before the query because a '?' may also occur inside a fragment.
    href = href.substr(0, href.find('#'));
    if (parsed->query)
        href = href.substr(0, href.find('?'));
    std::string out(href);
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

void redact_captured_entry(nlohmann::json& value) {
    if (value.is_array()) {
        for (auto& element : value)
            redact_captured_entry(element);
        return;
    }
    if (!value.is_object())
        return;
    for (auto& [key, member] : value.items()) {
        if (support::text::equals_ignore_ascii_case(key, "url")) {
            if (member.is_string())
                member = redact_url_query_params(member.get_ref<const std::string&>());
        } else if (is_sensitive_key(key)) {
            // Replaces the value whatever its type, so a nested object under such a name goes as a
            // whole and is not walked.
            member = std::string(kMarker);
        } else if (key == kBodyPreview) {
            redact_body(member);
        } else {
            redact_captured_entry(member);
        }
    }
}

std::string serialize(const std::vector<nlohmann::json>& records) {
    // nlohmann::json keeps object members ordered by key, byte by byte.
    return nlohmann::json(records).dump(2);
}

}  // namespace brindlecove::connectors::spotify_artist::artist_capture

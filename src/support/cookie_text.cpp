/*
 * Writes a Cookie as Set-Cookie text and reads such text back. parse() takes the name and value
 * from before the first ';' and lets for_each_attribute feed the rest to a visitor that fills in
 * the Cookie. attribute() uses the same walk to find a single attribute without building a Cookie.
 * The writer and the reader share the SameSite spellings and both make a partitioned cookie
 * secure. No state is kept between calls.
 */
#include "support/cookie_text.hpp"

#include <charconv>

#include "support/text.hpp"
#include "support/time.hpp"

namespace brindlecove::support::cookie {

namespace {

// parse() also matches against these spellings, so a change here alters what is read as well as
// what is written.
std::string_view same_site_text(SameSite same_site) {
    switch (same_site) {
        case SameSite::Strict:
            return "Strict";
        case SameSite::Lax:
            return "Lax";
        case SameSite::None:
            break;
    }
    return "None";
}

// The cast keeps bytes from 0x80 up from counting as negative, so UTF-8 text passes. A tab counts
// as a control character.
bool has_control(std::string_view s) {
    for (char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

// Calls `visit(name, value)` for each attribute after the first ';', both trimmed, until it
// answers false.
template <class Visit>
void for_each_attribute(std::string_view text, Visit visit) {
    std::size_t start = text.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = text.find(';', start + 1);
        const std::string_view part = text.substr(
            start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
        // Only the first '=' splits, so "Path=/a=b" has the value "/a=b". Without one, the whole
        // part is the name and the value is empty, as for "Secure". An empty part between two ';'
        // is visited with an empty name.
        const std::size_t equals = part.find('=');
        const std::string_view name = support::text::trim(part.substr(0, equals));
        const std::string_view value = equals == std::string_view::npos
                                           ? std::string_view{}
                                           : support::text::trim(part.substr(equals + 1));
        if (!visit(name, value))
            return;
        start = end;
    }
}

// The whole text must be a number in range: "-1" reads, while "3600s", "+5" and an overflowing
// value give nothing.
std::optional<std::int64_t> whole_number(std::string_view s) {
    std::int64_t n = 0;
    if (s.empty() || (s.front() == '+'))
        return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return n;
}

}  // namespace

std::string to_text(const Cookie& cookie) {
    std::string out = cookie.name;
    out += '=';
    out += cookie.value;
    if (cookie.http_only)
        out += "; HttpOnly";
    if (cookie.same_site) {
        out += "; SameSite=";
        out += same_site_text(*cookie.same_site);
    }
    if (cookie.partitioned)
        out += "; Partitioned";
    // Either flag leads here, so Secure is written once even when both are set.
    if (cookie.secure || cookie.partitioned)
        out += "; Secure";
    if (cookie.path) {
        out += "; Path=";
        out += *cookie.path;
    }
    if (cookie.domain) {
        std::string_view domain = *cookie.domain;
        // Drops however many dots lead, through a view, so the cookie itself is unchanged.
        while (domain.starts_with('.'))
            domain.remove_prefix(1);
        out += "; Domain=";
        out += domain;
    }
    if (cookie.max_age) {
        out += "; Max-Age=";
        out += std::to_string(*cookie.max_age);
    }
    if (cookie.expires_unix) {
        out += "; Expires=";
        out += support::time::format_imf_fixdate(*cookie.expires_unix);
    }
    return out;
}

std::optional<Cookie> parse(std::string_view text) {
    const std::string_view pair = text.substr(0, text.find(';'));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    Cookie cookie;
    cookie.name = std::string(support::text::trim(pair.substr(0, equals)));
    // The value runs on past any further '=': "a=b=c" gives "b=c". It may also be empty, as in
    // "sid=".
    cookie.value = std::string(support::text::trim(pair.substr(equals + 1)));
    if (cookie.name.empty() || has_control(cookie.name) || has_control(cookie.value))
        return std::nullopt;

    // The visitor always answers true, so the walk reaches the end and a later attribute
    // overwrites an earlier one. One that does not read changes nothing: "Path=/a; Path=b" keeps
    // "/a".
    for_each_attribute(text, [&cookie](std::string_view name, std::string_view value) {
        using support::text::equals_ignore_ascii_case;
        if (equals_ignore_ascii_case(name, "HttpOnly")) {
            cookie.http_only = true;
        } else if (equals_ignore_ascii_case(name, "Secure")) {
            cookie.secure = true;
        } else if (equals_ignore_ascii_case(name, "Partitioned")) {
            cookie.partitioned = true;
        } else if (equals_ignore_ascii_case(name, "SameSite")) {
            for (SameSite s : {SameSite::Strict, SameSite::Lax, SameSite::None}) {
                if (equals_ignore_ascii_case(value, same_site_text(s)))
                    cookie.same_site = s;
            }
        } else if (equals_ignore_ascii_case(name, "Path")) {
            if (value.starts_with('/') && !has_control(value))
                cookie.path = std::string(value);
        } else if (equals_ignore_ascii_case(name, "Domain")) {
            // Leading dots go, and any white space between them.
            for (std::string_view before; before != value;) {
                // Passes repeat until one changes nothing. ". .example.com" becomes
                // ".example.com", then "example.com", and a third pass ends the loop.
                before = value;
                while (value.starts_with('.'))
                    value.remove_prefix(1);
                value = support::text::trim(value);
            }
            // A value made only of dots is empty by now and is left out.
            if (!value.empty() && !has_control(value))
                cookie.domain = support::text::to_lower_ascii(value);
        } else if (equals_ignore_ascii_case(name, "Max-Age")) {
            if (auto seconds = whole_number(value))
                cookie.max_age = *seconds;
        } else if (equals_ignore_ascii_case(name, "Expires")) {
            if (auto date = support::time::parse_rfc2822(value))
                cookie.expires_unix = date->unix_seconds;
        }
        return true;
    });
    // Done after the walk, since Secure and Partitioned may come in either order or Secure may be
    // absent.
    if (cookie.partitioned)
        cookie.secure = true;
    return cookie;
}

// Stops at the first match, whereas parse() lets the last readable one count, so the two can
// differ on repeated attributes. The value is not checked, and it is a view, so the text must
// outlive it.
std::optional<std::string_view> attribute(std::string_view text, std::string_view name) {
    std::optional<std::string_view> found;
    for_each_attribute(text, [&](std::string_view key, std::string_view value) {
        if (!support::text::equals_ignore_ascii_case(key, name))
            return true;
        found = value;
        return false;
    });
    return found;
}

}  // namespace brindlecove::support::cookie

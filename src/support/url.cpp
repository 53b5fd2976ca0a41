/*
 * Escapes and unescapes URL text and splits URLs into parts with libcurl's URL parser. The two
 * encoders work byte by byte and differ in which bytes they leave alone; form_encode and
 * form_decode build on encode_query_value and percent_decode. parse loads the text into one curl
 * handle, reads the parts back and has the same handle write the whole URL, so the fields and href
 * come from one reading. origin reduces a Url to its same-origin triple, with default_port
 * supplying an unwritten port.
 */
#include "support/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <utility>

#include "support/text.hpp"

namespace brindlecove::support::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Tests the ASCII ranges directly, so the answer does not depend on the locale and bytes from 0x80
// up never count as letters.
bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Takes an unsigned byte because both halves index kHex: '/' is 0x2F, which gives 2 and 15 and so
// "%2F". A negative char would index before the table.
void append_escape(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

// Takes both letter cases, 'b' and 'B' each giving 11; -1 marks a character that is no hexadecimal
// digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

struct UrlHandleDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// One part of a parsed URL; nothing when the URL has no such part.
std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    // curl reports a missing part through its return code, which becomes an empty optional here. A
    // text it does return belongs to the caller, hence the copy and the curl_free.
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::string encode_query_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            append_escape(out, c);
        }
    }
    return out;
}

std::string form_encode(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Every pair adds at least its '=', so `out` is empty only before the first pair, even if
        // that pair's name and value are both empty.
        if (!out.empty()) {
            out.push_back('&');
        }
        out += encode_query_value(name);
        out.push_back('=');
        out += encode_query_value(value);
    }
    return out;
}

Pairs form_decode(std::string_view query) {
    Pairs pairs;
    // Pluses become spaces before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
    // gives "a b+c". The UTF-8 step comes last because one character can span several escapes,
    // such as %C3%A9.
    auto decode_part = [](std::string_view part) {
        std::string plus_as_space(part);
        for (char& c : plus_as_space) {
            if (c == '+') {
                c = ' ';
            }
        }
        return text::from_utf8_lossy(percent_decode(plus_as_space));
    };
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // Moves on before the empty-piece test, since the `continue` below would otherwise loop
        // forever on "&&".
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(decode_part(piece), std::string{});
        } else {
            pairs.emplace_back(decode_part(piece.substr(0, eq)), decode_part(piece.substr(eq + 1)));
        }
    }
    return pairs;
}

std::string encode_path_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '-' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            append_escape(out, c);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it is. Decoded
        // bytes are not scanned again: "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_default() const {
    return port ? port : default_port(scheme);
}

std::expected<Url, UrlError> parse(std::string_view text) {
    UrlHandle handle(curl_url());
    if (!handle) {
        return std::unexpected(UrlError{UrlErrorKind::Internal, "out of memory"});
    }
    const std::string input(text);
    // c_str() hands curl a NUL-terminated string, so with a NUL inside curl would see only the
    // text before it.
    if (input.find('\0') != std::string::npos) {
        return std::unexpected(UrlError{UrlErrorKind::Malformed, "the URL holds a NUL byte"});
    }
    // Any scheme is accepted; a URL without one is not guessed at.
    const CURLUcode rc =
        curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        return std::unexpected(UrlError{UrlErrorKind::Malformed, curl_url_strerror(rc)});
    }
    Url url;
    url.scheme = text::to_lower_ascii(get_part(handle.get(), CURLUPART_SCHEME).value_or(""));
    url.host = get_part(handle.get(), CURLUPART_HOST);
    if (url.host) {
        if (url.host->empty()) {
            url.host.reset();
        } else {
            *url.host = text::to_lower_ascii(*url.host);
        }
    }
    if (auto port = get_part(handle.get(), CURLUPART_PORT)) {
        // The parser has already refused ports outside 0 to 65535.
        std::uint16_t value = 0;
        const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        // from_chars stops at the first non-digit without an error, so the end pointer has to be
        // compared as well.
        if (ec != std::errc{} || end != port->data() + port->size()) {
            return std::unexpected(
                UrlError{UrlErrorKind::Malformed,
                         "Port number was not a decimal number between 0 and 65535"});
        }
        url.port = value;
    }
    url.user = get_part(handle.get(), CURLUPART_USER);
    url.password = get_part(handle.get(), CURLUPART_PASSWORD);
    url.path = get_part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query = get_part(handle.get(), CURLUPART_QUERY);
    url.fragment = get_part(handle.get(), CURLUPART_FRAGMENT);
    auto href = get_part(handle.get(), CURLUPART_URL);
    if (!href) {
        return std::unexpected(
            UrlError{UrlErrorKind::Malformed, "the URL could not be written back"});
    }
    url.href = std::move(*href);
    return url;
}

std::string Origin::to_string() const {
    std::string out = scheme + "://" + host.value_or("");
    // A scheme with no known default gives an empty optional, which differs from a set port, so
    // the port is written. With https, 443 is left out and 8443 is kept.
    if (port && port != default_port(scheme)) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

Origin origin(const Url& url) {
    return Origin{url.scheme,
                  url.host ? std::optional(text::to_lower_ascii(*url.host)) : std::nullopt,
                  url.port_or_default()};
}

}  // namespace brindlecove::support::url

#pragma once

// Percent-encoding (query and form values, one path segment), form decoding and URL parsing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecove::support::url {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded form of one name or value: A-Z a-z 0-9 * - . _ stay, a
// space becomes '+', every other byte becomes %XX (upper-case hexadecimal).
std::string encode_query_value(std::string_view value);

// Pairs joined as name=value with '&', each side encoded by `encode_query_value`, in order.
std::string form_encode(const Pairs& pairs);

// Splits a query or form body on '&', drops empty pieces, splits each at its first '=', reads
// '+' as a space and decodes %XX escapes; the bytes are then decoded as UTF-8 (ill-formed
// sequences replaced by U+FFFD). Order and repeats are kept.
Pairs form_decode(std::string_view query);

// One URL path segment: every byte other than A-Z a-z 0-9 - _ ~ is percent-encoded, the dot
// included, so the result can never be "." or ".." or hold a '/', '?' or '#'.
std::string encode_path_segment(std::string_view segment);

// Decodes %XX escapes (a '%' not followed by two hexadecimal digits stays as it is); '+' is
// left alone. The result is bytes and may not be UTF-8.
std::string percent_decode(std::string_view text);

enum class UrlErrorKind {
    Malformed,  // not an absolute URL with a scheme
    Internal,   // the URL parser could not be set up
};

struct UrlError {
    UrlErrorKind kind;
    std::string message;  // the URL parser's description
};

// A parsed absolute URL. Texts are as the parser normalised them (scheme and host in lower
// case); escapes in user, password, path and query are kept as written.
struct Url {
    std::string scheme;
    std::optional<std::string> host;    // IPv6 addresses keep their brackets
    std::optional<std::uint16_t> port;  // only when written in the URL
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string path;  // "/" at least for hierarchical URLs
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    // The whole URL as the parser writes it back from these parts (scheme in lower case, dot
    // segments resolved, "/" for an empty path). Opening this text opens what was checked.
    std::string href;

    // The explicit port, else the scheme's default (http/ws 80, https/wss 443, ftp 21).
    std::optional<std::uint16_t> port_or_default() const;
};

std::optional<std::uint16_t> default_port(std::string_view scheme);

std::expected<Url, UrlError> parse(std::string_view text);

// The (scheme, host, port) triple; two URLs are same-origin when their origins are equal.
struct Origin {
    std::string scheme;
    std::optional<std::string> host;    // ASCII lower case
    std::optional<std::uint16_t> port;  // explicit or default

    // "scheme://host" with ":port" only when the port is not the scheme's default.
    std::string to_string() const;
    friend bool operator==(const Origin&, const Origin&) = default;
};

Origin origin(const Url& url);

}  // namespace brindlecove::support::url

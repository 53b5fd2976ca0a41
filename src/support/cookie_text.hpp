#pragma once

// One cookie as the value of a Set-Cookie header (RFC 6265), in our own attribute order:
//
//   name=value; HttpOnly; SameSite=Lax; Partitioned; Secure; Path=/; Domain=example.com;
//   Max-Age=3600; Expires=Wed, 21 Oct 2026 07:28:00 GMT
//
// Each attribute is written only when the cookie has it; a partitioned cookie is always written
// Secure as well; the domain goes without a leading dot and the expiry as an HTTP date in GMT.
// The reader takes any Set-Cookie value: attributes in any order and case, unknown ones ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecove::support::cookie {

enum class SameSite { Strict, Lax, None };

struct Cookie {
    std::string name;
    std::string value;
    bool http_only = false;
    std::optional<SameSite> same_site;
    bool partitioned = false;
    bool secure = false;
    std::optional<std::string> path;
    std::optional<std::string> domain;         // without a leading dot
    std::optional<std::int64_t> max_age;       // whole seconds
    std::optional<std::int64_t> expires_unix;  // Unix seconds
    friend bool operator==(const Cookie&, const Cookie&) = default;
};

// The cookie's Set-Cookie text.
std::string to_text(const Cookie& cookie);

// Reads a Set-Cookie value. The name and value are taken as they are (trimmed, never
// percent-decoded). Nothing when there is no '=' before the first ';', the name is empty, or the
// name or value holds a control character. An attribute whose value does not read (an unknown
// SameSite, a Path not starting with '/', an empty Domain, a Max-Age that is not a whole number,
// an Expires that is not a date) is left out; for a repeated attribute the last one counts.
std::optional<Cookie> parse(std::string_view text);

// The value of the first attribute named `name` (ASCII case ignored) among the attributes after
// the first ';', trimmed; nothing when the text has no such attribute. A flag attribute answers
// an empty value.
std::optional<std::string_view> attribute(std::string_view text, std::string_view name);

}  // namespace brindlecove::support::cookie

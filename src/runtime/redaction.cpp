#include "runtime/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "support/text.hpp"

namespace brindlecove::runtime::redaction {

namespace {

namespace text = support::text;

constexpr std::array<std::string_view, 10> kSecretKeys = {
    "code",     "secret",       "apikey",        "api_key",       "password",
    "id_token", "access_token", "code_verifier", "client_secret", "refresh_token",
};
constexpr std::size_t kLongestSecretKey = 13;

constexpr std::string_view kHeaderName = "authorization:";
constexpr std::string_view kBearer = "Bearer ";

bool is_secret_key(std::string_view key) {
    if (key.size() > kLongestSecretKey) {
        return false;
    }
    for (std::string_view secret : kSecretKeys) {
        if (text::equals_ignore_ascii_case(key, secret)) {
            return true;
        }
    }
    return false;
}

// Bytes of the character at `pos`; an ill-formed byte counts as one character.
std::size_t char_length(std::string_view s, std::size_t pos) {
    auto cp = text::decode_at(s, pos);
    return cp ? cp->length : 1;
}

// Whole `Authorization:` header lines become the header name and the marker.
std::string mask_authorization_lines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t nl = s.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
        std::string_view line = s.substr(start, end - start);
        bool has_nl = nl != std::string_view::npos;
        std::string_view body = has_nl ? line.substr(0, line.size() - 1) : line;

        std::size_t i = 0;
        while (std::size_t n = text::white_space_length_at(body, i)) {
            i += n;
        }
        if (body.size() - i >= kHeaderName.size() &&
            text::equals_ignore_ascii_case(body.substr(i, kHeaderName.size()), kHeaderName)) {
            out.append(body.substr(0, i + kHeaderName.size()));
            out.push_back(' ');
            out.append(kMarker);
            if (has_nl) {
                out.push_back('\n');
            }
        } else {
            out.append(line);
        }
        start = end;
    }
    return out;
}

bool ends_bearer_token(std::string_view s, std::size_t pos) {
    return s[pos] == '"' || s[pos] == '\'' || text::white_space_length_at(s, pos) != 0;
}

// The token after each "Bearer " becomes the marker.
std::string mask_bearer_tokens(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t found = s.find(kBearer, pos);
        if (found == std::string_view::npos) {
            out.append(s.substr(pos));
            return out;
        }
        out.append(s.substr(pos, found - pos));
        out.append(kBearer);
        std::size_t p = found + kBearer.size();
        while (p < s.size() && !ends_bearer_token(s, p)) {
            p += char_length(s, p);
        }
        out.append(kMarker);
        pos = p;
    }
}

bool is_key_separator(std::string_view s, std::size_t pos, std::size_t& length) {
    char c = s[pos];
    if (c == '&' || c == ';' || c == '?' || c == '"') {
        length = 1;
        return true;
    }
    length = text::white_space_length_at(s, pos);
    return length != 0;
}

bool is_value_terminator(std::string_view s, std::size_t pos) {
    char c = s[pos];
    return c == '&' || c == ';' || c == '"' || text::white_space_length_at(s, pos) != 0;
}

// The values of secret-named key=value pairs become the marker.
std::string mask_key_values(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t rest = 0;
    while (true) {
        std::size_t eq = s.find('=', rest);
        if (eq == std::string_view::npos) {
            out.append(s.substr(rest));
            return out;
        }
        std::size_t key_start = rest;
        for (std::size_t p = rest; p < eq;) {
            std::size_t sep = 0;
            if (is_key_separator(s, p, sep)) {
                p += sep;
                key_start = p;
            } else {
                p += char_length(s, p);
            }
        }
        out.append(s.substr(rest, eq + 1 - rest));
        std::size_t value_end = eq + 1;
        while (value_end < s.size() && !is_value_terminator(s, value_end)) {
            value_end += char_length(s, value_end);
        }
        std::string_view value = s.substr(eq + 1, value_end - eq - 1);
        if (!value.empty() && is_secret_key(s.substr(key_start, eq - key_start))) {
            out.append(kMarker);
        } else {
            out.append(value);
        }
        rest = value_end;
    }
}

std::size_t skip_white_space(std::string_view s, std::size_t pos) {
    while (std::size_t n = text::white_space_length_at(s, pos)) {
        pos += n;
    }
    return pos;
}

// The characters of a member name. Digits, '-' and '.' only keep a longer name whole
// ("x-code", "v2code"), so that no secret name is found inside it.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Whether a member name names a secret, its camelCase humps read as underscores
// ("accessToken" and "AccessToken" as access_token, "clientSecret" as client_secret).
bool names_secret(std::string_view name) {
    std::string snake;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && i > 0 &&
            ((name[i - 1] >= 'a' && name[i - 1] <= 'z') ||
             (name[i - 1] >= '0' && name[i - 1] <= '9'))) {
            snake.push_back('_');
        }
        snake.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
        if (snake.size() > kLongestSecretKey) {
            return false;
        }
    }
    return is_secret_key(snake);
}

bool ends_bare_value(std::string_view s, std::size_t pos) {
    const char c = s[pos];
    return c == ',' || c == '}' || c == ']' || c == '"' || c == '\'' || c == '\\' || c == ';' ||
           c == '&' || text::white_space_length_at(s, pos) != 0;
}

// Just past the text of a value quoted with `quote` that begins at `start`: the next `quote`
// not escaped by a backslash, or the end of the text.
std::size_t quoted_value_end(std::string_view s, std::size_t start, char quote) {
    std::size_t p = start;
    while (p < s.size() && s[p] != quote) {
        p += s[p] == '\\' ? 2 : 1;
    }
    return std::min(p, s.size());
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// The value to mask of the member whose name is s[name_begin, name_end), if it names a secret.
// The name may stand in double quotes, in apostrophes, in escaped double quotes (a JSON text
// inside a quoted text) or bare; a ':' or '=' follows, white space around it allowed. A quoted
// value is masked after either; a bare value only after a ':' that follows a quoted name, or
// follows a bare name directly ("refresh_token:x"). A bare value after '=' is the key=value
// pass's; null, true and false, objects and arrays are not masked.
std::optional<Span> secret_member_value(std::string_view s, std::size_t name_begin,
                                        std::size_t name_end) {
    if (!names_secret(s.substr(name_begin, name_end - name_begin))) {
        return std::nullopt;
    }
    const char before = name_begin > 0 ? s[name_begin - 1] : '\0';
    bool escaped = false;
    bool quoted = false;
    std::size_t p = name_end;
    if (before == '"' && name_begin >= 2 && s[name_begin - 2] == '\\' &&
        s.substr(name_end, 2) == "\\\"") {
        escaped = true;
        p = name_end + 2;
    } else if ((before == '"' || before == '\'') && name_end < s.size() && s[name_end] == before) {
        quoted = true;
        p = name_end + 1;
    }
    const std::size_t separator = skip_white_space(s, p);
    if (separator >= s.size() || (s[separator] != ':' && s[separator] != '=')) {
        return std::nullopt;
    }
    // A bare "code:" is too common in prose ("status code: 403", "exit code: 1") to be read as
    // the sign-in code; quoted, it is a member like any other.
    const bool bare_name = !quoted && !escaped;
    const bool prose_word = bare_name && text::equals_ignore_ascii_case(
                                             s.substr(name_begin, name_end - name_begin), "code");
    const bool bare_allowed =
        s[separator] == ':' && (quoted || escaped || (separator == name_end && !prose_word));
    const std::size_t v = skip_white_space(s, separator + 1);
    if (v >= s.size()) {
        return std::nullopt;
    }

    Span value{};
    if (escaped && s.substr(v, 2) == "\\\"") {
        value.begin = v + 2;
        value.end = std::min(s.find("\\\"", value.begin), s.size());
    } else if (!escaped && (s[v] == '"' || s[v] == '\'')) {
        value.begin = v + 1;
        value.end = quoted_value_end(s, value.begin, s[v]);
    } else if (bare_allowed && s[v] != '{' && s[v] != '[' && !ends_bare_value(s, v)) {
        value.begin = v;
        value.end = v;
        while (value.end < s.size() && !ends_bare_value(s, value.end)) {
            value.end += char_length(s, value.end);
        }
        const std::string_view scalar = s.substr(value.begin, value.end - value.begin);
        if (scalar == "null" || scalar == "true" || scalar == "false") {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (value.end == value.begin) {
        return std::nullopt;
    }
    return value;
}

// The values of secret-named members in the forms of JSON, of JSON inside a quoted text, of
// Python's printed dictionaries and of settings files ({"accessToken":"…"}, {\"code\":\"…\"},
// {'access_token': '…'}, client_secret="…", refresh_token:…) become the marker.
std::string mask_members(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;  // s[0, copied) is in `out`
    std::size_t i = 0;
    while (i < s.size()) {
        if (!is_name_char(s[i]) || (i > 0 && is_name_char(s[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t name_end = i;
        while (name_end < s.size() && is_name_char(s[name_end])) {
            ++name_end;
        }
        const auto value = secret_member_value(s, i, name_end);
        if (!value) {
            i = name_end;
            continue;
        }
        out.append(s.substr(copied, value->begin - copied));
        out.append(kMarker);
        copied = value->end;
        i = value->end;
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace

std::string redact(std::string_view text) {
    std::string lines = mask_authorization_lines(text);
    std::string bearer = mask_bearer_tokens(lines);
    std::string pairs = mask_key_values(bearer);
    return mask_members(pairs);
}

}  // namespace brindlecove::runtime::redaction

#include "runtime/redaction.hpp"

#include <array>
#include <cstddef>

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

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool ends_json_scalar(char c) {
    return c == ',' || c == '}' || c == ']' || c == '"' || c == '\\';
}

// The values of secret-named JSON members ("access_token":"…", also inside a quoted JSON text
// where the quotes are written \") become the marker.
std::string mask_json_members(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;  // s[0, copied) is in `out`
    std::size_t search = 0;
    while (true) {
        std::size_t quote = s.find('"', search);
        if (quote == std::string_view::npos) {
            break;
        }
        search = quote + 1;
        std::size_t k = quote + 1;
        while (k < s.size() && k - quote <= kLongestSecretKey + 1 && is_key_char(s[k])) {
            ++k;
        }
        if (!is_secret_key(s.substr(quote + 1, k - quote - 1))) {
            continue;
        }
        bool escaped;
        std::size_t p;
        if (k < s.size() && s[k] == '"') {
            escaped = false;
            p = k + 1;
        } else if (k + 1 < s.size() && s[k] == '\\' && s[k + 1] == '"') {
            escaped = true;
            p = k + 2;
        } else {
            continue;
        }
        p = skip_white_space(s, p);
        if (p >= s.size() || s[p] != ':') {
            continue;
        }
        p = skip_white_space(s, p + 1);
        if (p >= s.size()) {
            continue;
        }

        std::size_t value_start;
        std::size_t value_end;
        if (!escaped && s[p] == '"') {
            value_start = p + 1;
            value_end = value_start;
            while (value_end < s.size() && s[value_end] != '"') {
                value_end += s[value_end] == '\\' ? 2 : 1;
            }
            value_end = std::min(value_end, s.size());
        } else if (escaped && s.substr(p, 2) == "\\\"") {
            value_start = p + 2;
            value_end = s.find("\\\"", value_start);
            if (value_end == std::string_view::npos) {
                value_end = s.size();
            }
        } else if (s[p] != '"' && s[p] != '{' && s[p] != '[' && s[p] != '\\') {
            value_start = p;
            value_end = p;
            while (value_end < s.size() && !ends_json_scalar(s[value_end]) &&
                   text::white_space_length_at(s, value_end) == 0) {
                value_end += char_length(s, value_end);
            }
            std::string_view scalar = s.substr(value_start, value_end - value_start);
            if (scalar == "null" || scalar == "true" || scalar == "false") {
                continue;
            }
        } else {
            continue;
        }
        if (value_end == value_start) {
            continue;
        }
        out.append(s.substr(copied, value_start - copied));
        out.append(kMarker);
        copied = value_end;
        search = value_end;
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace

std::string redact(std::string_view text) {
    std::string lines = mask_authorization_lines(text);
    std::string bearer = mask_bearer_tokens(lines);
    std::string pairs = mask_key_values(bearer);
    return mask_json_members(pairs);
}

}  // namespace brindlecove::runtime::redaction

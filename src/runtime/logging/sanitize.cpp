/*
 * Turns an event's message and fields into the text part of one log line. format_fields drives the
 * rest: it drops fields that is_secret_field_name recognises, then passes the message and each
 * remaining value through sanitize_value and escape_controls. The functions keep no state between
 * calls and return new strings.
 */
#include "runtime/logging/sanitize.hpp"

#include <array>

#include <fmt/format.h>

#include "runtime/redaction.hpp"
#include "support/text.hpp"

namespace brindlecove::runtime::logging {

namespace text = support::text;

namespace {

// Longer values without white space look like tokens or keys and are never shown.
constexpr std::size_t kLongestShownWord = 40;

constexpr std::array<std::string_view, 6> kSecretNames = {
    "token", "secret", "password", "access_token", "refresh_token", "authorization",
};
constexpr std::array<std::string_view, 3> kSecretSuffixes = {"_token", "_secret", "_password"};

}  // namespace

std::string sanitize_value(std::string_view value) {
    if (value.size() > kLongestShownWord && !text::contains_white_space(value)) {
        return std::string(runtime::redaction::kMarker);
    }
    return runtime::redaction::redact(value);
}

bool is_secret_field_name(std::string_view name) {
    std::string lower = text::to_lower_ascii(name);
    for (std::string_view secret : kSecretNames) {
        if (lower == secret) {
            return true;
        }
    }
    for (std::string_view suffix : kSecretSuffixes) {
        // Catches prefixed names: "Session_Token" is lowered to "session_token" and matches
        // "_token", while "token_count" does not. A bare "token" has no underscore, so it needs
        // its own place in kSecretNames.
        if (lower.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

std::string escape_controls(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::size_t pos = 0;
    while (pos < value.size()) {
        auto cp = text::decode_at(value, pos);
        if (!cp) {
            // A byte that is no part of a well-formed character: shown raw it would join the
            // bytes around it into whatever the reader's decoder makes of them.
            out.append(fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(value[pos])));
            // Stepping a single byte lets decoding pick up again at the very next one, so a stray
            // 0xff costs only itself, as \x{ff}.
            ++pos;
            continue;
        }
        std::string_view bytes = value.substr(pos, cp->length);
        pos += cp->length;
        if (!text::is_line_or_order_control(cp->value)) {
            out.append(bytes);
            continue;
        }
        switch (cp->value) {
            case U'\n':
                out.append("\\n");
                break;
            case U'\r':
                out.append("\\r");
                break;
            case U'\t':
                out.append("\\t");
                break;
            case U'\0':
                out.append("\\0");
                break;
            default:
                out.append(fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp->value)));
        }
    }
    return out;
}

std::string format_fields(std::string_view message, std::span<const Field> fields) {
    // Masking must run before escaping: redact finds header lines by their real line breaks, and
    // the 40-byte rule looks for real white space, which escaping would have turned into backslash
    // sequences.
    std::string out = escape_controls(sanitize_value(message));
    for (const Field& field : fields) {
        if (is_secret_field_name(field.name)) {
            continue;
        }
        out.push_back(' ');
        // A message "started" with a field port=80 gives "started port=80"; a field itself called
        // "message" adds only its value.
        if (field.name != "message") {
            out.append(field.name);
            out.push_back('=');
        }
        out.append(escape_controls(sanitize_value(field.value)));
    }
    return out;
}

}  // namespace brindlecove::runtime::logging

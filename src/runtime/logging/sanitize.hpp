#pragma once

// What the log shows of an event's fields.

#include <span>
#include <string>
#include <string_view>

#include "runtime/logging/log.hpp"

namespace brindlecove::runtime::logging {

// The masking of every logged value: a value longer than 40 bytes without any white space is
// replaced by "<redacted>" whole; any other value passes runtime::redaction::redact.
std::string sanitize_value(std::string_view value);

// True for field names that say they hold a secret (token, secret, password, access_token,
// refresh_token, authorization, or ending in _token, _secret, _password; ASCII case ignored).
// Such fields are never written.
bool is_secret_field_name(std::string_view name);

// Writes control characters (line breaks included) and bidirectional controls of a value as
// escapes, so that a value can never end or forge a log line nor reorder what it reads: \n, \r,
// \t, \0 and \u{hex} for the rest (support::text::is_line_or_order_control); a byte that is
// not part of well-formed UTF-8 as \x{hex}.
std::string escape_controls(std::string_view value);

// The fields part of a log line: the message first (bare), then `name=value` for each field
// that is not secret-named, separated by single spaces, each value sanitised and escaped.
std::string format_fields(std::string_view message, std::span<const Field> fields);

}  // namespace brindlecove::runtime::logging

/*
 * Hands values and messages back as unchanged copies, treats no field name as secret and leaves
 * the fields out of formatted text.
 */
#include "logging/sanitize.hpp"

namespace brindlecove::logging {

std::string sanitize_value(std::string_view value) {
    return std::string(value);
}

bool is_secret_field_name(std::string_view) {
    return false;
}

std::string escape_controls(std::string_view value) {
    return std::string(value);
}

std::string format_fields(std::string_view message, std::span<const Field>) {
    return std::string(message);
}

}  // namespace brindlecove::logging

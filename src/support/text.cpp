#include "support/text.hpp"

namespace brindlecove::support::text {

bool is_white_space(char32_t) {
    return false;
}
std::optional<CodePoint> decode_at(std::string_view, std::size_t) {
    return std::nullopt;
}
void append_utf8(std::string&, char32_t) {}
std::size_t white_space_length_at(std::string_view, std::size_t) {
    return 0;
}
std::string_view trim_start(std::string_view s) {
    return s;
}
std::string_view trim_end(std::string_view s) {
    return s;
}
std::string_view trim(std::string_view s) {
    return s;
}
bool contains_white_space(std::string_view) {
    return false;
}
bool is_valid_utf8(std::string_view) {
    return true;
}
std::string from_utf8_lossy(std::string_view s) {
    return std::string(s);
}
std::string to_lower_ascii(std::string_view s) {
    return std::string(s);
}
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a == b;
}
std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}
bool is_printable(char32_t) {
    return true;
}
bool is_grapheme_extend(char32_t) {
    return false;
}

}  // namespace brindlecove::support::text

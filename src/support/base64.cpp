#include "support/base64.hpp"

namespace brindlecove::support::base64 {

std::string Base64Error::message() const {
    return "Invalid padding";
}
std::string encode(std::span<const std::uint8_t>) {
    return {};
}
std::string encode(std::string_view) {
    return {};
}
std::expected<Bytes, Base64Error> decode(std::string_view) {
    return Bytes{};
}
std::string encode_url_nopad(std::span<const std::uint8_t>) {
    return {};
}
std::string encode_url_nopad(std::string_view) {
    return {};
}
std::expected<Bytes, Base64Error> decode_url_nopad(std::string_view) {
    return Bytes{};
}

}  // namespace brindlecove::support::base64

#include "support/url.hpp"

namespace brindlecove::support::url {

std::string encode_query_value(std::string_view v) {
    return std::string(v);
}
std::string form_encode(const Pairs&) {
    return {};
}
Pairs form_decode(std::string_view) {
    return {};
}
std::string encode_path_segment(std::string_view s) {
    return std::string(s);
}
std::string percent_decode(std::string_view s) {
    return std::string(s);
}
std::optional<std::uint16_t> Url::port_or_default() const {
    return port;
}
std::optional<std::uint16_t> default_port(std::string_view) {
    return std::nullopt;
}
std::expected<Url, UrlError> parse(std::string_view) {
    return std::unexpected(UrlError{UrlErrorKind::Internal, "not implemented"});
}
std::string Origin::to_string() const {
    return scheme;
}
Origin origin(const Url& u) {
    return Origin{u.scheme, u.host, u.port};
}

}  // namespace brindlecove::support::url

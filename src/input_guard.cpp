/*
 * Answers each check with a fixed result, whatever the input: the address, media-file and
 * report-path checks return an error text, and has_hidden_component returns false. checked_api_url
 * forwards to check_api_url with no second value, so both give the same message.
 */
#include "input_guard.hpp"

namespace brindlecove::input_guard {

std::expected<std::string, std::string> checked_api_url(std::string_view address) {
    return check_api_url(address, std::nullopt);
}

std::expected<std::string, std::string> check_api_url(std::string_view,
                                                      const std::optional<std::string>&) {
    return std::unexpected(std::string("the cloud API address is not a valid URL"));
}

std::expected<std::filesystem::path, std::string> checked_media_file(const std::filesystem::path&) {
    return std::unexpected(std::string("the path is not a file"));
}

std::expected<void, std::string> checked_report_path(const std::filesystem::path&) {
    return std::unexpected(std::string("the report needs a folder"));
}

bool has_hidden_component(const std::filesystem::path&) {
    return false;
}

}  // namespace brindlecove::input_guard

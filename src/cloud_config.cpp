/*
 * Both functions keep no state and return an empty optional, whatever text `validate` receives.
 */
#include "cloud_config.hpp"

namespace brindlecove::cloud_config {

std::optional<std::string> cloud_api_url() {
    return std::nullopt;
}

std::optional<std::string> validate(std::string_view) {
    return std::nullopt;
}

}  // namespace brindlecove::cloud_config

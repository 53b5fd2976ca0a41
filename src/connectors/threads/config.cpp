#include "connectors/threads/config.hpp"

namespace brindlecove::connectors::threads::config {

std::expected<framework::settings::RedirectSettings, std::string> parse_redirect_uri() {
    return framework::settings::load_redirect(kRedirectWording);
}

}  // namespace brindlecove::connectors::threads::config

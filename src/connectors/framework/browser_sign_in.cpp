#include "connectors/framework/browser_sign_in.hpp"

#include <utility>

#include <fmt/format.h>

#include "connectors/framework/broker/app_handle.hpp"
#include "runtime/services.hpp"
#include "support/random.hpp"

namespace brindlecove::connectors::framework::browser_sign_in {

std::expected<std::string, loopback::Error> new_state() {
    auto state = support::random::random_url_safe_token(kStateBytes);
    if (!state) {
        return std::unexpected(loopback::Error{
            loopback::ErrorKind::Other, fmt::format("{}{}", messages::kNoState, state.error())});
    }
    return std::move(*state);
}

loopback::Outcome run(const Road& road) {
    auto state = new_state();
    if (!state)
        return std::unexpected(std::move(state.error()));
    auto server = loopback::bind_loopback(road.settings, road.words);
    if (!server)
        return std::unexpected(std::move(server.error()));
    const std::string address = road.authorize_url(*state);
    if (auto opened = broker::app_handle::open_authorize_url(address, runtime::services()->app);
        !opened) {
        // `server` goes out of scope here, which closes the port.
        return std::unexpected(
            loopback::Error{loopback::ErrorKind::Other,
                            fmt::format("{}{}", messages::kBrowserNotOpened, opened.error())});
    }
    return loopback::await_callback(std::move(*server), *state, road.wait);
}

}  // namespace brindlecove::connectors::framework::browser_sign_in

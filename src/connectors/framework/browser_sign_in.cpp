/*
 * Drives an OAuth sign-in that ends in a redirect to a local port. One call makes the random
 * state, binds the callback server, works out the redirect URI, has the browser opened and blocks
 * until the code arrives. Each step needs the result of an earlier one, so the first error ends
 * the run and is returned.
 */
#include "connectors/framework/browser_sign_in.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "connectors/framework/broker/app_handle.hpp"
#include "runtime/services.hpp"
#include "support/random.hpp"

namespace brindlecove::connectors::framework::browser_sign_in {

// The generator's error is plain text, so it is wrapped here into the loopback error type that the
// rest of the sign-in returns.
std::expected<std::string, loopback::Error> new_state() {
    auto state = support::random::random_url_safe_token(kStateBytes);
    if (!state) {
        return std::unexpected(loopback::Error{
            loopback::ErrorKind::Other, fmt::format("{}{}", messages::kNoState, state.error())});
    }
    return std::move(*state);
}

std::string with_port(std::string_view redirect_uri, std::uint16_t port) {
    const std::size_t scheme_end = redirect_uri.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(redirect_uri);
    const std::size_t authority = scheme_end + 3;
    // Without a slash after the authority, find gives npos and the minimum turns it into the end
    // of the text, so the final substr adds nothing.
    const std::size_t path = std::min(redirect_uri.find('/', authority), redirect_uri.size());
    const std::size_t colon = redirect_uri.rfind(':', path);
    if (colon == std::string_view::npos || colon < authority)
        return std::string(redirect_uri);
    return fmt::format("{}{}{}", redirect_uri.substr(0, colon + 1), port,
                       redirect_uri.substr(path));
}

std::expected<SignedIn, loopback::Error> run(const Road& road) {
    auto state = new_state();
    if (!state)
        return std::unexpected(std::move(state.error()));
    // Binding comes before the address is built, because a configured port 0 has no real number
    // until then.
    auto server = loopback::bind_loopback(road.settings, road.words);
    if (!server)
        return std::unexpected(std::move(server.error()));
    // A configured port 0 listens where the system chose: the provider is told that port.
    std::string redirect_uri = road.settings.redirect_port == 0
                                   ? with_port(road.settings.redirect_uri, server->redirect_port())
                                   : road.settings.redirect_uri;
    // The browser's command line is every local user's to read: it is given a one-time address
    // of ours, which redirects the user's own browser to the authorization address once.
    auto one_time = server->open_one_time_address(road.authorize_url(*state, redirect_uri),
                                                  {.clock = road.wait.clock,
                                                   .connection_time = road.wait.connection_time,
                                                   .peer_owner = road.wait.peer_owner});
    if (!one_time)
        return std::unexpected(std::move(one_time.error()));
    if (auto opened =
            broker::app_handle::open_authorize_url(one_time->address(), runtime::services()->app);
        !opened) {
        // `server` goes out of scope here, which closes the port.
        return std::unexpected(
            loopback::Error{loopback::ErrorKind::Other,
                            fmt::format("{}{}", messages::kBrowserNotOpened, opened.error())});
    }
    loopback::WaitOptions wait = road.wait;
    // A pointer to the local one-time address, which stays alive until the blocking wait below has
    // returned.
    wait.one_time = &*one_time;
    auto code = loopback::await_callback(std::move(*server), *state, wait);
    if (!code)
        return std::unexpected(std::move(code.error()));
    return SignedIn{std::move(*code), std::move(redirect_uri)};
}

}  // namespace brindlecove::connectors::framework::browser_sign_in

#pragma once

// The browser sign-in road over the local OAuth callback server, the same for every connector
// that receives its authorization code on 127.0.0.1: a fresh `state`, the callback port bound
// before anything is shown to the user, the authorization page opened in the system browser
// through a one-time address of ours (loopback::OneTimeAddress), then the wait for the redirect.
// The port is released on every way out: when the browser cannot be opened, and when the wait ends.
//
//   auto signed_in = browser_sign_in::run(
//       {.settings = redirect, .words = kLoopbackWords,
//        .authorize_url = [&](std::string_view state, std::string_view redirect_uri) { … }});
//
// The connector loads its settings before, and exchanges the code after, with the redirect URI
// the authorization page was given: for a configured port 0, the port the system chose.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "connectors/framework/loopback.hpp"
#include "connectors/framework/loopback_types.hpp"
#include "connectors/framework/settings.hpp"

namespace brindlecove::connectors::framework::browser_sign_in {

// The length in bytes of the random `state` value; its URL-safe base64 has 32 characters.
inline constexpr std::size_t kStateBytes = 24;

namespace messages {
// Followed by the opener's error text.
inline constexpr std::string_view kBrowserNotOpened = "failed to open the system browser: ";
// Followed by the random generator's error text.
inline constexpr std::string_view kNoState = "failed to generate the OAuth state value: ";
}  // namespace messages

// A new `state` value: 24 bytes of the secure random generator as URL-safe base64 without
// padding. Other when the generator fails.
std::expected<std::string, loopback::Error> new_state();

struct Road {
    settings::RedirectSettings settings;  // the checked callback settings
    loopback::Words words;                // the connector's words for the callback server
    // The authorization page's address carrying `state` and `redirect_uri`.
    std::function<std::string(std::string_view state, std::string_view redirect_uri)> authorize_url;
    loopback::WaitOptions wait = {};
};

// What the browser brought back: the authorization code, and the redirect URI it was sent to
// (the settings' own, with the bound port in place of a configured 0).
struct SignedIn {
    std::string code;
    std::string redirect_uri;
};

// `redirect_uri` with `port` as its port: the digits after the last ':' of its authority.
std::string with_port(std::string_view redirect_uri, std::uint16_t port);

// Runs the road and answers what the browser brought back, or the first failure: the state (Other),
// the bind (see loopback::bind_loopback), the browser (Other "failed to open the system
// browser: {}"), the wait (see loopback::await_callback). The browser is opened through the
// process's application handle.
std::expected<SignedIn, loopback::Error> run(const Road& road);

}  // namespace brindlecove::connectors::framework::browser_sign_in

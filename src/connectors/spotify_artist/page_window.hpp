#pragma once

// One hidden reader window: opened with the polling script (page_text.hpp), loaded, and waited
// for until its title reports the page text, the page navigates to the sign-in host, the window
// goes away or the wait runs out. The window is closed on every way out.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/web_windows.hpp"

namespace brindlecove::connectors::spotify_artist::page_window {

struct PageRead {
    std::string label;
    std::string url;
    std::string prefix;  // the polling script's title prefix
    std::string script;
    // The window's cookie store: kNoCookies, or one the caller holds open (and has filled)
    // for the length of the read.
    platform::CookieStoreId store = platform::kNoCookies;
    // A navigation whose target has exactly this host ends the read as Redirected.
    std::optional<std::string> redirect_host;
    std::chrono::milliseconds wait{0};
};

enum class End { Found, NotFound, Redirected, Closed, TimedOut };

struct Outcome {
    End end = End::TimedOut;
    std::string text;  // the page text of Found
};

// The current Unix time in milliseconds for a window's label; 0 before 1970.
std::int64_t unix_millis_or_zero();

// The outcome, or the host's error text when the window could not be opened.
std::expected<Outcome, std::string> read_page(platform::WebWindows& windows, const PageRead& read);

}  // namespace brindlecove::connectors::spotify_artist::page_window

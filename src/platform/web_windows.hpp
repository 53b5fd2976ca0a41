#pragma once

// Further windows that show a remote site in the system web view, for readers that sign in to a
// site or read its pages. Every member is called from a worker thread: windows live on the main
// loop, and a call made on the main thread answers an error rather than waiting for itself.
//
// Hooks run on the main thread and must only hand their news on (post into a channel); they
// never block. Cookie changes, navigations and close requests are queued in the order they are
// made, and a navigation, close or cookie query waits for the cookie changes queued before it.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/cookie_text.hpp"

namespace brindlecove::platform {

using support::cookie::Cookie;

// Which cookie store a window's web view uses. SiteSession: one store shared by every window
// that asks for it, held in memory only (never in a file), apart from the main page's.
// NoCookies: a store of its own that accepts no cookies at all.
enum class CookieStore { SiteSession, NoCookies };

struct WebWindowOptions {
    // The window's wanted label; a label already taken gets "-2", "-3" … appended.
    std::string label;
    bool visible = true;  // hidden windows are drawn off-screen, so their timers run at full rate
    std::string title;
    std::string url;     // https only; empty: the window opens without loading a page
    std::string script;  // run in the top frame at document start; none when empty
    CookieStore cookies = CookieStore::SiteSession;
};

struct WebWindowHooks {
    std::function<void(const std::string& title)> title_changed;
    // Each top-level navigation's target, redirects included; navigations are never held up.
    std::function<void(const std::string& url)> navigated;
    // The user asked to close the window; the close goes ahead.
    std::function<void()> close_requested;
};

using WebResult = std::expected<void, std::string>;

class WebWindows {
  public:
    virtual ~WebWindows() = default;

    // Opens a window and answers the label it got.
    virtual std::expected<std::string, std::string> open(WebWindowOptions options,
                                                         WebWindowHooks hooks) = 0;
    virtual WebResult navigate(std::string_view label, std::string_view url) = 0;
    // Closes the window; a window already gone counts as closed.
    virtual WebResult close(std::string_view label) = 0;

    // The cookies the store would send to `url`, and every cookie of the store. The caller waits
    // for the answer, at most the host's bound.
    virtual std::expected<std::vector<Cookie>, std::string> cookies_for(CookieStore store,
                                                                        std::string_view url) = 0;
    virtual std::expected<std::vector<Cookie>, std::string> all_cookies(CookieStore store) = 0;
    // Queue a change of the store; answers once it is queued, not applied.
    virtual WebResult set_cookie(CookieStore store, const Cookie& cookie) = 0;
    virtual WebResult delete_cookie(CookieStore store, const Cookie& cookie) = 0;
    // Waits until the changes queued before it are applied (at most the host's bound).
    virtual WebResult settle(CookieStore store) = 0;
};

}  // namespace brindlecove::platform

#pragma once

// Further windows that show a remote site in the system web view, for readers that sign in to a
// site or read its pages. Every member is called from a worker thread: windows live on the main
// loop, and a call made on the main thread answers an error rather than waiting for itself.
//
// Hooks run on the main thread and must only hand their news on (post into a channel); they
// never block. Cookie changes, navigations and close requests are queued in the order they are
// made, and a navigation, close or cookie query waits for the cookie changes queued before it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cookie_text.hpp"

namespace brindlecove::platform {

using support::cookie::Cookie;

// Names a cookie store. kNoCookies is a store that accepts no cookies at all, shared by the
// windows that ask for it; every other value names a store that a caller opened
// (WebWindows::open_cookie_store) and that no other store's windows see.
using CookieStoreId = std::uint64_t;
inline constexpr CookieStoreId kNoCookies = 0;

// Holds a cookie store that a caller opened: held in memory only (never in a file), apart from
// the main page's store and from every other. Ending the handle removes the store and every
// cookie in it, and closes any window still open on it; that end is queued like the store's
// other requests, so the changes, navigations and closes queued before it go first.
class CookieStoreHandle {
  public:
    CookieStoreHandle() = default;
    CookieStoreHandle(CookieStoreId id, std::function<void(CookieStoreId)> end)
        : id_(id), end_(std::move(end)) {}
    ~CookieStoreHandle() { reset(); }
    CookieStoreHandle(CookieStoreHandle&& other) noexcept
        : id_(std::exchange(other.id_, kNoCookies)), end_(std::exchange(other.end_, nullptr)) {}
    CookieStoreHandle& operator=(CookieStoreHandle&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, kNoCookies);
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    CookieStoreHandle(const CookieStoreHandle&) = delete;
    CookieStoreHandle& operator=(const CookieStoreHandle&) = delete;

    // kNoCookies once ended (or for a handle that holds no store).
    CookieStoreId id() const { return id_; }

    // Ends the store now.
    void reset() {
        auto end = std::exchange(end_, nullptr);
        const CookieStoreId id = std::exchange(id_, kNoCookies);
        if (end)
            end(id);
    }

  private:
    CookieStoreId id_ = kNoCookies;
    std::function<void(CookieStoreId)> end_;
};

struct WebWindowOptions {
    // The window's wanted label; a label already taken gets "-2", "-3" … appended.
    std::string label;
    bool visible = true;  // hidden windows are drawn off-screen, so their timers run at full rate
    std::string title;
    std::string url;     // https only; empty: the window opens without loading a page
    std::string script;  // run in the top frame at document start; none when empty
    CookieStoreId cookies = kNoCookies;  // an open store of the caller's, or none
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

    // Opens a cookie store of the caller's own, empty; it lasts until the handle ends.
    virtual std::expected<CookieStoreHandle, std::string> open_cookie_store() = 0;

    // The cookies the store would send to `url`, and every cookie of the store. The caller waits
    // for the answer, at most the host's bound. A store that is not open answers an error.
    virtual std::expected<std::vector<Cookie>, std::string> cookies_for(CookieStoreId store,
                                                                        std::string_view url) = 0;
    virtual std::expected<std::vector<Cookie>, std::string> all_cookies(CookieStoreId store) = 0;
    // Queue a change of the store; answers once it is queued, not applied. kNoCookies refuses
    // every cookie set into it.
    virtual WebResult set_cookie(CookieStoreId store, const Cookie& cookie) = 0;
    virtual WebResult delete_cookie(CookieStoreId store, const Cookie& cookie) = 0;
    // Waits until the changes queued before it are applied (at most the host's bound).
    virtual WebResult settle(CookieStoreId store) = 0;
};

}  // namespace brindlecove::platform

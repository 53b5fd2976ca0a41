// A window host for unit tests: no GTK, no display. It keeps the cookie stores as lists (the
// stores callers open numbered 1, 2, … in order), records every call in order, and lets a test
// script what the windows do: cookies that appear once a number of cookie queries has passed,
// pages that set cookies in their window's store, a user who closes the window, calls that fail.
//
//   auto windows = std::make_shared<FakeWebWindows>();
//   windows->appear_after(2, {session_cookie});  // the third query finds it
//   HeadlessContext app({.web_windows = windows});
//   windows->serve([](const std::string& url, const auto& hooks) { hooks.title_changed("…"); });
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_windows.hpp"

namespace brindlecove::testing {

class FakeWebWindows final : public platform::WebWindows {
  public:
    struct Opened {
        platform::WebWindowOptions options;
        std::string label;
    };

    std::expected<std::string, std::string> open(platform::WebWindowOptions options,
                                                 platform::WebWindowHooks hooks) override;
    platform::WebResult navigate(std::string_view label, std::string_view url) override;
    platform::WebResult close(std::string_view label) override;
    std::expected<platform::CookieStoreHandle, std::string> open_cookie_store() override;
    std::expected<std::vector<platform::Cookie>, std::string> cookies_for(
        platform::CookieStoreId store, std::string_view url) override;
    std::expected<std::vector<platform::Cookie>, std::string> all_cookies(
        platform::CookieStoreId store) override;
    platform::WebResult set_cookie(platform::CookieStoreId store,
                                   const platform::Cookie& cookie) override;
    platform::WebResult delete_cookie(platform::CookieStoreId store,
                                      const platform::Cookie& cookie) override;
    platform::WebResult settle(platform::CookieStoreId store) override;

    // The store's cookies now; they are what both queries answer (cookies_for filters by the
    // address's host against each cookie's domain). An ended store holds none.
    std::vector<platform::Cookie> cookies(platform::CookieStoreId store) const;
    // How many opened stores have not ended yet.
    std::size_t open_stores() const;
    // After `queries` more cookie queries, these cookies join the store that is queried then.
    void appear_after(std::size_t queries, std::vector<platform::Cookie> cookies);
    // The next window the user closes as soon as it is open.
    void close_on_open();
    // The user asks the open window `label` to close (its hook runs; the window stays until it
    // is closed).
    void user_closes(const std::string& label);
    // What the page of a window does when it loads an address (at open with an address, and at
    // every navigate): it may report titles, navigations or a close through the hooks. The
    // window's own cookies are those of its store at that moment.
    using Page = std::function<void(const std::string& url, const platform::WebWindowHooks& hooks)>;
    void serve(Page page);
    // The same, told the window's store as well.
    using StorePage = std::function<void(const std::string& url, platform::CookieStoreId store,
                                         const platform::WebWindowHooks& hooks)>;
    void serve(StorePage page);
    // open() answers this error.
    void fail_open(std::string error);
    // Cookie queries answer this error once `after` more queries have been answered.
    void fail_queries(std::string error, std::size_t after = 0);

    std::vector<Opened> opened() const;
    // Labels of windows open now.
    std::vector<std::string> open_labels() const;
    // Every call, in order: "open <label>", "close <label>", "open store <id>",
    // "end store <id>", "query", "set <name>", "delete <name>", "settle".
    std::vector<std::string> calls() const;
    std::vector<platform::Cookie> deleted() const;

  private:
    // Counts a query of `store`; answers the error it fails with, if it does.
    std::optional<std::string> count_query(platform::CookieStoreId store);

    mutable std::mutex mutex_;
    struct Window {
        platform::WebWindowHooks hooks;
        platform::CookieStoreId store;
    };
    // Ends an opened store: it and its cookies go, and so do the windows still open on it.
    void end_store(platform::CookieStoreId store);
    // Whether the store can be asked: kNoCookies or one open now.
    bool usable(platform::CookieStoreId store) const;

    std::map<platform::CookieStoreId, std::vector<platform::Cookie>> stores_;
    platform::CookieStoreId next_store_ = platform::kNoCookies + 1;
    std::map<std::string, Window, std::less<>> windows_;
    std::vector<Opened> opened_;
    std::vector<std::string> calls_;
    std::vector<platform::Cookie> deleted_;
    std::optional<std::pair<std::size_t, std::vector<platform::Cookie>>> appearing_;
    bool close_on_open_ = false;
    StorePage page_;
    std::optional<std::string> open_error_;
    std::optional<std::pair<std::size_t, std::string>> query_error_;
};

}  // namespace brindlecove::testing

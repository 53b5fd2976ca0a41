// A window host for unit tests: no GTK, no display. It keeps the cookie stores as lists, records
// every call in order, and lets a test script what the windows do: cookies that appear once a
// number of cookie queries has passed, a user who closes the window, calls that fail.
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
    std::expected<std::vector<platform::Cookie>, std::string> cookies_for(
        platform::CookieStore store, std::string_view url) override;
    std::expected<std::vector<platform::Cookie>, std::string> all_cookies(
        platform::CookieStore store) override;
    platform::WebResult set_cookie(platform::CookieStore store,
                                   const platform::Cookie& cookie) override;
    platform::WebResult delete_cookie(platform::CookieStore store,
                                      const platform::Cookie& cookie) override;
    platform::WebResult settle(platform::CookieStore store) override;

    // The store's cookies now; they are what both queries answer (cookies_for filters by the
    // address's host against each cookie's domain).
    void put(platform::CookieStore store, std::vector<platform::Cookie> cookies);
    std::vector<platform::Cookie> cookies(platform::CookieStore store) const;
    // After `queries` more cookie queries, these cookies join the site-session store.
    void appear_after(std::size_t queries, std::vector<platform::Cookie> cookies);
    // The next window the user closes as soon as it is open.
    void close_on_open();
    // What the page of a window does when it loads an address (at open with an address, and at
    // every navigate): it may report titles, navigations or a close through the hooks. The
    // window's own cookies are those of its store at that moment.
    using Page = std::function<void(const std::string& url, const platform::WebWindowHooks& hooks)>;
    void serve(Page page);
    // open() answers this error.
    void fail_open(std::string error);
    // Cookie queries answer this error once `after` more queries have been answered.
    void fail_queries(std::string error, std::size_t after = 0);

    std::vector<Opened> opened() const;
    // Labels of windows open now.
    std::vector<std::string> open_labels() const;
    // Every call, in order: "open <label>", "close <label>", "query", "set <name>",
    // "delete <name>", "settle".
    std::vector<std::string> calls() const;
    std::vector<platform::Cookie> deleted() const;

  private:
    // Counts a query; answers the error it fails with, if it does.
    std::optional<std::string> count_query();

    mutable std::mutex mutex_;
    std::map<platform::CookieStore, std::vector<platform::Cookie>> stores_;
    std::map<std::string, platform::WebWindowHooks, std::less<>> windows_;
    std::vector<Opened> opened_;
    std::vector<std::string> calls_;
    std::vector<platform::Cookie> deleted_;
    std::optional<std::pair<std::size_t, std::vector<platform::Cookie>>> appearing_;
    bool close_on_open_ = false;
    Page page_;
    std::optional<std::string> open_error_;
    std::optional<std::pair<std::size_t, std::string>> query_error_;
};

}  // namespace brindlecove::testing

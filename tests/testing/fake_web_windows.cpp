/*
 * Keeps windows, cookie stores and a log of calls in memory, all guarded by one mutex. Opening a
 * window picks a free label, ties the window to a cookie store and then runs the scripted page, as
 * a navigation does. Hooks and page scripts are copied under the lock and run after it is
 * released, because the mutex is not recursive and a script may call back into this object. Both
 * cookie queries pass through one counter that decides when scripted cookies arrive and when
 * scripted errors begin.
 */
#include "testing/fake_web_windows.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brindlecove::testing {

namespace {

// The host of an https address, or the address itself.
std::string_view host_of(std::string_view url) {
    if (url.starts_with("https://"))
        url.remove_prefix(8);
    // Without a slash, find gives npos and the whole rest is taken. A port stays in the result,
    // which views the caller's string.
    return url.substr(0, url.find('/'));
}

bool domain_matches(std::string_view host, const std::optional<std::string>& domain) {
    // A cookie without a domain matches no host, so all_cookies returns it but cookies_for does
    // not.
    if (!domain)
        return false;
    return host == *domain || (host.size() > domain->size() && host.ends_with(*domain) &&
                               host[host.size() - domain->size() - 1] == '.');
}

}  // namespace

std::expected<std::string, std::string> FakeWebWindows::open(platform::WebWindowOptions options,
                                                             platform::WebWindowHooks hooks) {
    std::unique_lock lock(mutex_);
    // The error is copied and stays set, so later opens fail too; a failed open leaves no entry in
    // the log.
    if (open_error_)
        return std::unexpected(*open_error_);
    if (!usable(options.cookies))
        return std::unexpected(std::string("the cookie store is not open"));
    std::string label = options.label;
    // With "main" and "main-2" open, a third "main" becomes "main-3". Closed windows free their
    // labels.
    for (int n = 2; windows_.contains(label); ++n)
        label = fmt::format("{}-{}", options.label, n);
    calls_.push_back("open " + label);
    opened_.push_back({options, label});
    // Applies to one open only. The window never enters windows_ and its page does not run, yet
    // open still succeeds with the label.
    if (close_on_open_) {
        close_on_open_ = false;
        calls_.push_back("user closes " + label);
        lock.unlock();
        if (hooks.close_requested)
            hooks.close_requested();
        return label;
    }
    windows_.emplace(label, Window{hooks, options.cookies});
    const StorePage page = page_;
    lock.unlock();
    // The page runs before open returns, so hooks can fire before the caller knows the label.
    if (page && !options.url.empty())
        page(options.url, options.cookies, hooks);
    return label;
}

platform::WebResult FakeWebWindows::navigate(std::string_view label, std::string_view url) {
    std::unique_lock lock(mutex_);
    calls_.push_back(fmt::format("navigate {} {}", label, url));
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::unexpected(fmt::format("no window {}", label));
    // A copy, since the page may close this window and so erase the map entry.
    const Window window = it->second;
    const StorePage page = page_;
    lock.unlock();
    if (page)
        page(std::string(url), window.store, window.hooks);
    return {};
}

platform::WebResult FakeWebWindows::close(std::string_view label) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("close {}", label));
    // Closing an unknown label also succeeds. No hook runs, and the store keeps its cookies.
    if (auto it = windows_.find(label); it != windows_.end())
        windows_.erase(it);
    return {};
}

std::expected<platform::CookieStoreHandle, std::string> FakeWebWindows::open_cookie_store() {
    std::lock_guard lock(mutex_);
    if (open_error_)
        return std::unexpected(*open_error_);
    const platform::CookieStoreId id = next_store_++;
    // Creating the empty entry is what makes usable accept this id.
    stores_[id];
    calls_.push_back(fmt::format("open store {}", id));
    // The callback captures this, so the fake must still exist whenever the handle runs it.
    return platform::CookieStoreHandle(id,
                                       [this](platform::CookieStoreId store) { end_store(store); });
}

void FakeWebWindows::end_store(platform::CookieStoreId store) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("end store {}", store));
    stores_.erase(store);
    // These windows go without a hook call or a "close" entry in the log.
    std::erase_if(windows_, [store](const auto& item) { return item.second.store == store; });
}

bool FakeWebWindows::usable(platform::CookieStoreId store) const {
    return store == platform::kNoCookies || stores_.contains(store);
}

// The caller must hold mutex_ and read the store only afterwards, so that cookies arriving now are
// in the answer.
std::optional<std::string> FakeWebWindows::count_query(platform::CookieStoreId store) {
    calls_.push_back("query");
    if (appearing_) {
        // With a count of 2, two queries lower it to 0 and the third adds the cookies. If that
        // query is for kNoCookies, they are dropped.
        if (appearing_->first == 0) {
            if (store != platform::kNoCookies) {
                auto& cookies = stores_[store];
                cookies.insert(cookies.end(), appearing_->second.begin(), appearing_->second.end());
            }
            appearing_.reset();
        } else {
            --appearing_->first;
        }
    }
    if (!query_error_)
        return std::nullopt;
    // The error is not cleared: with a count of 1, one query is answered and all later ones fail
    // until fail_queries is called again.
    if (query_error_->first == 0)
        return query_error_->second;
    --query_error_->first;
    return std::nullopt;
}

std::expected<std::vector<platform::Cookie>, std::string> FakeWebWindows::cookies_for(
    platform::CookieStoreId store, std::string_view url) {
    std::lock_guard lock(mutex_);
    if (!usable(store))
        return std::unexpected(std::string("the cookie store is not open"));
    if (auto failure = count_query(store))
        return std::unexpected(std::move(*failure));
    std::vector<platform::Cookie> found;
    // For kNoCookies this lookup can create an empty entry, which open_stores therefore leaves
    // out.
    for (const auto& cookie : stores_[store]) {
        if (domain_matches(host_of(url), cookie.domain))
            found.push_back(cookie);
    }
    return found;
}

std::expected<std::vector<platform::Cookie>, std::string> FakeWebWindows::all_cookies(
    platform::CookieStoreId store) {
    std::lock_guard lock(mutex_);
    if (!usable(store))
        return std::unexpected(std::string("the cookie store is not open"));
    if (auto failure = count_query(store))
        return std::unexpected(std::move(*failure));
    return stores_[store];
}

platform::WebResult FakeWebWindows::set_cookie(platform::CookieStoreId store,
                                               const platform::Cookie& cookie) {
    std::lock_guard lock(mutex_);
    // kNoCookies can be queried but not written to.
    if (!usable(store) || store == platform::kNoCookies)
        return std::unexpected(std::string("this cookie store keeps no cookies"));
    calls_.push_back("set " + cookie.name);
    // Appends without replacing, so cookies of the same name pile up.
    stores_[store].push_back(cookie);
    return {};
}

platform::WebResult FakeWebWindows::delete_cookie(platform::CookieStoreId store,
                                                  const platform::Cookie& cookie) {
    std::lock_guard lock(mutex_);
    if (!usable(store))
        return std::unexpected(std::string("the cookie store is not open"));
    calls_.push_back("delete " + cookie.name);
    // Recorded even when no stored cookie matches.
    deleted_.push_back(cookie);
    // All four fields must be equal, so a cookie of the same name with another value stays.
    std::erase_if(stores_[store], [&cookie](const platform::Cookie& c) {
        return c.name == cookie.name && c.value == cookie.value && c.domain == cookie.domain &&
               c.path == cookie.path;
    });
    return {};
}

platform::WebResult FakeWebWindows::settle(platform::CookieStoreId store) {
    std::lock_guard lock(mutex_);
    if (!usable(store))
        return std::unexpected(std::string("the cookie store is not open"));
    // Changes to the lists take effect at once, so there is nothing to wait for.
    calls_.push_back("settle");
    return {};
}

std::vector<platform::Cookie> FakeWebWindows::cookies(platform::CookieStoreId store) const {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(store);
    return it == stores_.end() ? std::vector<platform::Cookie>{} : it->second;
}

std::size_t FakeWebWindows::open_stores() const {
    std::lock_guard lock(mutex_);
    return std::count_if(stores_.begin(), stores_.end(),
                         [](const auto& item) { return item.first != platform::kNoCookies; });
}

void FakeWebWindows::appear_after(std::size_t queries, std::vector<platform::Cookie> cookies) {
    std::lock_guard lock(mutex_);
    // Replaces a batch still pending; only one is kept.
    appearing_.emplace(queries, std::move(cookies));
}

void FakeWebWindows::close_on_open() {
    std::lock_guard lock(mutex_);
    close_on_open_ = true;
}

void FakeWebWindows::user_closes(const std::string& label) {
    std::unique_lock lock(mutex_);
    calls_.push_back("user closes " + label);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return;
    // Copied because the hook may close the window, which destroys the entry.
    const platform::WebWindowHooks hooks = it->second.hooks;
    lock.unlock();
    if (hooks.close_requested)
        hooks.close_requested();
}

void FakeWebWindows::serve(Page page) {
    serve(StorePage(
        [page = std::move(page)](const std::string& url, platform::CookieStoreId,
                                 const platform::WebWindowHooks& hooks) { page(url, hooks); }));
}

void FakeWebWindows::serve(StorePage page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
}

void FakeWebWindows::fail_open(std::string error) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
}

void FakeWebWindows::fail_queries(std::string error, std::size_t after) {
    std::lock_guard lock(mutex_);
    query_error_.emplace(after, std::move(error));
}

std::vector<FakeWebWindows::Opened> FakeWebWindows::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> FakeWebWindows::open_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    // The map yields labels in string order, not in order of opening: "main-10" comes before
    // "main-2".
    for (const auto& [label, window] : windows_)
        labels.push_back(label);
    return labels;
}

std::vector<std::string> FakeWebWindows::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<platform::Cookie> FakeWebWindows::deleted() const {
    std::lock_guard lock(mutex_);
    return deleted_;
}

}  // namespace brindlecove::testing

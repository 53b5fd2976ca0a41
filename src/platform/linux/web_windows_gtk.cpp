/*
 * Runs web windows and their cookie stores on GTK's main thread for callers on other threads. A
 * public method goes through ask, which posts work to the main loop and blocks until a Reply is
 * set or the wait limit runs out. On the main thread that work reads and changes the shared Host:
 * the windows, the stores and one queue of steps. Cookie changes are started as they reach the
 * front of the queue, while window and query steps first wait until the changes ahead have
 * finished. Callbacks from WebKit finish the cookie operations and move the queue on.
 */
#include "platform/linux/web_windows_gtk.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/linux/shell_main_loop.hpp"
#include "platform/linux/web_view_setup.hpp"
#include "runtime/logging/log.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::platform::linux::web_windows";
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;

// True only while the calling thread holds GLib's default context, as the thread running the main
// loop does. ask relies on this to refuse calls that would block the loop.
bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

// Where a window's web view may go: https pages, and the blank documents of frames.
bool allowed_address(const std::string& uri) {
    const char* scheme = g_uri_peek_scheme(uri.c_str());
    if (scheme != nullptr && std::string_view(scheme) == "https")
        return true;
    // These two are matched whole: "about:blank#x" is refused. Callers that take an address for a
    // top-level load exclude the about: forms themselves.
    return uri == "about:blank" || uri == "about:srcdoc";
}

// One answer from the main loop to the waiting caller; the first one counts.
template <class T>
struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    // Empty until the first answer. The mutex guards it because the main thread writes it while
    // the caller waits on another thread.
    std::optional<std::expected<T, std::string>> value;

    void set(std::expected<T, std::string> answer) {
        std::lock_guard lock(mutex);
        // A later answer is dropped without an error, so a step may set the reply on several paths
        // and the caller still sees one result.
        if (!value) {
            value = std::move(answer);
            ready.notify_all();
        }
    }
};

// Copies what it needs out of the libsoup cookie and takes no ownership, so the caller still has
// to free it. Path, domain and expiry stay unset when libsoup has none.
Cookie from_soup(SoupCookie* soup) {
    Cookie cookie;
    cookie.name = soup_cookie_get_name(soup);
    cookie.value = soup_cookie_get_value(soup);
    cookie.http_only = soup_cookie_get_http_only(soup) != FALSE;
    cookie.secure = soup_cookie_get_secure(soup) != FALSE;
    switch (soup_cookie_get_same_site_policy(soup)) {
        case SOUP_SAME_SITE_POLICY_STRICT:
            cookie.same_site = support::cookie::SameSite::Strict;
            break;
        case SOUP_SAME_SITE_POLICY_LAX:
            cookie.same_site = support::cookie::SameSite::Lax;
            break;
        case SOUP_SAME_SITE_POLICY_NONE:
            cookie.same_site = support::cookie::SameSite::None;
            break;
    }
    // An empty path counts as none. to_soup later turns a missing path into "/".
    if (const char* path = soup_cookie_get_path(soup); path != nullptr && *path != '\0')
        cookie.path = path;
    if (const char* domain = soup_cookie_get_domain(soup); domain != nullptr) {
        std::string_view d = domain;
        // Both ".example.com" and "example.com" become "example.com", so the result no longer
        // tells a domain cookie from a host-only one. That is why change_cookie deletes both
        // forms.
        while (d.starts_with('.'))
            d.remove_prefix(1);
        if (!d.empty())
            cookie.domain = std::string(d);
    }
    // A session cookie has no expiry date, and expires_unix then stays empty.
    if (GDateTime* expires = soup_cookie_get_expires(soup); expires != nullptr)
        cookie.expires_unix = g_date_time_to_unix(expires);
    return cookie;
}

// The cookie for libsoup under `domain` (with or without its leading dot: a domain cookie or a
// host-only one).
SoupCookie* to_soup(const Cookie& cookie, const std::string& domain) {
    // libsoup takes an int, where -1 means a session cookie and 0 one that has already expired.
    // The clamp keeps a given age out of the -1 meaning: -5 becomes 0, and 3000000000 becomes
    // 2147483647.
    const int max_age = cookie.max_age ? static_cast<int>(std::clamp<std::int64_t>(
                                             *cookie.max_age, 0, std::numeric_limits<int>::max()))
                                       : -1;
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                                       cookie.path.value_or("/").c_str(), max_age);
    // A maximum age wins over an expiry date, so the date is used only when no age is given; the
    // cookie was then created as a session cookie.
    if (cookie.expires_unix && !cookie.max_age) {
        // GLib returns null for a time outside the dates it can represent, and the cookie then
        // stays a session cookie.
        if (GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires_unix)) {
            soup_cookie_set_expires(soup, expires);
            // The cookie holds its own reference to the date, so the one created here must be
            // given up.
            g_date_time_unref(expires);
        }
    }
    // A partitioned cookie is marked secure even when its own flag is not set, since the
    // partitioned attribute requires it.
    soup_cookie_set_secure(soup, cookie.secure || cookie.partitioned);
    soup_cookie_set_http_only(soup, cookie.http_only);
    // With no same-site value given, whatever soup_cookie_new chose is left in place.
    if (cookie.same_site) {
        switch (*cookie.same_site) {
            case support::cookie::SameSite::Strict:
                soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT);
                break;
            case support::cookie::SameSite::Lax:
                soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX);
                break;
            case support::cookie::SameSite::None:
                soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_NONE);
                break;
        }
    }
    return soup;
}

// Takes ownership of the list and its cookies. A null list, which is how GLib writes an empty one,
// gives an empty vector.
std::vector<Cookie> from_soup_list(GList* list) {
    std::vector<Cookie> cookies;
    for (GList* item = list; item != nullptr; item = item->next)
        cookies.push_back(from_soup(static_cast<SoupCookie*>(item->data)));
    // Frees the nodes and the cookies together, so it has to come after the loop has copied each
    // of them.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return cookies;
}

// Connected to each context by make_context, so it covers every window of a store. It catches
// downloads that do not pass through the response check in on_decide_policy.
void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    BCV_LOG_DEBUG(kTarget, "a download from a reader window refused");
    webkit_download_cancel(download);
}

}  // namespace

// Everything here is touched on the main thread only; callers reach it through posted work.
struct GtkWebWindows::Host {
    // The signal handlers hold a plain pointer to this object, so its address must not change
    // while they are connected. It therefore lives behind a unique_ptr in the map, and on_destroy
    // disconnects the handlers before freeing it. The context pointer is borrowed from the store.
    struct Window {
        Host* host;
        std::string label;
        GtkWidget* widget;
        WebKitWebView* view;
        WebKitWebContext* context;
        CookieStoreId store;
        WebWindowHooks hooks;
    };

    // One step of the queue: a cookie change, or something that waits for the changes before it.
    struct Step {
        bool change;
        // std::function needs a copyable callable, so a step shares its reply through a shared_ptr
        // instead of owning it alone.
        std::function<void()> run;
    };

    std::shared_ptr<ShellState> state;
    Options options;
    // The first failure to open the display is kept and repeated to later callers; start_gtk does
    // not try again.
    std::optional<std::string> gtk_failure;
    bool gtk_running = false;
    // The cookie-free store, made when first asked for, and the stores callers opened: each
    // an ephemeral web context of its own (its own website data manager, its own web
    // processes), so no two share a cookie.
    WebKitWebContext* no_cookies = nullptr;
    std::map<CookieStoreId, WebKitWebContext*> stores;
    // Starts one past kNoCookies and only goes up, so an id never means the cookie-free store and
    // is not reused. A late request for an ended store therefore cannot reach a newer one.
    CookieStoreId next_store = kNoCookies + 1;
    // Stays null when no CA is configured or its file cannot be read. on_tls_error then lets every
    // certificate failure stand.
    GTlsCertificate* trusted_ca = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    std::deque<Step> steps;
    // Changes started but not yet reported back, counted over all stores together. It goes up in
    // change_cookie's step and down in change_done, and each increase needs exactly one decrease
    // or the waiting steps stay blocked.
    int changes_in_flight = 0;

    // Has to run on the main thread. Stores that were ended are no longer in the map, and their
    // reference is given up by on_store_cleared, so none is released twice.
    ~Host() {
        if (no_cookies != nullptr)
            g_object_unref(no_cookies);
        for (const auto& [id, context] : stores)
            g_object_unref(context);
        if (trusted_ca != nullptr)
            g_object_unref(trusted_ca);
    }

    // Does its work once: later calls return the remembered success or failure. A display that
    // cannot be opened fails the call, while an unreadable CA file is only logged and windows
    // still open.
    std::expected<void, std::string> start_gtk() {
        if (gtk_running)
            return {};
        if (gtk_failure)
            return std::unexpected(*gtk_failure);
        if (!gtk_init_check(nullptr, nullptr)) {
            const char* display = g_getenv("DISPLAY");
            gtk_failure = fmt::format("cannot open the display {}",
                                      display != nullptr ? display : "(DISPLAY is not set)");
            return std::unexpected(*gtk_failure);
        }
        gtk_running = true;
        if (options.trusted_ca) {
            GError* error = nullptr;
            trusted_ca = g_tls_certificate_new_from_file(options.trusted_ca->c_str(), &error);
            if (trusted_ca == nullptr) {
                BCV_LOG_WARN(kTarget, "the trusted CA could not be read",
                             {"error", std::string_view(error != nullptr ? error->message : "")});
                g_clear_error(&error);
            }
        }
        return {};
    }

    // An ephemeral web context, its cookies held in memory only, behind the test proxy when
    // one is set; `accepts` false refuses every cookie.
    WebKitWebContext* make_context(bool accepts) const {
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
        if (options.proxy) {
            WebKitNetworkProxySettings* proxy =
                webkit_network_proxy_settings_new(options.proxy->c_str(), nullptr);
            webkit_website_data_manager_set_network_proxy_settings(
                manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
            webkit_network_proxy_settings_free(proxy);
        }
        // Even an ordinary store refuses third-party cookies; the cookie-free one refuses all of
        // them.
        webkit_cookie_manager_set_accept_policy(
            webkit_website_data_manager_get_cookie_manager(manager),
            accepts ? WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY
                    : WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
        WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(manager);
        // The context keeps its own reference to the manager, so this one is no longer needed.
        g_object_unref(manager);
        g_signal_connect(made, "download-started", G_CALLBACK(refuse_download), nullptr);
        return made;
    }

    // Looks up the context of a store and starts GTK if needed. Only the cookie-free store is made
    // on demand; an unknown or ended id is an error. The pointer is borrowed, so code that needs
    // it across an asynchronous call must take a reference, as ContextRef does.
    std::expected<WebKitWebContext*, std::string> context(CookieStoreId store) {
        if (auto started = start_gtk(); !started)
            return std::unexpected(started.error());
        if (store == kNoCookies) {
            if (no_cookies == nullptr)
                no_cookies = make_context(false);
            return no_cookies;
        }
        auto it = stores.find(store);
        if (it == stores.end())
            return std::unexpected(std::string("the cookie store is not open"));
        return it->second;
    }

    std::expected<CookieStoreId, std::string> open_store() {
        if (auto started = start_gtk(); !started)
            return std::unexpected(started.error());
        const CookieStoreId id = next_store++;
        stores.emplace(id, make_context(true));
        return id;
    }

    // Closes the windows still open on the store, then drops the store: its data is cleared,
    // and the context goes with its last reference (the clearing's, then the web views'), its
    // web processes with it.
    void end_store(CookieStoreId id) {
        auto it = stores.find(id);
        if (it == stores.end())
            return;
        WebKitWebContext* context = it->second;
        // Erased before the windows close, so that from here on context answers that the store is
        // not open. The map's reference is not released here but passes to on_store_cleared.
        stores.erase(it);
        // The widgets are gathered first because destroying one runs on_destroy, which erases its
        // entry from windows and would invalidate the iterator of a loop over that map.
        std::vector<GtkWidget*> left;
        for (const auto& [label, window] : windows) {
            if (window->store == id)
                left.push_back(window->widget);
        }
        for (GtkWidget* widget : left)
            gtk_widget_destroy(widget);
        // A time span of 0 clears data of any age. The context goes along as the callback's data,
        // which keeps it alive until the clearing has finished.
        webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context),
                                          WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_store_cleared,
                                          context);
    }

    static void on_store_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                      &error)) {
            BCV_LOG_DEBUG(kTarget, "an ended cookie store could not be cleared",
                          {"error", std::string_view(error != nullptr ? error->message : "")});
            g_clear_error(&error);
        }
        // Releases the reference end_store took out of the map, whether or not the clearing
        // worked.
        g_object_unref(static_cast<WebKitWebContext*>(data));
    }

    WebKitCookieManager* cookie_manager(WebKitWebContext* context) {
        return webkit_website_data_manager_get_cookie_manager(
            webkit_web_context_get_website_data_manager(context));
    }

    // May run the step before returning, when nothing ahead of it has to wait. Callers must
    // therefore be ready for the step's effects at once.
    void enqueue(bool change, std::function<void()> run) {
        steps.push_back({change, std::move(run)});
        drain();
    }

    // Starts steps strictly in order. Take changes A and B, query Q, then change C: A and B start
    // at once and the count is 2. Q stays at the front, holding C behind it, until both report
    // back and the count is 0. Then Q starts, and C right after it, without waiting for Q's
    // answer.
    void drain() {
        while (!steps.empty() && (steps.front().change || changes_in_flight == 0)) {
            // The step leaves the queue before it runs, because running it may call enqueue and so
            // drain again, which must not find the same step at the front.
            Step step = std::move(steps.front());
            steps.pop_front();
            step.run();
        }
    }

    // Must be called once for each counted change, failed ones included. When the last one
    // reports, the step waiting at the front can run.
    void change_done() {
        --changes_in_flight;
        drain();
    }

    std::string unique_label(const std::string& wanted) const {
        std::string label = wanted;
        // Asks the shell's whole window list, not only the windows kept here, since labels are
        // shared with the shell. If "reader" and "reader-2" are taken, the result is "reader-3".
        for (int n = 2; state->window(label) != nullptr; ++n)
            label = fmt::format("{}-{}", wanted, n);
        return label;
    }

    std::expected<std::string, std::string> open(const WebWindowOptions& options,
                                                 WebWindowHooks hooks);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static void on_title(GObject* view, GParamSpec*, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_tls_error(WebKitWebView* view, const char* uri, GTlsCertificate* cert,
                                 GTlsCertificateFlags, gpointer data);
};

// Runs as a queue step on the main thread and returns the label actually given, which may differ
// from the wanted one. The parameter options hides the Host member of the same name, which holds
// the proxy and CA settings.
std::expected<std::string, std::string> GtkWebWindows::Host::open(const WebWindowOptions& options,
                                                                  WebWindowHooks hooks) {
    // An empty address is allowed and opens a window that loads nothing. A blank document is
    // refused here although allowed_address accepts it for frames.
    if (!options.url.empty() &&
        (!allowed_address(options.url) || options.url.starts_with("about:")))
        return std::unexpected(fmt::format("not an https address: {}", options.url));
    auto made = context(options.cookies);
    if (!made)
        return std::unexpected(made.error());

    const std::string label = unique_label(options.label);
    auto window = std::make_unique<Window>(
        Window{this, label, nullptr, nullptr, *made, options.cookies, std::move(hooks)});

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The script runs in the top frame only, before the page's own scripts. The two null lists put
    // no limit on the addresses it runs on.
    if (!options.script.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(options.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // The context and the content manager can only be given when the view is constructed, so both
    // are passed as properties here.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *made,
                                              "user-content-manager", content, nullptr));
    // The view holds its own reference to the content manager.
    g_object_unref(content);
    configure_web_view(view, true);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window.get());
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), window.get());

    // A hidden window is drawn off-screen rather than never shown: its page then runs its
    // timers at full rate.
    GtkWidget* widget =
        options.visible ? gtk_window_new(GTK_WINDOW_TOPLEVEL) : gtk_offscreen_window_new();
    GtkWindow* gtk_window = GTK_WINDOW(widget);
    if (!options.title.empty())
        gtk_window_set_title(gtk_window, options.title.c_str());
    gtk_window_set_default_size(gtk_window, kDefaultWidth, kDefaultHeight);
    // Gives the page of an off-screen window a layout of at least 1024 by 768.
    if (!options.visible)
        gtk_widget_set_size_request(GTK_WIDGET(view), kDefaultWidth, kDefaultHeight);
    // The container takes over the new view's floating reference, so destroying the window also
    // lets go of the view.
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), window.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), window.get());
    window->widget = widget;
    window->view = view;
    // The window is entered in both the shell's list and this one, and on_destroy removes it from
    // both. Moving the unique_ptr leaves the Window at the address the handlers were given.
    state->windows[label] = ShellWindow{gtk_window, view};
    windows[label] = std::move(window);

    if (!options.url.empty())
        webkit_web_view_load_uri(view, options.url.c_str());
    gtk_widget_show_all(widget);
    if (options.visible)
        gtk_window_present(gtk_window);
    return label;
}

// Returning TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's default
// handling.
gboolean GtkWebWindows::Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const std::string uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The hook hears of every navigation, refused ones too, before the decision is made.
            // It runs on the main thread, so a call from it into GtkWebWindows that goes through
            // ask gets the main-thread error.
            if (window->hooks.navigated)
                window->hooks.navigated(uri);
            if (allowed_address(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                BCV_LOG_DEBUG(kTarget, "a reader window's navigation refused",
                              {"window", window->label});
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        // Covers links and scripts that ask for another window. The request is dropped and the
        // navigated hook is not told.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // What the web view cannot show would become a download.
            if (!webkit_response_policy_decision_is_mime_type_supported(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

// Passes the title to the hook only; the window's own title stays as open set it. A page without a
// title reports an empty string.
void GtkWebWindows::Host::on_title(GObject* view, GParamSpec*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    if (window->hooks.title_changed)
        window->hooks.title_changed(title != nullptr ? title : "");
}

// GTK sends this when the user closes the window. close and end_store destroy the widget directly,
// so close_requested is not called for them.
gboolean GtkWebWindows::Host::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->hooks.close_requested)
        window->hooks.close_requested();
    return FALSE;  // the close goes ahead
}

// The single place where a window leaves the lists, whether the user, close or end_store ended it.
void GtkWebWindows::Host::on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    Host* host = window->host;
    // Copied because the erase below frees the Window together with its own label.
    const std::string label = window->label;
    // Nothing the web view does while it goes may reach the hooks of a window that is gone.
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(window->widget, window);
    host->state->windows.erase(label);
    host->windows.erase(label);  // `window` is gone from here on
}

// Gives a certificate the system rejected a second check against the configured CA. If that
// passes, the certificate is allowed for this host and the page is loaded again. FALSE leaves the
// load failed.
gboolean GtkWebWindows::Host::on_tls_error(WebKitWebView* view, const char* uri,
                                           GTlsCertificate* certificate, GTlsCertificateFlags,
                                           gpointer data) {
    auto* window = static_cast<Window*>(data);
    Host* host = window->host;
    if (host->trusted_ca == nullptr || uri == nullptr)
        return FALSE;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr)
        return FALSE;
    const std::string name = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
    g_uri_unref(parsed);
    GSocketConnectable* identity = g_network_address_new(name.c_str(), 443);
    // Checks the chain with the configured CA as trust anchor and the certificate's name against
    // the host. Only a result of 0, meaning no problem at all, is accepted.
    const GTlsCertificateFlags flags =
        g_tls_certificate_verify(certificate, identity, host->trusted_ca);
    g_object_unref(identity);
    if (flags != 0) {
        BCV_LOG_WARN(kTarget, "a reader window's server certificate refused", {"host", name});
        return FALSE;
    }
    // The exception belongs to the context, so other windows on the same store share it. It must
    // be in place before the reload, or the load would fail the same way again.
    webkit_web_context_allow_tls_certificate_for_host(window->context, certificate, name.c_str());
    webkit_web_view_load_uri(view, uri);
    return TRUE;
}

namespace {

constexpr std::string_view kOnMainThread =
    "the reader windows cannot be used from the main thread: it serves them";

// Hands work to the main thread and waits for the Reply it sets, perhaps from a later queue step
// or callback. The limit covers time spent in the queue too. Running out of time does not withdraw
// the work: it may still run afterwards.
template <class T, class Work>
std::expected<T, std::string> ask(const std::shared_ptr<GtkWebWindows::Host>& host,
                                  std::chrono::milliseconds limit, Work work) {
    // Waiting here on the main thread would stop the loop that has to run the posted work, so the
    // call would block for the whole limit and then fail.
    if (on_main_thread())
        return std::unexpected(std::string(kOnMainThread));
    // Shared with the work, so an answer that comes after the caller has given up still has a
    // valid place to go.
    auto reply = std::make_shared<Reply<T>>();
    // The posted work holds the host, which therefore outlives a GtkWebWindows destroyed in the
    // meantime.
    main_loop::post([host, reply, work = std::move(work)]() mutable { work(*host, reply); });
    std::unique_lock lock(reply->mutex);
    // The condition is tested before waiting, so an answer set before this point is not missed,
    // and a spurious wake-up does not end the wait.
    if (!reply->ready.wait_for(lock, limit, [&] { return reply->value.has_value(); }))
        return std::unexpected(std::string("the reader window did not answer in time"));
    return *reply->value;
}

// A web context kept alive while one of its asynchronous operations is under way.
class ContextRef {
  public:
    // Needed because end_store waits for cookie changes but not for queries already started, so a
    // store can be ended while a query is still running.
    explicit ContextRef(WebKitWebContext* context)
        : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))) {}
    ~ContextRef() { g_object_unref(context_); }
    // With copying deleted there is no move either, so the structs below must build their
    // ContextRef in place, as their brace initialisers do.
    ContextRef(const ContextRef&) = delete;
    ContextRef& operator=(const ContextRef&) = delete;

  private:
    WebKitWebContext* context_;
};

// A cookie query's state between its start and libsoup's answer.
struct CookieQuery {
    std::shared_ptr<Reply<std::vector<Cookie>>> reply;
    // Records which of the two WebKit calls was started, because each has its own finish function.
    bool all;
    ContextRef context;
};

void on_cookies(GObject* manager, GAsyncResult* result, gpointer data) {
    // Takes back the object allocated in query_cookies, so it is freed on either path, and the
    // context reference with it.
    std::unique_ptr<CookieQuery> query(static_cast<CookieQuery*>(data));
    GError* error = nullptr;
    GList* list = query->all ? webkit_cookie_manager_get_all_cookies_finish(
                                   WEBKIT_COOKIE_MANAGER(manager), result, &error)
                             : webkit_cookie_manager_get_cookies_finish(
                                   WEBKIT_COOKIE_MANAGER(manager), result, &error);
    if (error != nullptr) {
        query->reply->set(std::unexpected(std::string(error->message)));
        g_error_free(error);
        return;
    }
    query->reply->set(from_soup_list(list));
}

struct CookieChange {
    // Keeps the host alive until on_changed has called change_done on it.
    std::shared_ptr<GtkWebWindows::Host> host;
    bool add;
    ContextRef context;
};

// The caller has already been answered by now, so a failure can only be logged.
void on_changed(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CookieChange> change(static_cast<CookieChange*>(data));
    GError* error = nullptr;
    if (change->add) {
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
    } else {
        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
    }
    if (error != nullptr) {
        BCV_LOG_DEBUG(kTarget, "a cookie change failed",
                      {"error", std::string_view(error->message)});
        g_error_free(error);
    }
    // Runs after a failed change as well; otherwise the count would never return to 0 and the next
    // waiting step would hold up the queue for good.
    change->host->change_done();
}

// Queues a cookie query of `store`; the store is looked up when the query's turn comes, so a
// store ended before it answers an error.
std::expected<std::vector<Cookie>, std::string> query_cookies(
    const std::shared_ptr<GtkWebWindows::Host>& host, std::chrono::milliseconds limit,
    CookieStoreId store, std::optional<std::string> url) {
    using Answer = Reply<std::vector<Cookie>>;
    return ask<std::vector<Cookie>>(
        host, limit,
        [store, url = std::move(url)](GtkWebWindows::Host& self,
                                      const std::shared_ptr<Answer>& reply) {
            // Checked before queueing, so that a missing display is reported at once instead of
            // after the changes ahead.
            if (auto started = self.start_gtk(); !started) {
                reply->set(std::unexpected(started.error()));
                return;
            }
            // The step is stored in the host's own queue, so a plain reference to the host is
            // enough. Address and reply are copied in because the step can run after this function
            // has returned.
            self.enqueue(false, [&self, store, url, reply] {
                auto context = self.context(store);
                if (!context) {
                    reply->set(std::unexpected(context.error()));
                    return;
                }
                WebKitCookieManager* manager = self.cookie_manager(*context);
                if (url) {
                    webkit_cookie_manager_get_cookies(
                        manager, url->c_str(), nullptr, on_cookies,
                        new CookieQuery{reply, false, ContextRef(*context)});
                } else {
                    webkit_cookie_manager_get_all_cookies(
                        manager, nullptr, on_cookies,
                        new CookieQuery{reply, true, ContextRef(*context)});
                }
            });
        });
}

}  // namespace

GtkWebWindows::GtkWebWindows(std::shared_ptr<ShellState> state, Options options)
    : host_(std::make_shared<Host>()), wait_limit_(options.wait_limit) {
    host_->state = std::move(state);
    host_->options = std::move(options);
}

GtkWebWindows::~GtkWebWindows() {
    // The host's GObjects belong to the main thread: the last reference goes there.
    main_loop::post([host = std::move(host_)] {});
}

std::expected<std::string, std::string> GtkWebWindows::open(WebWindowOptions options,
                                                            WebWindowHooks hooks) {
    return ask<std::string>(
        host_, wait_limit_,
        [options = std::move(options), hooks = std::move(hooks)](
            Host& host, const std::shared_ptr<Reply<std::string>>& reply) mutable {
            // The page loads once the cookie changes queued before it are in place.
            host.enqueue(false, [&host, reply, options = std::move(options),
                                 hooks = std::move(hooks)]() mutable {
                reply->set(host.open(options, std::move(hooks)));
            });
        });
}

// Success means that the load was queued, not that the page was reached.
WebResult GtkWebWindows::navigate(std::string_view label, std::string_view url) {
    auto done = ask<bool>(host_, wait_limit_,
                          [label = std::string(label), url = std::string(url)](
                              Host& host, const std::shared_ptr<Reply<bool>>& reply) {
                              // Here too "about:blank" is refused, although allowed_address
                              // accepts it.
                              if (!allowed_address(url) || url.starts_with("about:")) {
                                  reply->set(std::unexpected("not an https address: " + url));
                                  return;
                              }
                              if (!host.windows.contains(label)) {
                                  reply->set(std::unexpected("no window " + label));
                                  return;
                              }
                              // The window is looked up again when the step runs, since it may
                              // have closed while changes were finishing; the load is then skipped
                              // silently.
                              host.enqueue(false, [&host, label, url] {
                                  if (auto it = host.windows.find(label); it != host.windows.end())
                                      webkit_web_view_load_uri(it->second->view, url.c_str());
                              });
                              reply->set(true);
                          });
    if (!done)
        return std::unexpected(done.error());
    return {};
}

// A label that is not known is not an error: the step finds nothing and the call still succeeds.
// Waiting in the queue lets the changes requested earlier finish first.
WebResult GtkWebWindows::close(std::string_view label) {
    auto done = ask<bool>(
        host_, wait_limit_,
        [label = std::string(label)](Host& host, const std::shared_ptr<Reply<bool>>& reply) {
            host.enqueue(false, [&host, label] {
                if (auto it = host.windows.find(label); it != host.windows.end())
                    gtk_widget_destroy(it->second->widget);
            });
            reply->set(true);
        });
    if (!done)
        return std::unexpected(done.error());
    return {};
}

std::expected<CookieStoreHandle, std::string> GtkWebWindows::open_cookie_store() {
    auto id = ask<CookieStoreId>(
        host_, wait_limit_, [](Host& host, const std::shared_ptr<Reply<CookieStoreId>>& reply) {
            reply->set(host.open_store());
        });
    if (!id)
        return std::unexpected(id.error());
    // The end is a message to the main loop, queued behind the store's requests; the host's
    // last reference, if this is it, goes there too.
    return CookieStoreHandle(*id, [weak = std::weak_ptr<Host>(host_)](CookieStoreId store) {
        if (auto host = weak.lock()) {
            main_loop::post([host = std::move(host), store] {
                host->enqueue(false, [self = host.get(), store] { self->end_store(store); });
            });
        }
    });
}

std::expected<std::vector<Cookie>, std::string> GtkWebWindows::cookies_for(CookieStoreId store,
                                                                           std::string_view url) {
    return query_cookies(host_, wait_limit_, store, std::string(url));
}

std::expected<std::vector<Cookie>, std::string> GtkWebWindows::all_cookies(CookieStoreId store) {
    return query_cookies(host_, wait_limit_, store, std::nullopt);
}

namespace {

// Queues the change of one cookie: an addition under its domain as a domain cookie, or the
// deletion of both the domain cookie and the host-only one of that name. The store is looked
// up when the change's turn comes; a store ended before it takes nothing.
WebResult change_cookie(const std::shared_ptr<GtkWebWindows::Host>& host,
                        std::chrono::milliseconds limit, CookieStoreId store, const Cookie& cookie,
                        bool add) {
    // The domain is expected without a leading dot, as from_soup returns it, because the dot is
    // added below.
    if (!cookie.domain || cookie.domain->empty())
        return std::unexpected(std::string("the cookie names no domain"));
    if (add && store == kNoCookies)
        return std::unexpected(std::string("this cookie store keeps no cookies"));
    auto done =
        ask<bool>(host, limit,
                  [host, store, cookie, add](GtkWebWindows::Host& self,
                                             const std::shared_ptr<Reply<bool>>& reply) {
                      // Lets the caller learn of a store that is not open. The later lookup inside
                      // the step can no longer report anything, since the reply is already set by
                      // then.
                      if (auto context = self.context(store); !context) {
                          reply->set(std::unexpected(context.error()));
                          return;
                      }
                      // For "example.com" an addition queues one change, under ".example.com". A
                      // deletion queues two, under ".example.com" and "example.com", and each is
                      // counted and reported on its own.
                      std::vector<std::string> domains{"." + *cookie.domain};
                      if (!add)
                          domains.push_back(*cookie.domain);
                      for (const std::string& domain : domains) {
                          self.enqueue(true, [host, store, cookie, add, domain] {
                              auto context = host->context(store);
                              if (!context)
                                  return;
                              // Counted only once the store is found: the early return above
                              // starts nothing, so on_changed would never come to balance the
                              // count.
                              ++host->changes_in_flight;
                              SoupCookie* soup = to_soup(cookie, domain);
                              WebKitCookieManager* manager = host->cookie_manager(*context);
                              auto* change = new CookieChange{host, add, ContextRef(*context)};
                              if (add) {
                                  webkit_cookie_manager_add_cookie(manager, soup, nullptr,
                                                                   on_changed, change);
                              } else {
                                  webkit_cookie_manager_delete_cookie(manager, soup, nullptr,
                                                                      on_changed, change);
                              }
                              // Both calls only borrow the cookie, so it is freed here without
                              // waiting for on_changed.
                              soup_cookie_free(soup);
                          });
                      }
                      reply->set(true);
                  });
    if (!done)
        return std::unexpected(done.error());
    return {};
}

}  // namespace

WebResult GtkWebWindows::set_cookie(CookieStoreId store, const Cookie& cookie) {
    return change_cookie(host_, wait_limit_, store, cookie, true);
}

WebResult GtkWebWindows::delete_cookie(CookieStoreId store, const Cookie& cookie) {
    return change_cookie(host_, wait_limit_, store, cookie, false);
}

// Returns once the cookie changes queued before it have finished. The count is shared, so changes
// to other stores are waited for too. Success does not mean that each change worked, as failures
// are only logged.
WebResult GtkWebWindows::settle(CookieStoreId store) {
    auto done = ask<bool>(host_, wait_limit_,
                          [store](Host& host, const std::shared_ptr<Reply<bool>>& reply) {
                              if (auto context = host.context(store); !context) {
                                  reply->set(std::unexpected(context.error()));
                                  return;
                              }
                              host.enqueue(false, [reply] { reply->set(true); });
                          });
    if (!done)
        return std::unexpected(done.error());
    return {};
}

}  // namespace brindlecove::platform::linux_layer

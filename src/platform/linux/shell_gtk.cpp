#include "platform/linux/shell_gtk.hpp"

#include <glib-unix.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>

#include <fmt/format.h>

#include "page/assets/serve.hpp"
#include "platform/linux/shell_bridge.hpp"
#include "platform/linux/shell_context.hpp"
#include "platform/linux/shell_main_loop.hpp"
#include "platform/linux/shell_menu.hpp"
#include "platform/linux/web_view_setup.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "runtime/logging/log.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::platform::linux::shell";
constexpr int kIconSize = 32;
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The longest the main window's view waits for its page to start before it is shown anyway.
constexpr std::chrono::milliseconds kHoldLimit{2000};

std::string page_address(std::string_view file) {
    return fmt::format("{}/{}", page::app_config::kPageOrigin, file);
}

std::string take_string(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// Whether this thread runs the main loop (the thread of the web view's objects).
bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

// Runs `work` now on the main thread, else posts it there.
void on_main_loop(std::function<void()> work) {
    if (on_main_thread()) {
        work();
    } else {
        main_loop::post(std::move(work));
    }
}

// Answers one page message exactly once, on the main thread, whatever thread answers it. A
// synchronous command's answer, given on the main thread, returns at once, without a turn of
// the main loop.
brindlecove::commands::Responder reply_to(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::atomic<bool> answered{false};
        // The last holder may be a worker thread; the web view's objects are let go on the
        // main thread only.
        ~Pending() {
            on_main_loop([reply = reply, context = context] {
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        }
    };
    auto pending = std::make_shared<Pending>(reply, context);
    return [pending](brindlecove::commands::Answer answer) {
        if (pending->answered.exchange(true)) {
            return;
        }
        on_main_loop([pending, text = page::channel::encode_answer(answer)] {
            JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        });
    };
}

struct QuitSignal {
    GtkApplication* application;
    int signal;
};

const char* signal_name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "SIGHUP";
    }
}

// The warning of a folder that cannot be used. The reason is the message itself, not a field:
// Diagnostics' recent errors show an event's message alone, and the person needs the folder, why,
// and the command that puts it right.
std::string unavailable_folder(std::string_view reason) {
    return fmt::format("a folder of the application is unavailable: {}", reason);
}

}  // namespace

struct GtkShell::Window {
    GtkShell* shell;
    std::string label;
    // The view stays out of the window until its page has started (see create_window()).
    bool view_held = false;
    guint hold_timer = 0;
};

GtkShell::GtkShell(int argc, char** argv, Instances instances)
    : argc_(argc),
      argv_(argv),
      instances_(instances),
      state_(std::make_shared<ShellState>()),
      context_(std::make_shared<GtkAppContext>(state_)) {}

GtkShell::~GtkShell() {
    for (const auto& window : windows_) {
        if (window->hold_timer != 0) {
            g_source_remove(window->hold_timer);
        }
    }
    color_scheme_.reset();
    if (handover_ != nullptr) {
        g_object_unref(handover_);
    }
    if (application_ != nullptr) {
        g_object_unref(application_);
    }
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
}

AppHandle GtkShell::context() {
    return context_;
}

void GtkShell::set_command_handler(brindlecove::commands::CommandHandler handler) {
    commands_ = std::move(handler);
}

void GtkShell::on_window_created(
    std::function<void(const std::string& label, WebKitWebView*)> hook) {
    window_created_ = std::move(hook);
}

void GtkShell::set_launcher(Launcher launcher) {
    state_->desktop.set_launcher(std::move(launcher));
}

void GtkShell::quit() {
    if (application_ != nullptr) {
        g_application_quit(G_APPLICATION(application_));
    }
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
    const ShellWindow* window = state_->window(label);
    return window != nullptr ? window->view : nullptr;
}

bool GtkShell::is_page_address(std::string_view uri) {
    std::string_view origin = page::app_config::kPageOrigin;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::expected<void, std::string> GtkShell::build(page::app_config::GeneratedContext context,
                                                 support::WorkerPool& workers) {
    const std::string identifier = context.config.identifier;
    // The windows' name and class (WM_CLASS) are the application id, as the launcher entry's
    // StartupWMClass says, so that the desktop ties the window to its launcher. The name is the
    // program's name, set before GTK reads it; GTK's start sets the class from that name, so
    // the class is set after it.
    g_set_prgname(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("cannot open the display {}",
                                           display != nullptr ? display : "(DISPLAY is not set)"));
    }
    gdk_set_program_class(identifier.c_str());
    if (!commands_) {
        return std::unexpected(std::string("no command handler is installed"));
    }

    // The session's one instance: a further launch finds the id taken, hands its activation to
    // the running process in run() and builds nothing else.
    application_ = gtk_application_new(identifier.c_str(), instances_ == Instances::One
                                                               ? G_APPLICATION_DEFAULT_FLAGS
                                                               : G_APPLICATION_NON_UNIQUE);
    // Logging out ends the session through the session manager, which quits the application.
    g_object_set(application_, "register-session", TRUE, nullptr);
    g_set_application_name(context.config.package.product_name.c_str());
    g_signal_connect(application_, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected(fmt::format("the application could not register: {}", message));
    }
    remote_ = g_application_get_is_remote(G_APPLICATION(application_));
    if (remote_) {
        return {};
    }

    generated_ = std::move(context);
    const page::app_config::Config& config = generated_->config;
    prepare_folders();
    set_default_icon();
    color_scheme_ = ColorScheme::follow();

    auto update_settings = runtime::updater::settings_from(config.plugin("updater"));
    if (!update_settings) {
        return std::unexpected(update_settings.error());
    }
    auto client = support::http::ClientFactory::production().client();
    if (!client) {
        return std::unexpected(
            fmt::format("the update client could not be set up: {}", client.error().message));
    }
    updater_ = std::make_unique<runtime::updater::Updater>(
        std::move(*update_settings), config.package.version, std::move(*client));

    std::string scheme(page::app_config::kPageScheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    page::channel::Channel::Setup setup;
    setup.lists = generated_->permissions;
    setup.config = &generated_->config;
    setup.commands = commands_;
    setup.desktop = &state_->desktop;
    setup.listeners = &state_->listeners;
    setup.events = [context = context_](std::string event, nlohmann::ordered_json payload) {
        (void)context->emit(event, payload);
    };
    setup.updater = updater_.get();
    setup.spawn_blocking = [&workers](std::function<void()> work) {
        workers.spawn(std::move(work));
    };
    channel_ = std::make_unique<page::channel::Channel>(std::move(setup));
    return {};
}

int GtkShell::run() {
    if (application_ == nullptr && handover_ == nullptr) {
        return 1;
    }
    if (remote_) {
        // Sends the activation to the running process, which brings its window forward.
        return g_application_run(handover_ != nullptr ? handover_ : G_APPLICATION(application_),
                                 argc_, argv_);
    }
    std::vector<guint> handlers;
    for (int signal : kQuitSignals) {
        handlers.push_back(g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal, on_quit_signal, new QuitSignal{application_, signal},
            [](gpointer data) { delete static_cast<QuitSignal*>(data); }));
    }
    const int status = g_application_run(G_APPLICATION(application_), argc_, argv_);
    for (guint handler : handlers) {
        g_source_remove(handler);
    }
    return status;
}

bool GtkShell::defers_to_running_instance() {
    if (remote_ || application_ != nullptr || instances_ == Instances::Many) {
        return remote_;
    }
    // Before build(): whether the id has an owner on the session bus; if so, a plain
    // GApplication under the same id carries the activation there without starting GTK.
    const std::string id(page::app_config::kIdentifier);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    if (!owned) {
        return false;
    }
    GApplication* probe = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    if (g_application_register(probe, nullptr, nullptr) && g_application_get_is_remote(probe)) {
        handover_ = probe;
        remote_ = true;
        return true;
    }
    g_object_unref(probe);  // the other one quit meanwhile: this launch starts as usual
    return false;
}

gboolean GtkShell::on_quit_signal(gpointer data) {
    const auto* quit = static_cast<const QuitSignal*>(data);
    BCV_LOG_INFO(kTarget, "quitting on a signal",
                 {"signal", std::string_view(signal_name(quit->signal))});
    // The Quit menu's own path: the event loop ends and run() returns 0.
    g_application_quit(G_APPLICATION(quit->application));
    return G_SOURCE_CONTINUE;
}

void GtkShell::prepare_folders() {
    const PathResult& data = xdg_paths::process_folders().data;
    const PathResult& config = xdg_paths::process_folders().config;
    const PathResult& cache = xdg_paths::process_folders().cache;
    for (const PathResult* dir : {&data, &config, &cache}) {
        if (*dir) {
            const auto owners = dir == &config ? support::owned_entry::Owners::user_or_root
                                               : support::owned_entry::Owners::user;
            if (auto made = xdg_paths::make_private_dir(**dir, owners); !made) {
                BCV_LOG_WARN(kTarget, unavailable_folder(made.error()));
            }
        }
    }
    // The data and configuration folders' reasons were logged at start-up.
    if (!cache) {
        BCV_LOG_WARN(kTarget, unavailable_folder(cache.error().text));
    }
    // WebKit's website data and caches, in the application's folders rather than in folders
    // named after the program, and only in `webkit` folders of the user's own (a link another
    // user put there would receive the website data); without them they stay in memory.
    WebKitWebsiteDataManager* manager = nullptr;
    std::optional<xdg_paths::WebKitFolders> webkit;
    if (data && cache) {
        if (auto folders = xdg_paths::webkit_folders(*data, *cache); folders) {
            webkit = std::move(*folders);
        } else {
            BCV_LOG_WARN(kTarget, unavailable_folder(folders.error()));
        }
    }
    if (webkit) {
        const std::string data_dir = webkit->data.string();
        const std::string cache_dir = webkit->cache.string();
        manager =
            webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr);
    } else {
        manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
}

// Every window's default icon: the 32 × 32 PNG of the application's icon set made at build time
// (the installed one, or the build tree's for a program run from there), read as it is. The icon
// theme is not asked: setting it up reads every theme's index, and nothing else needs it.
void GtkShell::set_default_icon() {
    auto dir = xdg_paths::icon_dir();
    if (!dir) {
        BCV_LOG_DEBUG(kTarget, "no icon folder for the application icon");
        return;
    }
    const std::string file = (*dir / "hicolor" / fmt::format("{0}x{0}", kIconSize) / "apps" /
                              (generated_->config.identifier + ".png"))
                                 .string();
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (icon == nullptr) {
        BCV_LOG_DEBUG(kTarget, "the application icon could not be read",
                      {"error", std::string_view(error != nullptr ? error->message : "")});
        g_clear_error(&error);
        return;
    }
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

void GtkShell::on_startup(GApplication* application, gpointer) {
    // The shell's default menu; the application sets none of its own.
    menu::install_default(GTK_APPLICATION(application));
}

void GtkShell::on_activate(GApplication*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // A further launch of the application: its one main window comes forward.
    if (const ShellWindow* main = shell->state_->window(page::app_config::kMainWindowLabel);
        main != nullptr) {
        BCV_LOG_INFO(kTarget, "launched again: bringing the main window forward");
        gtk_window_deiconify(main->window);
        gtk_window_present(main->window);
        return;
    }
    for (const page::app_config::WindowConfig& window : shell->generated_->config.windows) {
        if (window.create && shell->state_->window(window.label) == nullptr) {
            shell->create_window(window);
        }
    }
}

void GtkShell::create_window(const page::app_config::WindowConfig& config) {
    auto& window = *windows_.emplace_back(std::make_unique<Window>(Window{this, config.label}));
    const bool is_main = config.label == page::app_config::kMainWindowLabel;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (is_main) {
        // The bridge and the command channel exist in `main` only, for the page's own origin.
        std::string allowed = page_address("*");
        const gchar* allow_list[] = {allowed.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(
            std::string(bridge::script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        std::string handler(bridge::kHandlerName);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, handler.c_str(), nullptr);
        g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                         G_CALLBACK(on_message), &window);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    configure_web_view(view, config.javascript_enabled);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);

    GtkWidget* widget = gtk_application_window_new(application_);
    GtkWindow* gtk_window = GTK_WINDOW(widget);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_decorated(gtk_window, config.decorations);
    gtk_window_set_deletable(gtk_window, config.closable);
    gtk_window_set_keep_above(gtk_window, config.always_on_top);
    gtk_window_set_keep_below(gtk_window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_accept_focus(gtk_window, TRUE);
    gtk_window_set_focus_on_map(gtk_window, config.focus);
    if (config.center) {
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    }
    if (config.visible_on_all_workspaces) {
        gtk_window_stick(gtk_window);
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    menu::add_window_actions(GTK_APPLICATION_WINDOW(widget), view);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroy), &window);
    state_->windows[config.label] = ShellWindow{gtk_window, view};

    webkit_web_view_load_uri(view, page_address(config.url).c_str());
    if (config.maximized) {
        gtk_window_maximize(gtk_window);
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(gtk_window);
    }
    if (is_main) {
        // The page's view joins the window once its page has started: when the page first
        // speaks, when its load ends, or after kHoldLimit at the latest. A view on screen
        // before then makes GTK wait in its first draw for the web process's first frame,
        // and the main thread, which answers the page and starts the web process, waits
        // with it. Until then the window shows its own background.
        gtk_widget_set_no_show_all(GTK_WIDGET(view), TRUE);
        window.view_held = true;
        window.hold_timer =
            g_timeout_add(static_cast<guint>(kHoldLimit.count()), on_hold_expired, &window);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_view_load_changed), &window);
    } else {
        gtk_widget_show(GTK_WIDGET(view));
    }
    if (config.visible) {
        gtk_widget_show_all(widget);
        if (config.focus) {
            gtk_window_present(gtk_window);
        }
    }
    if (window_created_) {
        window_created_(config.label, view);
    }
}

void GtkShell::release_view(Window& window) {
    if (!window.view_held) {
        return;
    }
    window.view_held = false;
    if (window.hold_timer != 0) {
        g_source_remove(window.hold_timer);
        window.hold_timer = 0;
    }
    const ShellWindow* shown = state_->window(window.label);
    if (shown == nullptr) {
        return;  // the window is already gone
    }
    GtkWidget* view = GTK_WIDGET(shown->view);
    gtk_widget_set_no_show_all(view, FALSE);
    gtk_widget_show(view);
    // The page takes the keyboard, as it would have had it been there when the window opened.
    if (gtk_window_get_focus(shown->window) == nullptr) {
        gtk_widget_grab_focus(view);
    }
}

void GtkShell::on_view_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) {  // a failed load finishes too
        auto* window = static_cast<Window*>(data);
        window->shell->release_view(*window);
    }
}

gboolean GtkShell::on_hold_expired(gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->hold_timer = 0;
    window->shell->release_view(*window);
    return G_SOURCE_REMOVE;
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->state_->windows.erase(window->label);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve(request);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const gchar* raw_path = webkit_uri_scheme_request_get_path(request);
    std::expected<page::assets::Response, page::assets::ServeError> response =
        std::unexpected(page::assets::ServeError{page::assets::ServeErrorKind::AssetNotFound,
                                                 fmt::format("not a page address: {}", uri)});
    if (is_page_address(uri)) {
        response = page::assets::serve(*generated_->assets, raw_path != nullptr ? raw_path : "/",
                                       generated_->config.security.csp);
    }

    WebKitURISchemeResponse* answer = nullptr;
    if (response) {
        GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        answer =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        g_object_unref(stream);
        g_bytes_unref(bytes);
        webkit_uri_scheme_response_set_status(answer, 200, "OK");
        webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
        if (response->content_security_policy) {
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        response->content_security_policy->c_str());
            webkit_uri_scheme_response_set_http_headers(answer, headers);
        }
    } else {
        GInputStream* stream = g_memory_input_stream_new();
        answer = webkit_uri_scheme_response_new(stream, 0);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(answer, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(answer, "text/plain");
    }
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->release_view(*window);
    window->shell->receive(window->label, value, reply);
    return TRUE;
}

void GtkShell::receive(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
    brindlecove::commands::Responder respond = reply_to(reply, jsc_value_get_context(value));
    const ShellWindow* window = state_->window(label);
    const char* uri = window != nullptr ? webkit_web_view_get_uri(window->view) : nullptr;
    const bool local_page = uri != nullptr && is_page_address(uri);
    if (!jsc_value_is_string(value)) {
        respond(brindlecove::commands::Answer::failure("unreadable command message: not a string"));
        return;
    }
    auto message = page::channel::parse_message(take_string(jsc_value_to_string(value)));
    if (!message) {
        respond(brindlecove::commands::Answer::failure(message.error()));
        return;
    }
    channel_->receive(label, local_page, std::move(*message), std::move(respond));
}

gboolean GtkShell::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    return static_cast<Window*>(data)->shell->decide(view, decision, type);
}

bool GtkShell::decide(WebKitWebView*, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return false;  // responses: the default handling
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_address(uri)) {
        webkit_policy_decision_use(decision);
        return true;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user followed out of the page opens in its default application when the
    // opener's scope admits it; every other navigation (a dropped file included) goes nowhere.
    const bool followed_link = webkit_navigation_action_get_navigation_type(action) ==
                                   WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                               webkit_navigation_action_is_user_gesture(action);
    if (followed_link &&
        page::permissions::url_in_scope(generated_->permissions->scope_of("opener"), uri)) {
        if (auto opened = state_->desktop.launch_default(uri); !opened) {
            BCV_LOG_WARN(kTarget, "a link could not be opened", {"error", opened.error()});
        }
    } else {
        BCV_LOG_DEBUG(kTarget, "navigation outside the page refused", {"url", uri});
    }
    return true;
}

std::unique_ptr<page::Shell> make_gtk_shell(int argc, char** argv) {
    return std::make_unique<GtkShell>(argc, argv);
}

}  // namespace brindlecove::platform::linux_layer

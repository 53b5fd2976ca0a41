#include "platform/linux/shell_gtk.hpp"

#include <atomic>

#include <fmt/format.h>

#include "page/assets/serve.hpp"
#include "platform/linux/shell_bridge.hpp"
#include "platform/linux/shell_context.hpp"
#include "platform/linux/shell_main_loop.hpp"
#include "platform/linux/shell_menu.hpp"
#include "runtime/logging/log.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::platform::linux::shell";
constexpr std::string_view kIconAsset = "/favicon.svg";
constexpr int kIconSize = 32;

std::string page_address(std::string_view file) {
    return fmt::format("{}/{}", page::app_config::kPageOrigin, file);
}

std::string take_string(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// Answers one page message exactly once, on the main thread, whatever thread answers it.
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
            main_loop::post([reply = reply, context = context] {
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
        main_loop::post([pending, text = page::channel::encode_answer(answer)] {
            JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        });
    };
}

// The default icon of every window: the application icon (the page's favicon) rendered at
// 32 × 32 RGBA. Without an SVG image loader the windows keep the system's default icon.
void set_default_icon(const page::assets::Table& table) {
    auto svg = table.get(kIconAsset);
    if (!svg) {
        BCV_LOG_DEBUG(kTarget, "no application icon in the page", {"error", svg.error()});
        return;
    }
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    if (loader == nullptr) {
        BCV_LOG_DEBUG(kTarget, "the application icon cannot be rendered",
                      {"error", std::string_view(error != nullptr ? error->message : "")});
        g_clear_error(&error);
        return;
    }
    gdk_pixbuf_loader_set_size(loader, kIconSize, kIconSize);
    const bool written = gdk_pixbuf_loader_write(loader, svg->data(), svg->size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (written && closed) {
        GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon != nullptr && !gdk_pixbuf_get_has_alpha(icon)) {
            icon = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
            gtk_window_set_default_icon(icon);
            g_object_unref(icon);
        } else if (icon != nullptr) {
            gtk_window_set_default_icon(icon);
        }
    } else {
        BCV_LOG_DEBUG(kTarget, "the application icon cannot be rendered",
                      {"error", std::string_view(error != nullptr ? error->message : "")});
    }
    g_clear_error(&error);
    g_object_unref(loader);
}

}  // namespace

struct GtkShell::Window {
    GtkShell* shell;
    std::string label;
};

GtkShell::GtkShell(int argc, char** argv)
    : argc_(argc),
      argv_(argv),
      state_(std::make_shared<ShellState>()),
      context_(std::make_shared<GtkAppContext>(state_)) {}

GtkShell::~GtkShell() {
    if (application_ != nullptr) {
        g_object_unref(application_);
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
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("cannot open the display {}",
                                           display != nullptr ? display : "(DISPLAY is not set)"));
    }
    if (!commands_) {
        return std::unexpected(std::string("no command handler is installed"));
    }
    generated_ = std::move(context);
    const page::app_config::Config& config = generated_->config;
    set_default_icon(*generated_->assets);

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

    application_ = gtk_application_new(config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_set_application_name(config.package.product_name.c_str());
    g_signal_connect(application_, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);

    web_context_ = webkit_web_context_get_default();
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
    if (application_ == nullptr) {
        return 1;
    }
    return g_application_run(G_APPLICATION(application_), argc_, argv_);
}

void GtkShell::on_startup(GApplication* application, gpointer) {
    // The shell's default menu; the application sets none of its own.
    menu::install_default(GTK_APPLICATION(application));
}

void GtkShell::on_activate(GApplication*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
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
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, config.javascript_enabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);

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

gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    // alert, confirm and prompt show nothing: the dialog service refuses them.
    return TRUE;
}

std::unique_ptr<page::Shell> make_gtk_shell(int argc, char** argv) {
    return std::make_unique<GtkShell>(argc, argv);
}

}  // namespace brindlecove::platform::linux_layer

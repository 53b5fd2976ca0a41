/*
 * Gives the application its folders, launcher and window actions on top of the shared shell state.
 * Folder queries and launches run on the caller's thread, while events and focusing are posted to
 * the main loop as closures that hold the state. An event goes from emit() through the loop to
 * deliver_event(), and on_delivered() collects the outcome. The closures look `main` up when they
 * run, so a window closed in the meantime is skipped.
 */
#include "platform/linux/shell_context.hpp"

#include "platform/linux/shell_bridge.hpp"
#include "platform/linux/shell_main_loop.hpp"
#include "platform/linux/web_windows_gtk.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "runtime/logging/log.hpp"
#include "support/text.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::platform::linux::shell";

// Ends the asynchronous call. A returned value is ours to release, and a failure can only be
// logged, because emit() has long since answered its caller.
void on_delivered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value != nullptr) {
        g_object_unref(value);
    }
    if (error != nullptr) {
        BCV_LOG_WARN(kTarget, "an event could not be delivered to the page",
                     {"error", std::string_view(error->message)});
        g_error_free(error);
    }
}

}  // namespace

void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload) {
    GVariantDict arguments;
    // The keys become the names the function body sees, so they must match the `event` and
    // `payload` used in kDeliverEvent. The dictionary takes over the floating strings, so they
    // need no release here.
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, bridge::kDeliverEvent.data(), static_cast<gssize>(bridge::kDeliverEvent.size()),
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, on_delivered, nullptr);
}

// web_windows_ is built from the member state_, not from the parameter, which has been moved from
// by then. This relies on state_ being declared first in the class.
GtkAppContext::GtkAppContext(std::shared_ptr<ShellState> state)
    : state_(std::move(state)),
      web_windows_(std::make_shared<GtkWebWindows>(state_, GtkWebWindows::Options{})) {}

std::shared_ptr<WebWindows> GtkAppContext::web_windows() {
    return web_windows_;
}

PathResult GtkAppContext::app_data_dir() const {
    return platform::linux_layer::xdg_paths::process_folders().data;
}
PathResult GtkAppContext::app_config_dir() const {
    return platform::linux_layer::xdg_paths::process_folders().config;
}
PathResult GtkAppContext::resource_dir() const {
    return platform::linux_layer::xdg_paths::resource_dir();
}
bool GtkAppContext::development_run() const {
    return platform::linux_layer::xdg_paths::development_run();
}

std::expected<void, std::string> GtkAppContext::emit(std::string_view event,
                                                     const nlohmann::ordered_json& payload) {
    if (!state_->listeners.any(event)) {
        return {};  // nothing in the page listens to it
    }
    // GVariant strings must be valid UTF-8: the payload's text replaces what is not.
    std::string text =
        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string name = support::text::from_utf8_lossy(event);
    // The closure owns its texts, since the caller's `event` and `payload` may be gone when the
    // loop runs it. It holds the state rather than `this`, so it does not depend on the context's
    // lifetime.
    main_loop::post([state = state_, name = std::move(name), text = std::move(text)] {
        if (const ShellWindow* main = state->window("main"); main != nullptr && main->view) {
            deliver_event(main->view, name, text);
        }
    });
    // Success means that the event was queued, not that the page received it.
    return {};
}

std::expected<void, std::string> GtkAppContext::open_url(std::string_view url) {
    return state_->desktop.launch_default(url);
}

void GtkAppContext::focus_main_window() {
    main_loop::post([state = state_] {
        if (const ShellWindow* main = state->window("main"); main != nullptr && main->window) {
            gtk_window_deiconify(main->window);
            gtk_window_present(main->window);
        }
    });
}

}  // namespace brindlecove::platform::linux_layer

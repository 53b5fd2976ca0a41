// The floor: the least a program of the shell's kind does. One 1080 × 760 GTK window with a
// WebKitGTK view, a tiny page served from a secure custom scheme, and a script message handler
// with reply that answers the page's first call. It is measured exactly as the shell benchmark
// measures the application (exec to the first answered call, the no-op round trip over 1,000
// calls, the idle process tree; or, on the harness's request, the round trips of the idle page
// block by block beside the program's), so that ./scripts/bench can put the two side by side:
//
//   ./scripts/bench
//
// (or build the target floor_bench and run it inside scripts/headless-session).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_figures.hpp"

namespace {

using brindlecove::benchmarks::PageFigures;
using namespace std::chrono_literals;

constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body><script>window.webkit.messageHandlers.floor.postMessage(\"first\");</script>"
    "</body></html>";
constexpr std::size_t kCalls = 1000;

struct Floor {
    PageFigures figures;
    bool answered = false;
    bool timing = false;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
};

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(
        kPage.data(), static_cast<gssize>(kPage.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(kPage.size()),
                                     "text/html");
    g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    if (floor->timing) {
        floor->arrivals.push_back(std::chrono::steady_clock::now());
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    if (!floor->answered) {
        floor->answered = true;
        floor->figures.answered_ms = brindlecove::benchmarks::since_exec_ms();
        floor->figures.answered_monotonic_ms = brindlecove::benchmarks::monotonic_ms();
    }
    return TRUE;
}

void measure(Floor& floor, const std::optional<brindlecove::benchmarks::Control>& control) {
    using namespace brindlecove::benchmarks;
    if (!gtk_init_check(nullptr, nullptr)) {
        floor.figures.problem = "the display cannot be opened";
        return;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                     &floor);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1080, 760);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
    gtk_widget_show_all(window);

    if (!pump_until([&] { return floor.answered; }, 60s)) {
        floor.figures.problem = "the page never sent a message";
        return;
    }
    WebKitWebView* page = WEBKIT_WEB_VIEW(view);
    const std::string noop = "window.webkit.messageHandlers.floor.postMessage('noop')";
    auto block = [&](std::size_t calls) -> std::optional<std::vector<double>> {
        floor.arrivals.clear();
        floor.timing = true;
        auto done = page_call(page, call_loop(noop, calls).c_str());
        floor.timing = false;
        return done ? intervals(floor.arrivals, calls) : std::nullopt;
    };
    if (control) {
        auto trips = round_trips_on_request(*control, window, block);
        if (trips) {
            floor.figures.round_trip = *trips;
        } else {
            floor.figures.problem = trips.error();
        }
        gtk_widget_destroy(window);
        return;
    }
    auto trips = block(kCalls);
    if (!trips) {
        floor.figures.problem = "the round trips did not complete";
        return;
    }
    floor.figures.round_trip = summarize(std::move(*trips));

    pump_until([] { return false; }, 3s);  // let the page and the web processes settle
    floor.figures.memory = tree_memory();
    gtk_widget_destroy(window);
}

}  // namespace

// The floor runs before the benchmark library starts, as the shell benchmark's application does.
int main(int argc, char** argv) {
    auto control = brindlecove::benchmarks::take_control(argc, argv);
    Floor floor;
    measure(floor, control);
    return brindlecove::benchmarks::report(argc, argv, floor.figures);
}

#pragma once

// The web-view application shell on GTK 3 and WebKitGTK 4.1: a GtkApplication whose windows
// show the embedded page from the custom scheme, with the page's command channel (a script
// message handler with reply, only in `main`, only from the page's own origin), the events
// to the page, and navigation kept inside the page's origin. It is the session's one instance
// of the application; SIGTERM, SIGINT, SIGHUP and the end of the session quit it as its Quit
// menu does. WebKit keeps its website data and caches in the application's own folders.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "page/channel.hpp"
#include "page/shell.hpp"
#include "platform/linux/color_scheme.hpp"
#include "platform/linux/shell_state.hpp"
#include "runtime/updater.hpp"
#include "support/worker_pool.hpp"

namespace brindlecove::platform::linux_layer {

class GtkShell final : public page::Shell {
  public:
    // One: the application id is unique on the session bus, and a further launch hands over
    // to the running process. Many: every shell runs on its own (tests, benchmarks).
    enum class Instances { One, Many };

    GtkShell(int argc, char** argv, Instances instances = Instances::One);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    AppHandle context() override;
    void set_command_handler(brindlecove::commands::CommandHandler handler) override;
    std::expected<void, std::string> build(page::app_config::GeneratedContext context,
                                           support::WorkerPool& workers) override;
    int run() override;
    bool defers_to_running_instance() override;

    // Main thread. Called after the shell created a window and started loading its page.
    void on_window_created(std::function<void(const std::string& label, WebKitWebView*)> hook);
    // Replaces the system's launcher of addresses (the opener, links leaving the page and the
    // context's open_url); tests record the addresses instead. Before run().
    void set_launcher(Launcher launcher);
    // Ends the event loop; run() then returns.
    void quit();
    // The web view of a window, or null (main thread).
    WebKitWebView* web_view(std::string_view label) const;

    // The page's origin and the address of a page file, in the custom scheme.
    static bool is_page_address(std::string_view uri);

  private:
    struct Window;

    void create_window(const page::app_config::WindowConfig& config);
    void serve(WebKitURISchemeRequest* request);
    void receive(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
    bool decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    static void on_startup(GApplication* application, gpointer);
    static void on_activate(GApplication* application, gpointer self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer window);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer window);
    static void on_window_destroy(GtkWidget* widget, gpointer window);
    static void on_view_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window);
    static gboolean on_hold_expired(gpointer window);
    static gboolean on_quit_signal(gpointer quit);

    // Shows a window's view held back by create_window(), once; later calls do nothing.
    void release_view(Window& window);

    // The private folders and WebKit's data in them; the icon set. Main thread, after GTK.
    void prepare_folders();
    void set_default_icon();

    int argc_;
    char** argv_;
    Instances instances_;
    // This launch hands over to the running process: through `handover_` when that was found
    // before build(), else through `application_`.
    bool remote_ = false;
    GApplication* handover_ = nullptr;
    std::shared_ptr<ShellState> state_;
    AppHandle context_;
    brindlecove::commands::CommandHandler commands_;
    std::optional<page::app_config::GeneratedContext> generated_;
    std::unique_ptr<runtime::updater::Updater> updater_;
    // Declared after what its bodies use, so it finishes them first.
    std::unique_ptr<page::channel::Channel> channel_;
    GtkApplication* application_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<Window>> windows_;
    std::function<void(const std::string&, WebKitWebView*)> window_created_;
    std::unique_ptr<ColorScheme> color_scheme_;
};

// The factory start-up uses on Linux.
std::unique_ptr<page::Shell> make_gtk_shell(int argc, char** argv);

}  // namespace brindlecove::platform::linux_layer

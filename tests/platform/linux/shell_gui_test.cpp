// The real window under Xvfb: the GTK shell opens `main`, loads the embedded page from the
// custom scheme, answers the page's commands through the dispatcher, enforces the page's
// content security policy, delivers events to the page and keeps navigation in the page. The
// system's launcher is replaced by a recorder, so nothing opens a real browser.
//
// Set BRINDLECOVE_SCREENSHOT to a file path to save a PNG of the page as this test saw it.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "page/app_config.hpp"
#include "platform/linux/shell_desktop.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "support/http.hpp"
#include "support/owned_entry.hpp"
#include "support/worker_pool.hpp"
#include "testing/log_capture.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_dir.hpp"
#include "testing/web_view_calls.hpp"

namespace brindlecove::platform::linux_layer {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using testing::web_view::page_call;
using testing::web_view::pump_until;
using testing::web_view::save_screenshot;

// One command from the page through the bridge: {"ok":…, "value":…}.
json invoke(WebKitWebView* view, const std::string& command, const json& args = json::object()) {
    std::string text = page_call(view,
                                 "const call = JSON.parse(input);"
                                 "try {"
                                 "  return {ok: true, value: await window.__BRINDLECOVE__.invoke("
                                 "      call.command, call.args)};"
                                 "} catch (error) { return {ok: false, value: error}; }",
                                 json{{"command", command}, {"args", args}});
    auto parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json{{"ok", false}, {"value", text}} : parsed;
}

class ShellWindow : public ::testing::Test {
  protected:
    // The commands of the real table, with a canned connector list so the page has rows.
    brindlecove::commands::CommandHandler handler(
        const brindlecove::commands::Dispatcher& dispatcher) {
        return [this, &dispatcher](brindlecove::commands::Invocation call) {
            commands_seen.push_back(call.name);
            if (call.name == "connector_list") {
                call.respond(brindlecove::commands::Answer::success(nlohmann::ordered_json::array(
                    {{{"id", "youtube"},
                      {"displayName", "YouTube"},
                      {"description", "Channel, uploads and analytics."},
                      {"enabled", true}}})));
                return true;
            }
            if (call.name == "connector_status" || call.name == "connector_health") {
                call.respond(brindlecove::commands::Answer::success(
                    call.name == "connector_status"
                        ? nlohmann::ordered_json("disconnected")
                        : nlohmann::ordered_json{{"connectionState", "disconnected"},
                                                 {"tokenExpiryState", "no_token"},
                                                 {"cacheState", "empty"}}));
                return true;
            }
            return dispatcher.dispatch(std::move(call));
        };
    }

    std::vector<std::string> commands_seen;
    std::vector<std::string> launched;
};

// A file dialog opens where its default path points; a bare file name (the diagnostics report's)
// opens in the documents folder, not in the program's working folder.
TEST(FileDialogFolder, FollowsTheDefaultPathElseTheDocuments) {
    testing::TempDir dir;
    const std::filesystem::path documents = dir.path() / "Documents";
    const std::filesystem::path reports = dir.path() / "reports";
    std::filesystem::create_directories(reports);
    const struct {
        std::optional<std::string> default_path;
        std::filesystem::path folder;
    } cases[] = {
        {std::nullopt, documents},
        {"brindlecove-diagnostics.txt", documents},
        {reports.string(), reports},
        {(reports / "report.txt").string(), reports},
        {(dir.path() / "missing" / "report.txt").string(), documents},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog_folder(c.default_path, documents), c.folder)
            << c.default_path.value_or("none");
}

TEST_F(ShellWindow, OpensMainServesThePageAndAnswersIt) {
    auto started = std::chrono::steady_clock::now();
    support::WorkerPool pool;  // outlives the shell, as the process's pool does
    GtkShell shell(0, nullptr, GtkShell::Instances::Many);
    shell.set_launcher([this](std::string_view uri) -> std::expected<void, std::string> {
        launched.emplace_back(uri);
        return {};
    });
    brindlecove::commands::Dispatcher dispatcher(
        std::make_shared<const brindlecove::commands::CommandTable>(
            brindlecove::app::build_command_table()),
        std::make_shared<const brindlecove::commands::StateManager>(), shell.context(),
        std::make_shared<const support::http::ClientFactory>(
            support::http::ClientFactory::production()),
        pool);
    shell.set_command_handler(handler(dispatcher));
    auto context = page::app_config::build_context();
    ASSERT_TRUE(context.has_value());
    const std::string policy = context->config.security.csp;
    ASSERT_TRUE(shell.build(std::move(*context), pool).has_value());

    WebKitWebView* view = nullptr;

    // Everything below runs inside the shell's event loop, once `main` exists.
    std::function<void()> checks = [&] {
        ASSERT_NE(view, nullptr);
        // The page asks for the connectors as soon as its script runs.
        ASSERT_TRUE(pump_until([&] {
            return std::find(commands_seen.begin(), commands_seen.end(), "connector_list") !=
                   commands_seen.end();
        })) << "the page never called connector_list";
        auto first_answer = std::chrono::steady_clock::now() - started;
        std::printf(
            "first command answered %lld ms after the shell was created\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(first_answer).count()));

        EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "brindlecove://localhost/index.html");
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Brindlecove");
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        EXPECT_EQ(width, 1080);
        EXPECT_EQ(height, 760);
        EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(window)));
        // The view has joined its window by the time the page speaks, with the keyboard.
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(view)));
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view));
        // Every window's default icon: the application icon as 32 × 32 RGBA pixels.
        GList* icons = gtk_window_get_default_icon_list();
        ASSERT_NE(icons, nullptr);
        GdkPixbuf* icon = GDK_PIXBUF(icons->data);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
        EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
        EXPECT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
        EXPECT_EQ(gdk_pixbuf_get_byte_length(icon), 4096u);
        g_list_free(icons);

        // The shell's default menu: every item names an action that the window or the
        // application really has.
        GMenuModel* bar =
            gtk_application_get_menubar(gtk_window_get_application(GTK_WINDOW(window)));
        ASSERT_NE(bar, nullptr);
        std::vector<std::string> menus;
        std::vector<std::string> missing;
        for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
            gchar* label = nullptr;
            g_menu_model_get_item_attribute(bar, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            menus.emplace_back(label != nullptr ? label : "");
            g_free(label);
            GMenuModel* submenu = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
            for (int s = 0; submenu != nullptr && s < g_menu_model_get_n_items(submenu); ++s) {
                GMenuModel* part = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
                for (int k = 0; part != nullptr && k < g_menu_model_get_n_items(part); ++k) {
                    gchar* action = nullptr;
                    g_menu_model_get_item_attribute(part, k, G_MENU_ATTRIBUTE_ACTION, "s", &action);
                    std::string name = action != nullptr ? action : "";
                    g_free(action);
                    GActionGroup* group =
                        name.starts_with("app.")
                            ? G_ACTION_GROUP(gtk_window_get_application(GTK_WINDOW(window)))
                            : G_ACTION_GROUP(window);
                    if (name.size() < 5 || !g_action_group_has_action(group, name.c_str() + 4)) {
                        missing.push_back(name);
                    }
                }
                g_clear_object(&part);
            }
            g_clear_object(&submenu);
        }
        EXPECT_THAT(menus, ::testing::ElementsAre("_File", "_Edit", "_View", "_Window"));
        EXPECT_THAT(missing, ::testing::IsEmpty());
        EXPECT_EQ(page_call(view, "return document.title;"), "\"Brindlecove\"");
        // The first command leaves from the document's head; the body follows.
        ASSERT_TRUE(pump_until(
            [&] { return page_call(view, "return document.readyState;") != "\"loading\""; }));
        // The page's style sheet, which comes inside the document, applies under the policy.
        EXPECT_EQ(page_call(view, "return getComputedStyle(document.body).paddingTop;"),
                  "\"20px\"");

        struct Case {
            std::string command;
            json args;
            bool ok;
            json value;
        };
        const Case cases[] = {
            {"device_platform_command", json::object(), true, "desktop"},
            {"nope", json::object(), false, "Command nope not found"},
            {"plugin:dialog|message",
             {{"message", "hi"}},
             false,
             "Command plugin:dialog|message not allowed by ACL"},
            {"plugin:opener|open_path",
             {{"path", "/"}},
             false,
             "Command plugin:opener|open_path not allowed by ACL"},
            {"plugin:window|set_title",
             {{"title", "x"}},
             false,
             "Command plugin:window|set_title not allowed by ACL"},
            {"plugin:opener|open_url",
             {{"url", "file:///etc/passwd"}},
             false,
             "Not allowed to open url file:///etc/passwd"},
            {"plugin:opener|open_url", {{"url", "https://example.com/post/1"}}, true, nullptr},
            {"plugin:app|version", json::object(), true, "1.0.6"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            json answer = invoke(view, c.command, c.args);
            EXPECT_EQ(answer["ok"], c.ok) << answer.dump();
            EXPECT_EQ(answer["value"], c.value) << answer.dump();
        }
        // The cloud address command answers the configured address (or null), never an error.
        EXPECT_EQ(invoke(view, "cloud_api_url")["ok"], true);

        // alert and confirm are the dialog service's and show nothing; confirm rejects.
        EXPECT_EQ(page_call(view,
                            "window.alert('x');"
                            "try { await window.confirm('sure?'); return 'resolved'; }"
                            "catch (error) { return error; }"),
                  "\"Command plugin:dialog|confirm not allowed by ACL\"");

        // The policy header is enforced: a fetch to another https host is a violation.
        std::string violation = page_call(view,
                                          "const seen = new Promise((resolve) =>"
                                          "  document.addEventListener('securitypolicyviolation',"
                                          "    (e) => resolve(e.violatedDirective + ' ' +"
                                          "      e.blockedURI), {once: true}));"
                                          "fetch('https://example.com/data').catch(() => {});"
                                          "return await seen;");
        EXPECT_THAT(violation, ::testing::HasSubstr("connect-src https://example.com/data"));
        EXPECT_THAT(policy, ::testing::HasSubstr("connect-src 'self'"));

        // An event from the native side reaches a page listener with its payload intact.
        page_call(view,
                  "window.received = [];"
                  "await window.__BRINDLECOVE__.listen('connector-local-token-refresh',"
                  "  (payload) => window.received.push(payload));");
        nlohmann::ordered_json payload{
            {"connector", "youtube"},
            {"text", "quote \" backslash \\ line\nbreak </script> ünïcödé ✓"}};
        std::thread([&] {
            EXPECT_TRUE(
                shell.context()->emit("connector-local-token-refresh", payload).has_value());
            EXPECT_TRUE(shell.context()->emit("not-listened", payload).has_value());
        }).join();
        ASSERT_TRUE(
            pump_until([&] { return page_call(view, "return window.received.length;") == "1"; }));
        EXPECT_EQ(json::parse(page_call(view, "return window.received[0];")), json(payload));

        // Links that leave the page: one the opener's scope admits goes to the launcher, a
        // file link goes nowhere. Navigation stays in the page: a file address is refused.
        page_call(view,
                  "for (const href of ['https://www.youtube.com/watch?v=1',"
                  "                    'file:///etc/hostname']) {"
                  "  const link = document.createElement('a');"
                  "  link.href = href; link.target = '_blank'; link.textContent = href;"
                  "  document.body.append(link); link.click(); link.remove();"
                  "}"
                  "return true;");
        page_call(view, "window.location.href = 'file:///etc/hostname'; return true;");
        // A load that does not come from the page's script (a file dropped onto the view
        // loads its address this way) is refused as well.
        webkit_web_view_load_uri(view, "file:///etc/hostname");
        pump_until([] { return false; }, 300ms);
        EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "brindlecove://localhost/index.html");
        EXPECT_THAT(launched, ::testing::ElementsAre("https://example.com/post/1",
                                                     "https://www.youtube.com/watch?v=1"));

        if (const char* path = std::getenv("BRINDLECOVE_SCREENSHOT")) {
            save_screenshot(view, path);
        }
    };

    EXPECT_EQ(testing::web_view::run_with_main(shell, view, checks), 0);
    EXPECT_NE(view, nullptr);
}

// The main view waits off screen for its page to start; a page that never speaks still gets
// its view once its load ends.
TEST_F(ShellWindow, AViewWhosePageNeverSpeaksJoinsItsWindowWhenTheLoadEnds) {
    support::WorkerPool pool;
    GtkShell shell(0, nullptr, GtkShell::Instances::Many);
    shell.set_command_handler([this](brindlecove::commands::Invocation call) {
        commands_seen.push_back(call.name);
        return false;
    });
    auto context = page::app_config::build_context();
    ASSERT_TRUE(context.has_value());
    context->config.windows.at(0).url = "favicon.svg";  // a document without a script
    ASSERT_TRUE(shell.build(std::move(*context), pool).has_value());

    WebKitWebView* view = nullptr;
    bool held_at_first = false;
    std::function<void()> checks = [&] {
        held_at_first = !gtk_widget_get_visible(GTK_WIDGET(view));
        ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
        pump_until([] { return false; }, 50ms);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(view)));
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view));
    };
    EXPECT_EQ(testing::web_view::run_with_main(shell, view, checks), 0);
    EXPECT_TRUE(held_at_first) << "the view was on screen before its page started";
    EXPECT_THAT(commands_seen, ::testing::IsEmpty());
}

// The settings portal as the desktop serves it: org.freedesktop.appearance color-scheme, read
// through Read (a value in a variant in a variant) and announced through SettingChanged.
class FakeSettingsPortal {
  public:
    explicit FakeSettingsPortal(const std::string& address, guint32 scheme)
        : peer_(address), scheme_(scheme) {
        peer_.serve("/org/freedesktop/portal/desktop",
                    "<node><interface name='org.freedesktop.portal.Settings'>"
                    "<method name='Read'><arg type='s' direction='in'/>"
                    "<arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
                    "</interface></node>",
                    [this](GDBusMethodInvocation* call, const gchar*, GVariant* args) {
                        const gchar* space = nullptr;
                        const gchar* key = nullptr;
                        g_variant_get(args, "(&s&s)", &space, &key);
                        if (std::string(space) != "org.freedesktop.appearance" ||
                            std::string(key) != "color-scheme") {
                            g_dbus_method_invocation_return_dbus_error(
                                call, "org.freedesktop.portal.Error.NotFound", "no such key");
                            return;
                        }
                        g_dbus_method_invocation_return_value(
                            call, g_variant_new(
                                      "(v)", g_variant_new_variant(g_variant_new_uint32(scheme_))));
                    });
        if (!peer_.own_name("org.freedesktop.portal.Desktop"))
            ADD_FAILURE() << "the portal's name is taken";
    }

    void change(guint32 scheme) {
        scheme_ = scheme;
        peer_.run([&] {
            g_dbus_connection_emit_signal(
                peer_.connection(), nullptr, "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.Settings", "SettingChanged",
                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                              g_variant_new_uint32(scheme)),
                nullptr);
        });
    }

  private:
    testing::BusPeer peer_;
    std::atomic<guint32> scheme_;
};

// Whether this process is the one the colour-scheme case started for itself.
constexpr const char* kOwnProcess = "BRINDLECOVE_TEST_COLOUR_SCHEME_PROCESS";

// Runs this program again for the one case `test` (Suite.Name) with kOwnProcess set, its
// output going where this one's goes, and answers whether it passed.
bool passes_in_a_process_of_its_own(const std::string& test) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=" + test;
    const gchar* argv[] = {program.c_str(), filter.c_str(), nullptr};
    gchar** envp = g_environ_setenv(g_get_environ(), kOwnProcess, "1", TRUE);
    // Sharding would leave the one case to another shard (the run would pass with none), and
    // the child's report would overwrite this one's.
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT"})
        envp = g_environ_unsetenv(envp, name);
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), envp, G_SPAWN_DEFAULT,
                                  nullptr, nullptr, nullptr, nullptr, &status, &error);
    g_strfreev(envp);
    if (!ran) {
        ADD_FAILURE() << "could not run " << program << ": " << error->message;
        g_error_free(error);
        return false;
    }
    return g_spawn_check_wait_status(status, nullptr);
}

// The page's prefers-color-scheme follows the portal at start and when the desktop changes.
// A process finds its session bus once: the shared connection made for the first case that
// needs it is the one later cases get, so a bus started afterwards is never asked. The case
// therefore runs in a process of its own (whether this program runs whole or one case at a
// time), whose session bus is the test's from the start.
TEST_F(ShellWindow, PageFollowsTheDesktopColourScheme) {
    if (std::getenv(kOwnProcess) == nullptr) {
        EXPECT_TRUE(
            passes_in_a_process_of_its_own("ShellWindow.PageFollowsTheDesktopColourScheme"));
        return;
    }
    testing::PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeSettingsPortal portal(bus.address(), 1 /* prefers dark */);

    support::WorkerPool pool;
    GtkShell shell(0, nullptr, GtkShell::Instances::Many);
    brindlecove::commands::Dispatcher dispatcher(
        std::make_shared<const brindlecove::commands::CommandTable>(
            brindlecove::app::build_command_table()),
        std::make_shared<const brindlecove::commands::StateManager>(), shell.context(),
        std::make_shared<const support::http::ClientFactory>(
            support::http::ClientFactory::production()),
        pool);
    shell.set_command_handler(handler(dispatcher));
    auto context = page::app_config::build_context();
    ASSERT_TRUE(context.has_value());
    ASSERT_TRUE(shell.build(std::move(*context), pool).has_value());

    WebKitWebView* view = nullptr;
    std::function<void()> checks = [&] {
        const std::string dark = "return matchMedia('(prefers-color-scheme: dark)').matches;";
        EXPECT_TRUE(pump_until([&] { return page_call(view, dark) == "true"; }))
            << "the page did not turn dark with the desktop";
        portal.change(2 /* prefers light */);
        EXPECT_TRUE(pump_until([&] { return page_call(view, dark) == "false"; }))
            << "the page did not follow the desktop back to light";
        portal.change(1);
        EXPECT_TRUE(pump_until([&] { return page_call(view, dark) == "true"; }));
    };
    EXPECT_EQ(testing::web_view::run_with_main(shell, view, checks), 0);
    EXPECT_NE(view, nullptr);
}

// Where the program finds its resources: the source tree from the build tree, the installed
// data folder beside an installed program, else the program's own folder.
TEST(XdgPaths, ResourceDirOfTheBuildTreeAndOfAnInstall) {
    namespace fs = std::filesystem;
    const fs::path build_dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    EXPECT_TRUE(fs::exists(xdg_paths::resource_dir_for(build_dir) / "resources" / "bundled.env"));
    // This test program runs from the build tree: a development run, which alone reads a .env
    // from its working folder and the folders above.
    EXPECT_TRUE(xdg_paths::development_run());

    testing::TempDir prefix{"brindlecove-prefix"};
    fs::create_directories(prefix / "bin");
    EXPECT_EQ(xdg_paths::resource_dir_for(prefix / "bin"), prefix / "bin");
    fs::create_directories(prefix / "share" / "brindlecove-desktop");
    EXPECT_EQ(xdg_paths::resource_dir_for(prefix / "bin"),
              prefix / "share" / "brindlecove-desktop");
}

TEST(XdgPaths, PrivateDirsAreMadeOrNarrowedTo0700) {
    namespace fs = std::filesystem;
    testing::TempDir root{"brindlecove-private"};
    auto mode = [](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0u;
    };
    const fs::path fresh = root / "share" / "com.brindlecove.desktop";
    ASSERT_TRUE(xdg_paths::make_private_dir(fresh).has_value());
    EXPECT_EQ(mode(fresh), 0700u);

    const fs::path earlier = root / "earlier";
    fs::create_directories(earlier);
    ::chmod(earlier.c_str(), 0755);
    (void)testing::LogCapture::get().take();
    ASSERT_TRUE(xdg_paths::make_private_dir(earlier).has_value());
    EXPECT_EQ(mode(earlier), 0700u);
    EXPECT_THAT(
        testing::LogCapture::get().take(),
        ::testing::HasSubstr(fmt::format("narrowed {} from 0755 to 0700", earlier.string())));

    // A settings folder is the person's to keep as they like: made private when missing, used as
    // it is when there (the user's own group writing to it, others reading it).
    const auto settings = support::owned_entry::Owners::user_or_root;
    const fs::path config = root / "config" / "com.brindlecove.desktop";
    ASSERT_TRUE(xdg_paths::make_private_dir(config, settings).has_value());
    EXPECT_EQ(mode(config), 0700u);
    for (const mode_t kept : {0775u, 0755u, 0750u}) {
        ASSERT_EQ(::chmod(config.c_str(), kept), 0);
        ASSERT_TRUE(xdg_paths::make_private_dir(config, settings).has_value());
        EXPECT_EQ(mode(config), kept) << fmt::format("{:o}", kept);
    }
    EXPECT_THAT(testing::LogCapture::get().take(),
                ::testing::Not(::testing::HasSubstr("narrowed")));

    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(xdg_paths::make_private_dir(root / "file").has_value());
}

// A data, configuration or cache folder made beforehand by another local user, one that others
// may write to (what they put in it, a `logs` or `webkit` link, would stay even once narrowed)
// and a symbolic link at the folder's name are refused with their reason, as a folder that
// cannot be resolved, and left as they were. Giving a folder away takes root; those cases are
// skipped otherwise.
TEST(XdgPaths, AFolderOfAnotherUserOrOpenToOthersIsRefused) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    auto mode = [](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0u;
    };
    struct Case {
        std::string name;
        bool needs_root;
        std::function<void(const fs::path& dir)> make;
        std::string reason;  // empty: the folder is used
        mode_t mode_after;
        // The settings folder's, when it differs: what the user keeps there is used as it is.
        mode_t settings_mode_after = 0;
    };
    const std::string kTheirs =
        ": it belongs to another user; to move it out of the way (nothing is lost), run:\nmv -T -n "
        "-- "
        "'{0}' '{0}.old'";
    const std::vector<Case> cases = {
        {"missing", false, [](const fs::path&) {}, "", 0},
        {"ours, private", false,
         [](const fs::path& dir) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0700);
         },
         "", 0700},
        {"ours, writable by anyone, with a link planted in it", false,
         [](const fs::path& dir) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0777);
             fs::create_directory_symlink(dir.parent_path(), dir / "logs");
         },
         ": other users can write to it; to take their write access away, run:\nchmod go-w "
         "'{0}'",
         0777},
        {"ours, writable by the user's private group (narrowed, but for settings)", false,
         [](const fs::path& dir) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0770);
         },
         "", 0700, 0770},
        {"ours, writable by a shared group", true,
         [](const fs::path& dir) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0770);
             ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), 65534), 0);
         },
         ": other users can write to it; to take their write access away, run:\nchmod go-w "
         "'{0}'",
         0770},
        {"another user's symbolic link to a folder of ours", true,
         [](const fs::path& dir) {
             fs::create_directories(dir.parent_path() / "elsewhere");
             ::chmod((dir.parent_path() / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
             ASSERT_EQ(::lchown(dir.c_str(), 65534, 65534), 0);
         },
         ": a symbolic link another user made; to remove the link (what it leads to stays), "
         "run:\nrm -- '{0}'",
         0700},
        {"not a folder", false,
         [](const fs::path& dir) {
             fs::create_directories(dir.parent_path());
             std::ofstream(dir) << "x";
             ::chmod(dir.c_str(), 0644);
         },
         ": not a folder; to move it out of the way (nothing is lost), run:\nmv -T -n -- '{0}' "
         "'{0}.old'",
         0644},
        {"another user's, writable by anyone", true,
         [](const fs::path& dir) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0777);
             ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
         },
         kTheirs, 0777},
        {"another user's, private", true,
         [](const fs::path& dir) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0700);
             ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
         },
         kTheirs, 0700},
    };
    using Resolver = PathResult (*)(const xdg_paths::EnvLookup&);
    struct Folder {
        const char* variable;
        Resolver resolve;
        std::string_view what;
    };
    const Folder folders[] = {
        {"XDG_DATA_HOME", &xdg_paths::app_data_dir, "application data"},
        {"XDG_CONFIG_HOME", &xdg_paths::app_config_dir, "application configuration"},
        {"XDG_CACHE_HOME", &xdg_paths::app_cache_dir, "application cache"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root)
            continue;
        for (const Folder& folder : folders) {
            SCOPED_TRACE(c.name + " " + folder.variable);
            testing::TempDir temp{"brindlecove-xdg"};
            const fs::path base = fs::canonical(temp.path()) / "base";
            const fs::path dir = base / xdg_paths::kAppIdentifier;
            c.make(dir);
            const xdg_paths::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
                if (std::string_view(name) == folder.variable)
                    return base.string();
                return std::nullopt;
            };
            const PathResult resolved = folder.resolve(env);
            if (c.reason.empty()) {
                ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
                EXPECT_EQ(*resolved, dir);
                const bool settings = folder.what == "application configuration";
                if (c.mode_after != 0)
                    EXPECT_EQ(mode(dir), settings && c.settings_mode_after != 0
                                             ? c.settings_mode_after
                                             : c.mode_after);
                else
                    EXPECT_FALSE(fs::exists(dir)) << "resolving creates nothing";
            } else {
                ASSERT_FALSE(resolved.has_value());
                EXPECT_EQ(
                    resolved.error().text,
                    fmt::format("could not use the {} directory '{}'{}", folder.what, dir.string(),
                                fmt::format(fmt::runtime(c.reason), dir.string())));
                // The refusal travels with its text, for start-up's look and the settings report.
                ASSERT_TRUE(resolved.error().refusal.has_value());
                EXPECT_TRUE(resolved.error().refusal->by_rule());
                EXPECT_EQ(resolved.error().refusal->entry, dir);
                EXPECT_EQ(mode(dir), c.mode_after) << "a refused folder is left as it was";
                EXPECT_FALSE(xdg_paths::make_private_dir(dir).has_value());
            }
        }
    }
}

// A data folder below a folder that others could rename it out of (writable by others without
// the sticky bit) is refused, naming that folder; below a sticky one, as /tmp, it is used.
TEST(XdgPaths, AFolderAboveThatOthersCouldSwapRefusesTheDataFolder) {
    namespace fs = std::filesystem;
    struct Case {
        mode_t above_mode;
        bool refused;
    };
    // Root's group, which these folders have, has no other member: only "other" counts.
    for (const Case c : {Case{0777, true}, Case{0775, false}, Case{01777, false}}) {
        SCOPED_TRACE(fmt::format("{:o}", c.above_mode));
        testing::TempDir temp{"brindlecove-xdg-above"};
        const fs::path above = temp / "shared";
        fs::create_directories(above / "base");
        ASSERT_EQ(::chmod(above.c_str(), c.above_mode), 0);
        const fs::path base = above / "base";
        const xdg_paths::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "XDG_DATA_HOME")
                return base.string();
            return std::nullopt;
        };
        const PathResult resolved = xdg_paths::app_data_dir(env);
        const fs::path dir = base / xdg_paths::kAppIdentifier;
        if (!c.refused) {
            ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
            EXPECT_TRUE(xdg_paths::make_private_dir(dir).has_value());
            continue;
        }
        ASSERT_FALSE(resolved.has_value());
        ASSERT_TRUE(resolved.error().refusal.has_value());
        EXPECT_EQ(resolved.error().refusal->at, above);
        EXPECT_EQ(resolved.error().text,
                  fmt::format("could not use the application data directory '{0}': other users "
                              "can write to the folder '{1}' above it; to take their write "
                              "access away, run:\nchmod go-w '{1}'",
                              dir.string(), above.string()));
        EXPECT_FALSE(xdg_paths::make_private_dir(dir).has_value());
        EXPECT_FALSE(fs::exists(dir)) << "made in a folder others could swap";
    }
}

// WebKit's folders are made private when missing; a `webkit` link, another user's folder or
// one open to others is refused with what to remove, and what it leads to gets nothing.
TEST(XdgPaths, PlantedWebKitFoldersAreRefused) {
    namespace fs = std::filesystem;
    testing::TempDir temp{"brindlecove-xdg-webkit"};
    const fs::path data = temp / "data";
    const fs::path cache = temp / "cache";
    fs::create_directories(data);
    fs::create_directories(cache);
    const auto made = xdg_paths::webkit_folders(data, cache);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->data, data / "webkit");
    EXPECT_EQ(made->cache, cache / "webkit");
    EXPECT_EQ(fs::status(data / "webkit").permissions(), fs::perms::owner_all);

    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        std::string name;
        bool needs_root;
        std::function<fs::path()> plant;  // answers the folder refused
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another user's link in the data folder", true,
         [&] {
             fs::remove_all(data / "webkit");
             fs::create_directory_symlink(elsewhere, data / "webkit");
             EXPECT_EQ(::lchown((data / "webkit").c_str(), 65534, 65534), 0);
             return data / "webkit";
         },
         "a symbolic link another user made; to remove the link (what it leads to stays), "
         "run:\nrm -- '{0}'"},
        {"another user's link in the cache folder", true,
         [&] {
             fs::remove_all(cache / "webkit");
             fs::create_directory_symlink(elsewhere, cache / "webkit");
             EXPECT_EQ(::lchown((cache / "webkit").c_str(), 65534, 65534), 0);
             return cache / "webkit";
         },
         "a symbolic link another user made; to remove the link (what it leads to stays), "
         "run:\nrm -- '{0}'"},
        {"open to others", false,
         [&] {
             fs::create_directories(data / "webkit");
             ::chmod((data / "webkit").c_str(), 0777);
             return data / "webkit";
         },
         "other users can write to it; to take their write access away, run:\nchmod go-w '{0}'"},
        {"another user's", true,
         [&] {
             fs::create_directories(data / "webkit");
             EXPECT_EQ(::chown((data / "webkit").c_str(), 65534, 65534), 0);
             return data / "webkit";
         },
         "it belongs to another user; to move it out of the way (nothing is lost), run:\nmv -T -n "
         "-- "
         "'{0}' '{0}.old'"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "webkit");
        fs::remove_all(cache / "webkit");
        fs::create_directories(data / "webkit");
        fs::create_directories(cache / "webkit");
        const fs::path refused = c.plant();
        const auto folders = xdg_paths::webkit_folders(data, cache);
        ASSERT_FALSE(folders.has_value());
        EXPECT_EQ(folders.error(),
                  fmt::format("could not use '{}': {}", refused.string(),
                              fmt::format(fmt::runtime(c.reason), refused.string())));
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

}  // namespace
}  // namespace brindlecove::platform::linux_layer

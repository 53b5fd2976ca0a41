#pragma once

// The window tests' hands on a real web view: pump the main loop until something holds, run an
// async function body in the page and read its result back as JSON text, read and click what
// the page shows, wait for its width and colour scheme, save what the view shows. Header only:
// just the window tests, which link WebKit, include it.

#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "page/app_config.hpp"
#include "support/worker_pool.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::testing::web_view {

// The XDG data, configuration and cache folders of this test process alone, made before the
// shell, which reads them once. Window tests that run at once in one desktop session would
// otherwise share WebKit's website data, and with it what the page keeps in its local storage.
class OwnFolders {
  public:
    OwnFolders() {
        for (const auto& [variable, name] :
             {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
              std::pair{"XDG_CACHE_HOME", "cache"}}) {
            std::filesystem::create_directory(root_ / name);
            ::setenv(variable, (root_ / name).c_str(), 1);
        }
    }

  private:
    TempDir root_{"brindlecove-window-folders"};
};

// Pumps the main loop until `done` holds or `limit` passes; answers `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Runs an async function body in the page with `args` (a JSON object passed as the text
// argument `input`) and answers its result as JSON text, or "error: …".
inline std::string page_call(WebKitWebView* view, const std::string& body,
                             const nlohmann::json& args = {}) {
    // Left to the callback when the call does not end in time, so that a late answer writes to
    // no frame that has gone.
    struct Result {
        bool done = false;
        bool abandoned = false;
        std::string text;
    };
    auto* result = new Result;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(
        &arguments, "input",
        g_variant_new_string((args.is_null() ? nlohmann::json::object() : args).dump().c_str()));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* result = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), async, &error);
            if (result->abandoned) {
                if (value != nullptr)
                    g_object_unref(value);
                g_clear_error(&error);
                delete result;
                return;
            }
            if (value != nullptr) {
                gchar* text = jsc_value_to_json(value, 0);
                result->text = text != nullptr ? text : "undefined";
                g_free(text);
                g_object_unref(value);
            } else {
                result->text = std::string("error: ") + error->message;
                g_error_free(error);
            }
            result->done = true;
        },
        result);
    if (!pump_until([&] { return result->done; })) {
        result->abandoned = true;
        return "error: timed out";
    }
    std::string text = std::move(result->text);
    delete result;
    return text;
}

// Saves a PNG of the view: its visible part, or the whole document.
inline void save_screenshot(WebKitWebView* view, const char* path,
                            WebKitSnapshotRegion region = WEBKIT_SNAPSHOT_REGION_VISIBLE) {
    struct Shot {
        bool done = false;
        std::string path;
    };
    auto* shot = new Shot{false, path};
    bool finished = false;
    webkit_web_view_get_snapshot(
        view, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* shot = static_cast<Shot*>(data);
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), async, nullptr);
            if (surface != nullptr) {
                cairo_surface_write_to_png(surface, shot->path.c_str());
                cairo_surface_destroy(surface);
            }
            shot->done = true;
        },
        shot);
    finished = pump_until([&] { return shot->done; });
    if (finished)
        delete shot;  // else the callback may still come; the shot is left to it
}

// How long the page tests wait for the page to come to a state they expect.
inline constexpr std::chrono::seconds kPageWait{15};

// What an async function body in the page answers, as JSON; its text as a JSON string when
// that is not JSON ("error: …", "undefined").
inline nlohmann::json page_json(WebKitWebView* view, const std::string& body,
                                const nlohmann::json& args = {}) {
    std::string text = page_call(view, body, args);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(text) : parsed;
}

// Waits until the page expression `condition` holds; `input` in it is `args` as JSON text.
inline bool page_until(WebKitWebView* view, const std::string& condition,
                       const nlohmann::json& args = {}) {
    return pump_until(
        [&] { return page_call(view, "return Boolean(" + condition + ");", args) == "true"; },
        kPageWait);
}

// The text of the first element that `selector` selects, or null when there is none.
inline nlohmann::json text_of(WebKitWebView* view, const std::string& selector) {
    return page_json(view,
                     "return document.querySelector(JSON.parse(input).s)?.textContent ?? null;",
                     {{"s", selector}});
}

// The same as text, "" when there is no such element.
inline std::string text_or_empty(WebKitWebView* view, const std::string& selector) {
    const nlohmann::json text = text_of(view, selector);
    return text.is_string() ? text.get<std::string>() : std::string();
}

// Waits until the text of `selector` contains `part`; answers whether it did.
inline bool text_until(WebKitWebView* view, const std::string& selector, const std::string& part) {
    return page_until(view,
                      "(document.querySelector(JSON.parse(input).s)?.textContent ?? '')"
                      ".includes(JSON.parse(input).p)",
                      {{"s", selector}, {"p", part}});
}

// Clicks the shown button labelled `label` inside the element that `scope` selects, as a
// person can: a hidden one is not there for them.
inline void click(WebKitWebView* view, const std::string& scope, const std::string& label) {
    EXPECT_EQ(page_call(view,
                        "const {scope, label} = JSON.parse(input);"
                        "const root = document.querySelector(scope);"
                        "const b = root && [...root.querySelectorAll('button')].find("
                        "  (b) => b.textContent === label && !b.hidden);"
                        "if (!b) return 'missing'; b.click(); return 'clicked';",
                        {{"scope", scope}, {"label", label}}),
              "\"clicked\"")
        << label << " in " << scope;
}

// Waits until the page shows `count` connector cards and none is still checking its state;
// says what the page shows when that does not come.
inline ::testing::AssertionResult cards_have_read(WebKitWebView* view, int count) {
    if (page_until(view,
                   "document.querySelectorAll('.card').length === JSON.parse(input).count && "
                   "![...document.querySelectorAll('.state-text')].some((s) => "
                   "s.textContent === 'Checking…')",
                   {{"count", count}}))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << page_call(view, "return document.body.innerText.slice(0, 2000);");
}

// Resizes the view's window and waits until the page has the new width.
inline ::testing::AssertionResult resize(WebKitWebView* view, int width, int height) {
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    gtk_window_resize(window, width, height);
    if (pump_until(
            [&] { return page_call(view, "return window.innerWidth;") == std::to_string(width); },
            kPageWait))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the page is " << page_call(view, "return window.innerWidth;") << " px wide, not "
           << width;
}

// Has GTK prefer the dark scheme, or not, and waits until the page follows.
inline void set_dark_scheme(WebKitWebView* view, bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    EXPECT_TRUE(pump_until(
        [&] {
            return page_call(view, "return matchMedia('(prefers-color-scheme: dark)').matches;") ==
                   (dark ? "true" : "false");
        },
        kPageWait))
        << "the page did not follow the " << (dark ? "dark" : "light") << " preference";
}

// With BRINDLECOVE_SCREENSHOT set to shot.png (or shot), "shot": where the screenshots go.
inline std::optional<std::string> screenshot_stem() {
    const char* path = std::getenv("BRINDLECOVE_SCREENSHOT");
    if (path == nullptr)
        return std::nullopt;
    std::string stem = path;
    if (stem.ends_with(".png"))
        stem.resize(stem.size() - 4);
    return stem;
}

// With BRINDLECOVE_SCREENSHOT set, saves `region` of the page as it now shows, light and dark,
// at 1080×760 and 800×600, as <stem>-<name>-<scheme>-<width>.png; the window is left at
// 1080×760, light.
inline void screenshots(WebKitWebView* view, const std::string& name,
                        WebKitSnapshotRegion region = WEBKIT_SNAPSHOT_REGION_VISIBLE) {
    const std::optional<std::string> stem = screenshot_stem();
    if (!stem)
        return;
    for (const bool dark : {false, true}) {
        set_dark_scheme(view, dark);
        for (const auto& [width, height] : {std::pair{1080, 760}, std::pair{800, 600}}) {
            EXPECT_TRUE(resize(view, width, height));
            save_screenshot(view,
                            (*stem + "-" + name + (dark ? "-dark-" : "-light-") +
                             std::to_string(width) + ".png")
                                .c_str(),
                            region);
        }
    }
    set_dark_scheme(view, false);
    EXPECT_TRUE(resize(view, 1080, 760));
}

// Runs the shell; once its window `main` exists, `view` is that window's view and `checks` runs
// on the main loop, after which the shell quits. Answers the shell's exit status.
template <class Shell>
int run_with_main(Shell& shell, WebKitWebView*& view, const std::function<void()>& checks) {
    struct Job {
        const std::function<void()>* checks;
        Shell* shell;
    };
    shell.on_window_created([&](const std::string& label, WebKitWebView* created) {
        if (label != "main")
            return;
        view = created;
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                (*job->checks)();
                job->shell->quit();
                delete job;
                return G_SOURCE_REMOVE;
            },
            new Job{&checks, &shell});
    });
    return shell.run();
}

// The page in the main window of `shell`, as the program shows it: built on the page's own
// context with `handler` answering its commands and run as run_with_main runs it. Expects it to
// build, to show the window and to exit with 0.
template <class Shell, class Handler>
void run_page(Shell& shell, support::WorkerPool& pool, Handler handler, WebKitWebView*& view,
              const std::function<void()>& checks) {
    shell.set_command_handler(std::move(handler));
    auto context = page::app_config::build_context();
    ASSERT_TRUE(context.has_value());
    ASSERT_TRUE(shell.build(std::move(*context), pool).has_value());
    EXPECT_EQ(run_with_main(shell, view, checks), 0);
    ASSERT_NE(view, nullptr);
}

}  // namespace brindlecove::testing::web_view

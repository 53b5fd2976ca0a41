#pragma once

// The window tests' hands on a real web view: pump the main loop until something holds, run an
// async function body in the page and read its result back as JSON text, save what the view
// shows. Header only: just the window tests, which link WebKit, include it.

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

}  // namespace brindlecove::testing::web_view

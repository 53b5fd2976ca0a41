// What each card and the Brindlecove Cloud tab say in the states a person meets, in the real
// window under Xvfb against canned command answers: a sign-in in the browser says how it ends
// (finish or refuse it on the provider's page, or it ends by itself, with the time left) and
// offers no Cancel, which only the sign-in through Brindlecove Cloud has; a screen reader hears
// each card's state line change, and the wait at its start and its end, not every second; after
// either ends, Connect is back, and a browser sign-in's time-out sends nobody to Brindlecove
// Cloud; a refusal, a callback port another program holds and a missing cloud session are said
// with what to do; a locked keyring is its own state on every card, with how to unlock it, the
// cards read again once it is unlocked, and one locked under the open window is noticed by
// itself; every two-step button answers Enter, Escape and leaving it, and one that runs keeps
// the focus; a session token saved but not yet used reads so until Brindlecove Cloud has
// answered; a pull without a session or an address names only what is missing; a report's name
// refused for its type is a sentence by the save button. Each state has a window of its own.
//
// Set BRINDLECOVE_SCREENSHOT to a file path to save a PNG of these states, light and dark, at
// 1080×760 and 800×600, beside it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "page/app_config.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "support/worker_pool.hpp"
#include "testing/temp_dir.hpp"
#include "testing/web_view_calls.hpp"

namespace brindlecove {
namespace {

using brindlecove::commands::Answer;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using platform::linux_layer::GtkShell;
using testing::web_view::click;
using testing::web_view::page_call;
using testing::web_view::page_json;
using testing::web_view::page_until;
using testing::web_view::resize;
using testing::web_view::screenshots;
using testing::web_view::text_of;

bool text_is(WebKitWebView* view, const std::string& selector, const std::string& text) {
    return page_until(view,
                      "document.querySelector(JSON.parse(input).s)?.textContent === "
                      "JSON.parse(input).t",
                      {{"s", selector}, {"t", text}});
}

// Does `act` (a statement on the button `b`, answering what it did) to the button labelled
// `label` inside the element that `scope` selects; answers what it did, or "missing".
std::string on_button(WebKitWebView* view, const std::string& scope, const std::string& label,
                      const std::string& act) {
    return page_call(view,
                     "const {scope, label} = JSON.parse(input);"
                     "const root = document.querySelector(scope);"
                     "const b = root && [...root.querySelectorAll('button')].find("
                     "  (b) => b.textContent === label && !b.hidden);"
                     "if (!b) return 'missing'; " +
                         act,
                     {{"scope", scope}, {"label", label}});
}

// The buttons inside `scope`: each label, with " (off)" when it is disabled or busy.
json buttons_in(WebKitWebView* view, const std::string& scope) {
    return page_json(view,
                     "const root = document.querySelector(JSON.parse(input).scope);"
                     "return root ? [...root.querySelectorAll('button')].filter((b) => !b.hidden)"
                     "  .map((b) => b.textContent + (b.disabled || b.getAttribute('aria-disabled') "
                     "=== 'true' ? ' (off)' : '')) : null;",
                     {{"scope", scope}});
}

// Presses and lets go of `keyval` on the view, as a keyboard does: the page gets the key where
// its focus is.
void press(WebKitWebView* view, guint keyval) {
    // WebKit hands the page one key event at a time, after the page has taken the one before, so
    // a call sent meanwhile may reach it first: the key is the page's once its release is.
    const std::string released = page_call(
        view,
        "if (window.__keysReleased === undefined) {"
        "  window.__keysReleased = 0;"
        "  document.addEventListener('keyup', () => { window.__keysReleased += 1; }, true);"
        "}"
        "return window.__keysReleased;");
    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_grab_focus(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint found = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &found);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = found > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        event->key.group = found > 0 ? static_cast<guint8>(keys[0].group) : 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
    EXPECT_TRUE(page_until(view, "window.__keysReleased > Number(JSON.parse(input).before)",
                           {{"before", released}}))
        << "the page never had the key's release";
}

// The label of the element that has the page's focus, or null.
json focused(WebKitWebView* view) {
    return page_json(view, "return document.activeElement?.textContent ?? null;");
}

// Gives the focus to the button labelled `label` inside `scope`, as Tab would.
void focus_on(WebKitWebView* view, const std::string& scope, const std::string& label) {
    EXPECT_EQ(on_button(view, scope, label,
                        "b.focus(); return document.activeElement === b ? 'focused' : 'not';"),
              "\"focused\"")
        << label << " in " << scope;
}

// What the eyes see of the first element `selector` selects (text for a screen reader alone
// left out), and what a screen reader hears of it (what is hidden from it left out). The time left
// of a sign-in is drawn by the style sheet from its `data-left`, out of any text.
json seen_and_heard(WebKitWebView* view, const std::string& selector) {
    return page_json(view,
                     "const text = (node, skip) => [...node.childNodes].map((n) => "
                     "  n.nodeType === 3 ? n.textContent"
                     "  : n.nodeType === 1 && !n.matches(skip)"
                     "    ? text(n, skip) + (n.dataset.left ?? '') : '').join('');"
                     "const node = document.querySelector(JSON.parse(input).s);"
                     "return node ? {seen: text(node, '.sr-only'),"
                     "  heard: text(node, '[aria-hidden=\"true\"]')} : null;",
                     {{"s", selector}});
}

std::string card_of(const std::string& id) {
    return "[data-connector=\"" + id + "\"]";
}

void show_tab(WebKitWebView* view, const std::string& tab) {
    page_call(view, "document.getElementById('tab-' + JSON.parse(input).tab).click(); return 1;",
              {{"tab", tab}});
    ASSERT_TRUE(page_until(view,
                           "document.getElementById('panel-' + JSON.parse(input).tab)"
                           ".childElementCount > 0",
                           {{"tab", tab}}));
}

// Shows the tab again, which has the page read again what it shows.
void show_again(WebKitWebView* view, const std::string& tab) {
    show_tab(view, tab == "accounts" ? "publish" : "accounts");
    show_tab(view, tab);
}

// The cards of this test; the Facebook profile comes with every list.
const std::vector<std::pair<std::string, std::string>> kCards = {
    {"youtube", "YouTube"}, {"threads", "Threads"}, {"x", "X"}};

ordered_json health(const std::string& id, const std::string& state) {
    return {{"connectorId", id},
            {"connectionState", state},
            {"lastSuccessfulSyncUnix", nullptr},
            {"lastAttemptedSyncUnix", nullptr},
            {"lastSafeErrorCode", nullptr},
            {"tokenExpiryState", state == "connected" ? "valid" : "no_token"},
            {"configPresent", state != "not_configured"},
            {"cacheState", "empty"}};
}

const std::string kLocked =
    "secure storage read failed: the keyring collection holding the item is locked";

// The commands the page calls, answered by a function of their arguments; a name without one is
// "not found", as the shell answers a name it does not know. A command that is held keeps its
// callers waiting until the test answers them. The encrypted local store is a map.
class Commands {
  public:
    using Reply = std::function<Answer(const json& args)>;

    Commands() {
        set("connector_list", [](const json&) {
            ordered_json list = ordered_json::array();
            for (const auto& [id, name] : kCards)
                list.push_back({{"id", id},
                                {"displayName", name},
                                {"description", "Reads " + name + "."},
                                {"enabled", true},
                                {"requiredConfigKeys", json::array()}});
            return Answer::success(list);
        });
        set("connector_health", [this](const json& args) {
            const std::string id = args.value("connectorId", "");
            return Answer::success(health(id, signed_in(id) ? "connected" : "disconnected"));
        });
        set("connector_status", [this](const json& args) {
            return Answer::success(signed_in(args.value("connectorId", "")) ? "connected"
                                                                            : "disconnected");
        });
        set("facebook_personal_health", [](const json&) {
            return Answer::success(health("facebook_personal", "disconnected"));
        });
        for (const char* none : {"connector_settings_problem", "facebook_personal_settings_problem",
                                 "facebook_personal_cached_snapshot", "youtube_cached_snapshot",
                                 "publishing_cutover_flags", "web_login_settings_problem"})
            set(none, [](const json&) { return Answer::success(nullptr); });
        for (const char* list : {"tiktok_direct_post_list_jobs", "tiktok_publish_list_jobs"})
            set(list, [](const json&) { return Answer::success(ordered_json::array()); });
        set("cloud_api_url",
            [](const json&) { return Answer::success("https://api.brindlecove.invalid"); });
        set("secure_local_store_save", [this](const json& args) {
            std::lock_guard lock(mutex_);
            store_[args.value("namespace", "")] = args.value("value", "");
            return Answer::success(nullptr);
        });
        set("secure_local_store_load", [this](const json& args) {
            std::lock_guard lock(mutex_);
            auto found = store_.find(args.value("namespace", ""));
            return Answer::success(found == store_.end() ? ordered_json()
                                                         : ordered_json(found->second));
        });
        set("secure_local_store_clear", [this](const json& args) {
            std::lock_guard lock(mutex_);
            store_.erase(args.value("namespace", ""));
            return Answer::success(nullptr);
        });
        set("oauth_broker_available", [this](const json&) {
            std::lock_guard lock(mutex_);
            return Answer::success(store_.contains("cloud_auth_session"));
        });
        set("oauth_broker_cancel", [](const json&) { return Answer::success(nullptr); });
        set("connector_diagnostics", [](const json&) {
            ordered_json connectors = ordered_json::array();
            for (const auto& [id, name] : kCards)
                connectors.push_back({{"manifest", {{"id", id}, {"displayName", name}}},
                                      {"health", health(id, "disconnected")}});
            return Answer::success({{"connectors", connectors},
                                    {"recentErrors", ordered_json::array()},
                                    {"appVersion", "1.0.6"},
                                    {"deviceLabel", "Test laptop"},
                                    {"logDir", nullptr}});
        });
        // Reading a stored sign-in, as Check does: none is stored, or the keyring is locked.
        set("connector_restore", [this](const json&) {
            std::lock_guard lock(mutex_);
            return locked_ ? Answer::failure(locked_answer())
                           : Answer::success({{"connected", false}, {"label", nullptr}});
        });
        set("facebook_personal_try_restore", [this](const json&) {
            std::lock_guard lock(mutex_);
            return locked_ ? Answer::failure(locked_answer()) : Answer::success(nullptr);
        });
    }

    void set(const std::string& name, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[name] = std::move(reply);
    }

    // The calls of `name` wait, unanswered, until answer_held().
    void hold(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_[name];
    }

    std::size_t waiting(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto found = held_.find(name);
        return found == held_.end() ? 0 : found->second.size();
    }

    // Answers every held call of `name` and stops holding it.
    void answer_held(const std::string& name, const Answer& answer) {
        std::vector<brindlecove::commands::Responder> callers;
        {
            std::lock_guard lock(mutex_);
            callers = std::move(held_[name]);
            held_.erase(name);
        }
        for (auto& respond : callers)
            respond(answer);
    }

    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return calls_[name];
    }

    // The number of calls so far whose name contains `part`.
    std::size_t count_containing(const std::string& part) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& [name, times] : calls_)
            if (name.find(part) != std::string::npos)
                n += times;
        return n;
    }

    // The keyring locked: no stored sign-in can be read, and a read answers `message` with
    // "locked":true beside it, as the program answers a locked keyring, or without it when not
    // `flagged`. The encrypted local store still reads, as it does with the key it read before
    // the keyring was locked.
    void lock_keyring(bool locked, std::string message = kLocked, bool flagged = true) {
        std::lock_guard lock(mutex_);
        locked_ = locked;
        locked_message_ = std::move(message);
        locked_flagged_ = flagged;
    }

    // A sign-in of `id` stored, or none; one in a locked keyring reads as none.
    void store_sign_in(const std::string& id, bool stored) {
        std::lock_guard lock(mutex_);
        if (stored)
            signed_in_.insert(id);
        else
            signed_in_.erase(id);
    }

    void store(const std::string& name, std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        if (value)
            store_[name] = *value;
        else
            store_.erase(name);
    }

    brindlecove::commands::CommandHandler handler() {
        return [this](brindlecove::commands::Invocation call) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                calls_[call.name] += 1;
                if (auto held = held_.find(call.name); held != held_.end()) {
                    held->second.push_back(std::move(call.respond));
                    return true;
                }
                auto found = replies_.find(call.name);
                if (found == replies_.end())
                    return false;
                reply = found->second;
            }
            call.respond(reply(call.args));
            return true;
        };
    }

  private:
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, std::vector<brindlecove::commands::Responder>> held_;
    std::map<std::string, std::size_t> calls_;
    std::map<std::string, std::string> store_;
    std::set<std::string> signed_in_;
    bool locked_ = false;
    std::string locked_message_ = kLocked;
    bool locked_flagged_ = true;

    // What a read of a stored sign-in answers while the keyring is locked; `mutex_` is held.
    ordered_json locked_answer() const {
        ordered_json answer = {{"kind", "Other"}, {"message", locked_message_}};
        if (locked_flagged_)
            answer["locked"] = true;
        return answer;
    }

    bool signed_in(const std::string& id) {
        std::lock_guard lock(mutex_);
        return !locked_ && signed_in_.contains(id);
    }
};

const std::string kTimedOut = "Authorization timed out waiting for the browser. Please try again.";

// While a sign-in waits for the browser the card says how it ends; only the one through
// Brindlecove Cloud offers to cancel it. Once it has ended, Connect is back, and a browser
// sign-in's time-out offers no sign-in to Brindlecove Cloud (no session is stored here).
void a_sign_in_says_how_it_ends(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a sign-in says how it ends");
    struct Case {
        const char* card;
        const char* command;  // what its Connect calls
        const char* site;     // whose page a browser sign-in is finished on; null: the cloud's
        ordered_json outcome;
        std::string said;
        std::string raw = {};  // the words under Details, when the page says them its own way
        const char* other = nullptr;  // a card whose Connect is clicked while this one waits
        std::string other_said = {};
    };
    const std::vector<Case> cases = {
        {"threads",
         "connector_connect",
         "Threads",
         {{"kind", "Cancelled"}, {"message", kTimedOut}},
         kTimedOut,
         "",
         "x",
         "The Threads sign-in is still waiting in the browser: finish or refuse it there; "
         "otherwise it ends by itself within 3 min. Then connect X."},
        {"x", "connector_connect", "X", {{"kind", "Other"}, {"message", kTimedOut}}, kTimedOut},
        {"facebook_personal",
         "facebook_personal_login",
         "Facebook",
         {{"kind", "Cancelled"},
          {"message", "Facebook sign-in was not completed (access_denied)."}},
         "The sign-in was refused on Facebook, so this account was not connected. Connect again "
         "when you want to sign in.",
         "Facebook sign-in was not completed (access_denied)."},
        {"youtube",
         "connector_connect",
         nullptr,
         {{"kind", "Cancelled"}, {"message", "Sign-in was cancelled."}},
         "Sign-in was cancelled.",
         "",
         "threads",
         "The YouTube sign-in is still waiting in the browser: finish it there, or cancel it on "
         "the YouTube card. Then connect Threads."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        const std::string card = card_of(c.card);
        const std::string detail = card + " .state-detail";
        commands.hold(c.command);
        click(view, card + " .card-head", "Connect");
        ASSERT_TRUE(
            testing::web_view::pump_until([&] { return commands.waiting(c.command) == 1; }));
        ASSERT_TRUE(page_until(view, "document.querySelector(JSON.parse(input).d).dataset.waiting",
                               {{"d", detail}}));
        EXPECT_EQ(buttons_in(view, card + " .card-head .actions"),
                  json::array({"Connecting… (off)"}));
        // The state line is read out as it changes, its detail whole.
        EXPECT_EQ(page_json(view,
                            "const d = document.querySelector(JSON.parse(input).d);"
                            "return [d.closest('.state').getAttribute('aria-live'),"
                            "  d.getAttribute('aria-atomic')];",
                            {{"d", detail}}),
                  json::array({"polite", "true"}));
        // Another card's Connect says which sign-in waits and how it ends, and starts none.
        if (c.other != nullptr) {
            const std::string other = card_of(c.other);
            const std::size_t connects = commands.count("connector_connect");
            click(view, other + " .card-head", "Connect");
            EXPECT_TRUE(text_is(view, other + " > .message.error", c.other_said))
                << text_of(view, other + " > .message");
            EXPECT_EQ(buttons_in(view, other + " > .message"), json::array());
            EXPECT_EQ(commands.count("connector_connect"), connects);
        }
        if (c.site != nullptr) {
            const std::string ends = " · waiting for the browser: sign in to " +
                                     std::string(c.site) +
                                     " there, or refuse; otherwise the sign-in ends by itself in ";
            const json first = seen_and_heard(view, detail);
            const std::string said = first["seen"].get<std::string>();
            EXPECT_THAT(said, ::testing::MatchesRegex(ends + "[23] min [0-9]+ s"));
            // A screen reader hears how long it waits once, as it starts.
            EXPECT_EQ(first["heard"], ends + "3 minutes");
            // Nothing on the card could cancel it.
            EXPECT_EQ(buttons_in(view, detail), json::array());
            // The time left goes down for the eyes, and is not read out every second.
            EXPECT_TRUE(testing::web_view::pump_until(
                [&] { return seen_and_heard(view, detail)["seen"] != said; }));
            EXPECT_EQ(seen_and_heard(view, detail)["heard"], ends + "3 minutes");
            if (std::string(c.card) == "threads")
                screenshots(view, "browser-sign-in-waiting");
            // At its end it is heard once more (the page's clock moved on past the wait).
            page_call(view,
                      "const now = Date.now; window.__now = now;"
                      "Date.now = () => now() + 181000; return 1;");
            EXPECT_TRUE(testing::web_view::pump_until([&] {
                return seen_and_heard(view, detail) ==
                       json({{"seen", ends + "a moment"}, {"heard", ends + "a moment"}});
            })) << seen_and_heard(view, detail);
            page_call(view, "Date.now = window.__now; return 1;");
        } else {
            EXPECT_EQ(text_of(view, detail),
                      " · waiting for the browser: finish signing in on the page there. Cancel "
                      "sign-in");
            const std::size_t cancels = commands.count("oauth_broker_cancel");
            click(view, detail, "Cancel sign-in");
            EXPECT_TRUE(testing::web_view::pump_until(
                [&] { return commands.count("oauth_broker_cancel") == cancels + 1; }));
            EXPECT_TRUE(text_is(view, detail, " · cancelling the sign-in…"));
        }
        commands.answer_held(c.command, Answer::failure(c.outcome));
        if (c.raw.empty()) {
            EXPECT_TRUE(text_is(view, card + " > .message.error", c.said))
                << text_of(view, card + " > .message");
        } else {
            EXPECT_TRUE(text_is(view, card + " > .message.error .error-sentence", c.said))
                << text_of(view, card + " > .message");
            EXPECT_EQ(text_of(view, card + " > .message.error details code"), c.raw);
        }
        // What ended is not offered a way to Brindlecove Cloud, and Connect is back.
        EXPECT_EQ(buttons_in(view, card + " > .message"), json::array());
        EXPECT_TRUE(page_until(view,
                               "JSON.stringify([...document.querySelectorAll(JSON.parse(input).b)]"
                               ".map((b) => [b.textContent, b.disabled || "
                               "b.getAttribute('aria-disabled') === 'true'])) === "
                               "JSON.stringify([['Connect', false]])",
                               {{"b", card + " .card-head .actions button"}}))
            << buttons_in(view, card + " .card-head .actions");
        EXPECT_EQ(text_of(view, detail), "");
    }
    // A sign-in refused before anything opens says why and what to do about it, with the words
    // of the system under Details: a callback port that another program holds, and a keyring
    // that is locked, which a sign-in through Brindlecove Cloud answers as a browser sign-in
    // does, and is not sent to sign in to Brindlecove Cloud for (no session is stored here).
    const std::string locked =
        "secure storage write failed: the default keyring collection is locked";
    const std::string unlock =
        "The keyring that holds Brindlecove's sign-ins on this computer is locked. Unlock it: log "
        "in to the desktop again, or open Passwords and Keys (seahorse) and unlock “Login”. Then "
        "try again.";
    const struct {
        const char* card;
        const char* kind;
        bool locked;
        std::string raw;
        std::string said;
        const char* screenshot = nullptr;
    } refused[] = {
        {"x", "Other", false,
         "failed to bind the local OAuth callback port 53684 (it may already be in use by another "
         "process; set X_OAUTH_REDIRECT_PORT to a different port and register the matching "
         "redirect URI in your X Developer Portal app configuration): Address already in use",
         "Another program on this computer is using port 53684, which the sign-in needs to hear "
         "back from the browser, so the sign-in did not start. Try again in a minute. If the port "
         "stays taken, set X_OAUTH_REDIRECT_PORT to a different port in your settings file, "
         "register the matching redirect URI in your X Developer Portal app configuration, then "
         "restart Brindlecove.",
         "callback-port-in-use"},
        // The kind and words the program answers for a keyring locked with nothing in it yet.
        {"x", "Internal", true, locked, unlock},
        {"youtube", "Internal", true, locked, unlock},
        // The answer's "locked" tells it, whatever the words.
        {"youtube", "Internal", true,
         "secure storage write failed: the collection could not be opened", unlock},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.raw);
        const std::string card = card_of(r.card);
        commands.set("connector_connect",
                     [kind = r.kind, locked = r.locked, raw = r.raw](const json&) {
                         ordered_json answer = {{"kind", kind}, {"message", raw}};
                         if (locked)
                             answer["locked"] = true;
                         return Answer::failure(std::move(answer));
                     });
        click(view, card + " .card-head", "Connect");
        EXPECT_TRUE(text_is(view, card + " > .message.error .error-sentence", r.said))
            << text_of(view, card + " > .message");
        EXPECT_EQ(text_of(view, card + " > .message.error details code"), r.raw);
        EXPECT_EQ(buttons_in(view, card + " > .message"), json::array());
        if (r.screenshot != nullptr)
            screenshots(view, r.screenshot);
    }
    // Words that say the keyring is locked, in an answer that does not, are a failure like any
    // other: told in those words, with no advice to unlock it.
    commands.set("connector_connect", [locked](const json&) {
        return Answer::failure({{"kind", "Internal"}, {"message", locked}});
    });
    click(view, card_of("x") + " .card-head", "Connect");
    EXPECT_TRUE(text_is(view, card_of("x") + " > .message.error", locked))
        << text_of(view, card_of("x") + " > .message");
    EXPECT_EQ(text_of(view, card_of("x") + " > .message .error-sentence"), nullptr);

    // A sign-in through Brindlecove Cloud without a session there is sent to sign in to it, in
    // the words every step that needs the cloud says it.
    commands.set("connector_connect", [](const json&) {
        return Answer::failure({{"kind", "AuthorizationRequired"},
                                {"message", "Sign in to your Brindlecove account first"}});
    });
    click(view, card_of("youtube") + " .card-head", "Connect");
    EXPECT_TRUE(text_is(view, card_of("youtube") + " > .message.error",
                        "Sign in to Brindlecove Cloud first. Sign in"))
        << text_of(view, card_of("youtube") + " > .message");
    EXPECT_EQ(buttons_in(view, card_of("youtube") + " > .message"), json::array({"Sign in"}));
    // Its link leads to the session token's field.
    click(view, card_of("youtube") + " > .message", "Sign in");
    EXPECT_TRUE(page_until(view, "document.activeElement?.id === 'cloud-token'"));
    show_tab(view, "accounts");
}

// Every card of this test, the Facebook profile's included.
const std::vector<std::string> kEveryCard = {"youtube", "threads", "x", "facebook_personal"};

// What a card whose sign-in is kept in a locked keyring says to do.
const std::string kLockedAdvice =
    "Whether this account is signed in cannot be read while the keyring that holds the "
    "sign-ins is locked. Unlock it: log in to the desktop again, or open Passwords and Keys "
    "(seahorse) and unlock “Login”. The card reads it again once the keyring is unlocked.";

// With the keyring locked, the health of every connector reads signed out (a set that cannot be
// read counts as none), yet no card says so: each says the keyring is locked and how to unlock
// it, offers nothing and removes nothing. Unlocked, the cards read again by themselves.
void a_locked_keyring_is_its_own_state(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a locked keyring");
    const std::vector<std::string>& ids = kEveryCard;
    const std::string& advice = kLockedAdvice;
    const std::size_t removals =
        commands.count_containing("disconnect") + commands.count_containing("clear");
    commands.lock_keyring(true);
    show_again(view, "accounts");
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(text_is(view, card_of(id) + " .state-text", "The keyring is locked"))
            << text_of(view, card_of(id) + " .state-text");
        EXPECT_EQ(text_of(view, card_of(id) + " .settings-advice"), advice);
        EXPECT_EQ(buttons_in(view, card_of(id) + " .card-head"), json::array());
        EXPECT_EQ(text_of(view, card_of(id) + " .account-tools"), nullptr);
    }
    screenshots(view, "keyring-locked");
    // The report's rows agree with the cards.
    show_tab(view, "diagnostics");
    click(view, "#panel-diagnostics", "Show report");
    ASSERT_TRUE(
        page_until(view, "document.querySelectorAll('#diagnostics tbody tr').length === 4"));
    EXPECT_EQ(page_json(view,
                        "return [...document.querySelectorAll('#diagnostics tbody tr')]"
                        "  .map((r) => r.cells[1].textContent.split(' · ')[0]);"),
              json::array({"The keyring is locked", "The keyring is locked",
                           "The keyring is locked", "The keyring is locked"}));
    show_tab(view, "accounts");

    // Unlocked: every card reads again without being shown again.
    commands.lock_keyring(false);
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(text_is(view, card_of(id) + " .state-text", "Not connected"))
            << text_of(view, card_of(id) + " .state-text");
        EXPECT_EQ(buttons_in(view, card_of(id) + " .card-head .actions"), json::array({"Connect"}));
        EXPECT_EQ(text_of(view, card_of(id) + " .settings-advice"), "");
    }
    EXPECT_TRUE(text_is(view, "#cloud-badge", "Sign in to Brindlecove Cloud"));
    EXPECT_EQ(commands.count_containing("disconnect") + commands.count_containing("clear"),
              removals);
}

// Every button that asks to be pressed twice answers the keyboard: Enter arms it and says to press
// again, Escape disarms it, and so does leaving it; nothing is removed on the way. A button that
// runs keeps the focus and ignores presses, and hands the focus on when it goes.
void two_step_buttons_answer_the_keyboard(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("two-step buttons");
    commands.store_sign_in("youtube", true);
    commands.store("cloud_auth_session", R"({"token":"bcv-1"})");
    commands.set("device_display_name_command",
                 [](const json&) { return Answer::success("Test laptop"); });
    commands.set("device_platform_command", [](const json&) { return Answer::success("linux"); });
    commands.set("device_key_public_command",
                 [](const json&) { return Answer::success("BFk9bXkgZGV2aWNlIGtleQ"); });
    struct Case {
        const char* tab;
        std::string scope;
        const char* label;
        const char* armed;
        const char* command;  // what its second press calls
    };
    const std::vector<Case> cases = {
        {"accounts", card_of("youtube") + " .card-head", "Disconnect", "Press again to disconnect",
         "connector_disconnect"},
        {"accounts", card_of("youtube") + " .account-tools", "Remove sign-in",
         "Press again to remove", "youtube_disconnect"},
        {"cloud", "#panel-cloud .cloud-form", "Sign out", "Press again to sign out",
         "secure_local_store_clear"},
        {"diagnostics", ".danger-zone", "Remove everything", "Press again to remove everything",
         "local_account_data_clear"},
        {"security", "#panel-security", "Forget the device key", "Press again to forget",
         "device_key_forget_command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        show_again(view, c.tab);
        if (std::string(c.tab) == "accounts") {
            ASSERT_TRUE(
                text_is(view, card_of("youtube") + " .state-text", "Connected · not synced yet"));
            page_call(view, "document.querySelector(JSON.parse(input).t).open = true; return 1;",
                      {{"t", card_of("youtube") + " .account-tools"}});
        }
        ASSERT_TRUE(
            page_until(view,
                       "[...document.querySelectorAll(JSON.parse(input).s + ' button')].some("
                       "  (b) => b.textContent === JSON.parse(input).l && !b.hidden)",
                       {{"s", c.scope}, {"l", c.label}}));
        const std::size_t calls = commands.count(c.command);
        focus_on(view, c.scope, c.label);
        press(view, GDK_KEY_Return);
        EXPECT_EQ(focused(view), c.armed);
        if (std::string(c.label) == "Disconnect")
            screenshots(view, "two-step-armed");
        press(view, GDK_KEY_Escape);
        EXPECT_EQ(focused(view), c.label);
        press(view, GDK_KEY_Return);
        EXPECT_EQ(focused(view), c.armed);
        // Leaving it disarms it too.
        press(view, GDK_KEY_Tab);
        EXPECT_NE(focused(view), c.armed);
        EXPECT_TRUE(
            page_until(view,
                       "[...document.querySelectorAll(JSON.parse(input).s + ' button')].some("
                       "  (b) => b.textContent === JSON.parse(input).l && !b.hidden)",
                       {{"s", c.scope}, {"l", c.label}}));
        // Back on it, a press arms it again rather than acting.
        focus_on(view, c.scope, c.label);
        press(view, GDK_KEY_Return);
        EXPECT_EQ(focused(view), c.armed);
        press(view, GDK_KEY_Escape);
        EXPECT_EQ(commands.count(c.command), calls);
    }

    // Disconnect, pressed twice, runs with the focus on it; a press meanwhile does nothing.
    show_again(view, "accounts");
    ASSERT_TRUE(text_is(view, card_of("youtube") + " .state-text", "Connected · not synced yet"));
    commands.hold("connector_disconnect");
    focus_on(view, card_of("youtube") + " .card-head", "Disconnect");
    press(view, GDK_KEY_Return);
    press(view, GDK_KEY_Return);
    ASSERT_TRUE(testing::web_view::pump_until(
        [&] { return commands.waiting("connector_disconnect") == 1; }));
    EXPECT_EQ(page_json(view,
                        "const b = document.activeElement;"
                        "return [b.textContent, b.disabled, b.getAttribute('aria-disabled')];"),
              json::array({"Disconnecting…", false, "true"}));
    screenshots(view, "two-step-running");
    press(view, GDK_KEY_Return);
    EXPECT_EQ(commands.waiting("connector_disconnect"), 1u);
    EXPECT_EQ(commands.count("connector_disconnect"), 1u);
    // Once it is done, Disconnect goes and the focus moves to what the card offers now.
    commands.store_sign_in("youtube", false);
    commands.answer_held("connector_disconnect", Answer::success(nullptr));
    EXPECT_TRUE(text_is(view, card_of("youtube") + " .state-text", "Not connected"));
    EXPECT_TRUE(page_until(view,
                           "document.activeElement?.textContent === 'Connect' && "
                           "document.activeElement.closest(JSON.parse(input).c)",
                           {{"c", card_of("youtube")}}))
        << focused(view);
    screenshots(view, "focus-handed-on");

    // Sign out, once done, is hidden: the focus goes to what the form offers now.
    show_again(view, "cloud");
    focus_on(view, "#panel-cloud .cloud-form", "Sign out");
    press(view, GDK_KEY_Return);
    press(view, GDK_KEY_Return);
    EXPECT_TRUE(text_is(view, "#cloud-state", "Not signed in to Brindlecove Cloud"));
    EXPECT_TRUE(page_until(view,
                           "document.activeElement?.closest('#panel-cloud .cloud-form') && "
                           "document.activeElement.getClientRects().length > 0"))
        << focused(view);
    commands.store("cloud_auth_session", std::nullopt);
}

// Signing in again from the account tools with no Brindlecove Cloud session says what every
// step that needs the cloud says, with the way there.
void account_tools_without_a_cloud_session(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("account tools without a cloud session");
    commands.store_sign_in("youtube", true);
    commands.set("youtube_login", [](const json&) {
        return Answer::failure({{"kind", "AuthorizationRequired"},
                                {"message", "Sign in to your Brindlecove account first"}});
    });
    show_again(view, "accounts");
    const std::string tools = card_of("youtube") + " .account-tools";
    ASSERT_TRUE(page_until(view, "document.querySelector(JSON.parse(input).t)", {{"t", tools}}));
    page_call(view, "document.querySelector(JSON.parse(input).t).open = true; return 1;",
              {{"t", tools}});
    click(view, tools, "Sign in again");
    EXPECT_TRUE(
        text_is(view, tools + " > .message.error", "Sign in to Brindlecove Cloud first. Sign in"))
        << text_of(view, tools + " > .message");
    EXPECT_EQ(buttons_in(view, tools + " > .message"), json::array({"Sign in"}));
    commands.store_sign_in("youtube", false);
    show_again(view, "accounts");
}

// A sync of the Facebook profile that answers the account it began with, after another account
// was stored while it ran ("Bring my accounts", a sign-in): the card shows the account the
// connector keeps now, read again, never the answer of the sign-in that was replaced.
void a_replaced_sign_ins_answer_is_not_shown(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a replaced sign-in's answer is not shown");
    const auto profile = [](const std::string& name, std::int64_t at) {
        return ordered_json{{"userId", "id-" + name}, {"name", name},
                            {"pictureUrl", nullptr},  {"cachedAtUnix", at},
                            {"posts", json::array()}, {"photos", json::array()},
                            {"videos", json::array()}};
    };
    constexpr std::int64_t kFirstSync = 1'766'000'000;
    constexpr std::int64_t kSecondSignInRead = kFirstSync + 30;
    std::mutex mutex;
    ordered_json kept = profile("Person PA", kFirstSync);
    const auto synced_at = [&] {
        const std::lock_guard lock(mutex);
        return kept["cachedAtUnix"].get<std::int64_t>();
    };
    commands.set("facebook_personal_health", [&](const json&) {
        ordered_json answer = health("facebook_personal", "connected");
        answer["lastSuccessfulSyncUnix"] = synced_at();
        answer["cacheState"] = "fresh";
        return Answer::success(answer);
    });
    commands.set("facebook_personal_cached_snapshot", [&](const json&) {
        const std::lock_guard lock(mutex);
        return Answer::success(kept);
    });
    const std::string card = card_of("facebook_personal");
    show_again(view, "accounts");
    ASSERT_TRUE(text_is(view, card + " .profile-name", "Person PA"))
        << text_of(view, card + " .profile-name");

    commands.hold("facebook_personal_sync");
    click(view, card + " .card-head", "Sync");
    ASSERT_TRUE(testing::web_view::pump_until(
        [&] { return commands.waiting("facebook_personal_sync") == 1; }));
    // Another account is stored and read while the sync waits; the sync then answers the first.
    {
        const std::lock_guard lock(mutex);
        kept = profile("Person PB", kSecondSignInRead);
    }
    commands.answer_held("facebook_personal_sync",
                         Answer::success(profile("Person PA", kSecondSignInRead + 5)));
    EXPECT_TRUE(text_is(view, card + " .profile-name", "Person PB"))
        << text_of(view, card + " .profile-name");
    EXPECT_TRUE(page_until(view, "!document.body.textContent.includes('Person PA')"));

    // An answer that is what the connector keeps is shown as it came.
    const std::size_t reads = commands.count("facebook_personal_cached_snapshot");
    commands.set("facebook_personal_sync", [&](const json&) {
        const std::lock_guard lock(mutex);
        kept = profile("Person PB, synced", kSecondSignInRead + 60);
        return Answer::success(kept);
    });
    click(view, card + " .card-head", "Sync");
    EXPECT_TRUE(text_is(view, card + " .profile-name", "Person PB, synced"))
        << text_of(view, card + " .profile-name");
    EXPECT_EQ(commands.count("facebook_personal_cached_snapshot"), reads);

    commands.set("facebook_personal_health", [](const json&) {
        return Answer::success(health("facebook_personal", "disconnected"));
    });
    commands.set("facebook_personal_cached_snapshot",
                 [](const json&) { return Answer::success(nullptr); });
    commands.set("facebook_personal_sync", [](const json&) { return Answer::success(nullptr); });
    show_again(view, "accounts");
}

// A sync whose sign-in expired before this computer read its account: no sync can help, and the
// card says what does, naming the service as the card does, with the way to the workspace's
// accounts.
void an_expired_sign_in_never_read_says_the_way_out(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("an expired sign-in never read says the way out");
    commands.store_sign_in("youtube", true);
    commands.set("connector_sync", [](const json&) {
        return Answer::failure(
            {{"kind", "AuthorizationRequired"},
             {"message",
              "The YouTube sign-in on this computer expired before it was read which account it "
              "belongs to, so the Brindlecove cloud cannot refresh it. Sign in to YouTube again, "
              "or use \"Bring my accounts\" if your workspace holds this account."}});
    });
    show_again(view, "accounts");
    const std::string card = card_of("youtube");
    ASSERT_TRUE(text_is(view, card + " .state-text", "Connected · not synced yet"));
    click(view, card + " .card-head", "Sync");
    EXPECT_TRUE(text_is(view, card + " > .message.error",
                        "The YouTube sign-in on this computer expired before this computer read "
                        "which account it is, so it cannot be renewed. Reconnect YouTube, or "
                        "bring the account from Brindlecove Cloud if your workspace holds it. "
                        "Bring my accounts"))
        << text_of(view, card + " > .message");
    click(view, card + " > .message", "Bring my accounts");
    EXPECT_TRUE(page_until(view, "document.getElementById('panel-cloud')?.hidden === false"))
        << "the Brindlecove Cloud tab was not shown";
    commands.store_sign_in("youtube", false);
    show_tab(view, "accounts");
    show_again(view, "accounts");
}

// A card tells a locked keyring by the read's answer saying so ("locked"), not by its words: a
// read that says it in other words is a locked keyring, and one whose words say "is locked"
// without it is not, which ends the locked state as an unlock does.
void a_locked_keyring_is_told_by_its_answer(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a locked keyring told by its answer");
    commands.lock_keyring(true, "secure storage read failed: the collection is not open", true);
    show_again(view, "accounts");
    for (const std::string& id : kEveryCard) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(text_is(view, card_of(id) + " .state-text", "The keyring is locked"))
            << text_of(view, card_of(id) + " .state-text");
        EXPECT_EQ(text_of(view, card_of(id) + " .settings-advice"), kLockedAdvice);
    }
    commands.lock_keyring(true, kLocked, false);
    for (const std::string& id : kEveryCard) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(text_is(view, card_of(id) + " .state-text", "Not connected"))
            << text_of(view, card_of(id) + " .state-text");
        EXPECT_EQ(text_of(view, card_of(id) + " .settings-advice"), "");
    }
    commands.lock_keyring(false);
    show_again(view, "accounts");
}

// A keyring locked while the window is open is noticed within a few seconds, as an unlock is,
// with nothing shown again by hand; so is its unlock.
void a_keyring_locked_under_the_window_is_noticed(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a keyring locked under the window");
    commands.store_sign_in("youtube", true);
    show_again(view, "accounts");
    ASSERT_TRUE(text_is(view, card_of("youtube") + " .state-text", "Connected · not synced yet"));
    commands.lock_keyring(true);
    EXPECT_TRUE(text_is(view, card_of("youtube") + " .state-text", "The keyring is locked"))
        << text_of(view, card_of("youtube") + " .state-text");
    EXPECT_EQ(buttons_in(view, card_of("youtube") + " .card-head"), json::array());
    EXPECT_EQ(text_of(view, card_of("youtube") + " .account-tools"), nullptr);
    commands.lock_keyring(false);
    EXPECT_TRUE(text_is(view, card_of("youtube") + " .state-text", "Connected · not synced yet"))
        << text_of(view, card_of("youtube") + " .state-text");
    commands.store_sign_in("youtube", false);
    show_again(view, "accounts");
}

// A session token saved on this computer is not yet a sign-in: until Brindlecove Cloud has
// answered a request made with it, the panel and the top bar say it is saved and not checked.
// A pull that listed the workspaces is such an answer; a new token is unchecked again.
void a_saved_session_is_checked_by_the_cloud(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a saved session");
    show_tab(view, "cloud");
    auto sign_in = [&](const std::string& token) {
        page_call(view,
                  "document.getElementById('cloud-token').value = JSON.parse(input).t; "
                  "return 1;",
                  {{"t", token}});
        click(view, "#panel-cloud .cloud-form", "Sign in");
    };
    sign_in("bcv-session-1");
    EXPECT_TRUE(text_is(view, "#cloud-state", "Brindlecove Cloud session saved, not yet checked"))
        << text_of(view, "#cloud-state");
    EXPECT_TRUE(text_is(view, "#cloud-badge", "Brindlecove Cloud: not checked"));
    EXPECT_EQ(page_json(view,
                        "return [document.getElementById('cloud-state').dataset.state,"
                        "  document.getElementById('cloud-badge').dataset.state];"),
              json::array({"muted", "muted"}));
    // The top bar keeps its one row at the window's width.
    EXPECT_EQ(page_json(view,
                        "const top = (s) => Math.round(document.querySelector('header.top ' "
                        "+ s).getBoundingClientRect().top / 8);"
                        "return top('.cloud-badge') === top('h1');"),
              true);
    screenshots(view, "session-not-yet-checked");

    // A pull that could not list the workspaces has not checked it.
    ordered_json report = {{"pulled", ordered_json::array()},
                           {"skippedExisting", ordered_json::array()},
                           {"failed", ordered_json::array()},
                           {"skippedReason", "workspace_list_failed"}};
    commands.set("cloud_pull_identities",
                 [&report](const json&) { return Answer::success(report); });
    click(view, "#panel-cloud", "Bring my accounts");
    EXPECT_TRUE(page_until(view, "document.querySelector('.pull-result [data-reason]')"));
    EXPECT_EQ(text_of(view, "#cloud-state"), "Brindlecove Cloud session saved, not yet checked");

    // One that listed them has.
    report["skippedReason"] = nullptr;
    click(view, "#panel-cloud", "Bring my accounts");
    EXPECT_TRUE(text_is(view, "#cloud-state", "Signed in to Brindlecove Cloud"))
        << text_of(view, "#cloud-state");
    EXPECT_TRUE(text_is(view, "#cloud-badge", "Brindlecove Cloud: signed in"));
    EXPECT_EQ(page_json(view, "return document.getElementById('cloud-badge').dataset.state;"),
              "good");

    // Signed out, then another token: not checked again.
    click(view, "#panel-cloud .cloud-form", "Sign out");
    click(view, "#panel-cloud .cloud-form", "Press again to sign out");
    EXPECT_TRUE(text_is(view, "#cloud-state", "Not signed in to Brindlecove Cloud"));
    sign_in("bcv-session-2");
    EXPECT_TRUE(text_is(view, "#cloud-state", "Brindlecove Cloud session saved, not yet checked"))
        << text_of(view, "#cloud-state");
    commands.store("cloud_auth_session", std::nullopt);
}

// A pull that found no session or no address names only what is missing.
void a_signed_out_pull_names_what_is_missing(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a signed-out pull");
    commands.set("cloud_pull_identities", [](const json&) {
        return Answer::success({{"pulled", ordered_json::array()},
                                {"skippedExisting", ordered_json::array()},
                                {"failed", ordered_json::array()},
                                {"skippedReason", "no_cloud_session"}});
    });
    struct Case {
        bool address;
        bool session;
        const char* said;
        const char* never;
    };
    for (const Case& c : {
             Case{true, false,
                  "No Brindlecove Cloud session is stored on this computer. Sign in above with a "
                  "session token from the web app, then bring your accounts again.",
                  "address"},
             Case{false, true,
                  "No Brindlecove Cloud address is configured on this computer, so there is "
                  "nowhere to bring your accounts from.",
                  "session"},
             Case{false, false,
                  "No Brindlecove Cloud address is configured on this computer and no Brindlecove "
                  "Cloud session is stored on it, so there is nowhere to bring your accounts from.",
                  "Sign in above"},
         }) {
        SCOPED_TRACE(c.said);
        const bool address = c.address;
        commands.set("cloud_api_url", [address](const json&) {
            return address ? Answer::success("https://api.brindlecove.invalid")
                           : Answer::success(nullptr);
        });
        commands.store(
            "cloud_auth_session",
            c.session ? std::optional<std::string>(R"({"token":"bcv-1"})") : std::nullopt);
        show_again(view, "cloud");
        click(view, "#panel-cloud", "Bring my accounts");
        EXPECT_TRUE(text_is(view, ".pull-result [data-reason=\"no_cloud_session\"]", c.said))
            << text_of(view, ".pull-result");
        EXPECT_THAT(text_of(view, ".pull-result").get<std::string>(),
                    ::testing::Not(::testing::HasSubstr(c.never)));
    }
    // Asked from the keyboard, what it found takes the focus, so that a screen reader reads it.
    focus_on(view, "#panel-cloud", "Bring my accounts");
    press(view, GDK_KEY_Return);
    EXPECT_TRUE(page_until(view, "document.activeElement?.classList.contains('pull-result')"))
        << focused(view);
    commands.set("cloud_api_url",
                 [](const json&) { return Answer::success("https://api.brindlecove.invalid"); });
    commands.store("cloud_auth_session", std::nullopt);
}

// The visible file chooser of the save dialog, once it is shown.
GtkFileChooser* save_dialog() {
    GtkFileChooser* found = nullptr;
    testing::web_view::pump_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr && found == nullptr; item = item->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
                gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found = GTK_FILE_CHOOSER(item->data);
        g_list_free(windows);
        return found != nullptr;
    });
    return found;
}

// A report named with a type it cannot be saved as is told in a sentence right under the save
// button; the Facebook profile's row says plainly where its state comes from.
void the_report_says_what_it_holds_and_how_to_save_it(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("the report");
    commands.set("diagnostics_save_report", [](const json&) {
        return Answer::failure("the report must be saved as a .txt or .log file");
    });
    show_tab(view, "diagnostics");
    click(view, "#panel-diagnostics", "Save report…");
    GtkFileChooser* chooser = save_dialog();
    ASSERT_NE(chooser, nullptr) << "no save dialog was shown";
    const testing::TempDir folder{"brindlecove-report"};
    gtk_file_chooser_set_current_folder(chooser, folder.path().c_str());
    gtk_file_chooser_set_current_name(chooser, "brindlecove-diagnostics.json");
    // As a person clicks Save, once the dialog shows the folder.
    testing::web_view::pump_until([&] {
        gchar* shown = gtk_file_chooser_get_current_folder(chooser);
        const bool there = shown != nullptr && folder.path() == shown;
        g_free(shown);
        return there;
    });
    gtk_button_clicked(
        GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
    ASSERT_TRUE(testing::web_view::pump_until([&] {
        return commands.count("diagnostics_save_report") == 1;
    })) <<
        [] {
            std::string titles;
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item != nullptr; item = item->next)
                if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    titles += std::string(G_OBJECT_TYPE_NAME(item->data)) + ":" +
                              std::string(gtk_window_get_title(GTK_WINDOW(item->data)) != nullptr
                                              ? gtk_window_get_title(GTK_WINDOW(item->data))
                                              : "") +
                              " ";
            g_list_free(windows);
            return titles;
        }();
    EXPECT_TRUE(page_until(
        view,
        "document.querySelector('#panel-diagnostics > .message.error')?.textContent === "
        "'A report is saved as a text file: save it again with a name that ends in .txt or "
        ".log.'"))
        << text_of(view, "#panel-diagnostics > .message");
    // Right under the button that saved it.
    EXPECT_EQ(page_json(view,
                        "const m = document.querySelector('#panel-diagnostics > .message');"
                        "return [...m.previousElementSibling.querySelectorAll('button')]"
                        "  .map((b) => b.textContent);"),
              json::array({"Show report", "Save report…"}));
    EXPECT_TRUE(text_is(view, "#diagnostics tr[data-connector=\"facebook_personal\"] td + td",
                        "Not connected · as on the Accounts tab; not included in a saved report"))
        << text_of(view, "#diagnostics tr[data-connector=\"facebook_personal\"]");
    screenshots(view, "report-refused");
}

// An accessibility bus of this test's own, which the window, its page's process and the reader
// find through AT_SPI_BUS_ADDRESS. The session's own bus is found through the display, which
// every program of the session shares: a program started on another session bus on the same
// display launches a second bus at the same socket and takes it away when it ends.
class AccessibilityBus {
  public:
    AccessibilityBus() {
        // The address is known before the bus starts, so that the registry it starts on demand
        // finds this bus too, from the environment it inherits.
        const std::string bus = "unix:path=" + (folder_.path() / "bus").string();
        ::setenv("AT_SPI_BUS_ADDRESS", bus.c_str(), 1);
        const std::string address = "--address=" + bus;
        const gchar* argv[] = {
            "dbus-daemon",   "--config-file=/usr/share/defaults/at-spi2/accessibility.conf",
            "--nofork",      "--print-address=1",
            address.c_str(), nullptr};
        GError* error = nullptr;
        gint out = -1;
        if (!g_spawn_async_with_pipes(
                nullptr, const_cast<gchar**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                nullptr, &child_, nullptr, &out, nullptr, &error)) {
            failure_ = error != nullptr ? error->message : "could not start dbus-daemon";
            g_clear_error(&error);
            return;
        }
        started_ = true;
        // The bus prints its address once it listens.
        FILE* stream = ::fdopen(out, "r");
        char* line = nullptr;
        std::size_t size = 0;
        ready_ = ::getline(&line, &size, stream) > 0;
        std::free(line);
        std::fclose(stream);
        if (!ready_)
            failure_ = "dbus-daemon printed no address";
    }

    ~AccessibilityBus() {
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        if (!started_)
            return;
        // The registry the bus started does not end with it.
        if (const auto registry = registry_pid())
            ::kill(*registry, SIGTERM);
        ::kill(child_, SIGTERM);
        ::waitpid(child_, nullptr, 0);
        g_spawn_close_pid(child_);
    }

    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    ::testing::AssertionResult ready() const {
        if (ready_)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << failure_;
    }

  private:
    std::optional<pid_t> registry_pid() const {
        const std::string bus = "unix:path=" + (folder_.path() / "bus").string();
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection == nullptr)
            return std::nullopt;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", "org.a11y.atspi.Registry"),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(connection);
        if (reply == nullptr)
            return std::nullopt;
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        return static_cast<pid_t>(pid);
    }

    testing::TempDir folder_{"brindlecove-a11y"};
    GPid child_ = 0;
    bool started_ = false;
    bool ready_ = false;
    std::string failure_;
};

// The page as a screen reader gets it over AT-SPI, read by a program of its own
// (tests/app/accessibility_reader.py) on the accessibility bus while this one's main
// loop answers for the window: its tree on request, and every change it is told of.
class ScreenReader {
  public:
    ScreenReader() {
        const std::string pid = std::to_string(::getpid());
        const std::string script = BRINDLECOVE_SOURCE_DIR "/tests/app/accessibility_reader.py";
        const gchar* argv[] = {"/usr/bin/python3", script.c_str(), pid.c_str(), nullptr};
        GError* error = nullptr;
        started_ = g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                            G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child_,
                                            &in_, &out_, nullptr, &error);
        if (!started_) {
            failure_ = error != nullptr ? error->message : "could not start the reader";
            g_clear_error(&error);
            return;
        }
        reader_ = std::thread([this] {
            FILE* out = ::fdopen(out_, "r");
            char* line = nullptr;
            std::size_t size = 0;
            while (::getline(&line, &size, out) > 0) {
                json said = json::parse(line, nullptr, false);
                std::lock_guard lock(mutex_);
                lines_.push_back(std::move(said));
            }
            std::free(line);
            std::fclose(out);
        });
    }

    ~ScreenReader() {
        if (!started_)
            return;
        ::close(in_);
        ::kill(child_, SIGTERM);
        reader_.join();
        ::waitpid(child_, nullptr, 0);
        g_spawn_close_pid(child_);
    }

    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Whether the reader listens to the session's events.
    ::testing::AssertionResult listens() {
        if (!started_)
            return ::testing::AssertionFailure() << failure_;
        if (!testing::web_view::pump_until([&] { return find(0, "ready").has_value(); }, 60s))
            return ::testing::AssertionFailure() << "the reader did not start listening";
        return ::testing::AssertionSuccess();
    }

    // Every object of the page's tree, as the reader describes it.
    json tree() {
        const std::size_t from = mark();
        const std::string ask = "tree\n";
        EXPECT_EQ(::write(in_, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
        std::optional<json> found;
        testing::web_view::pump_until([&] { return (found = find(from, "tree")).has_value(); },
                                      60s);
        return found.value_or(json::array());
    }

    std::size_t mark() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

    // Waits for an event of this program's window after `from` that says, in a live region,
    // that a child was added whose text holds `part`; answers that child.
    std::optional<json> added_live(std::size_t from, const std::string& part) {
        std::optional<json> found;
        testing::web_view::pump_until(
            [&] {
                std::lock_guard lock(mutex_);
                for (std::size_t i = from; i < lines_.size(); ++i) {
                    const json& event = lines_[i].value("event", json::object());
                    const json child = event.value("child", json());
                    if (event.value("type", "") == "object:children-changed:add" &&
                        ours(event.value("pid", 0)) &&
                        event["source"].value("live", "") == "polite" && child.is_object() &&
                        child.value("text", json()).is_string() &&
                        child["text"].get<std::string>().find(part) != std::string::npos) {
                        found = child;
                        return true;
                    }
                }
                return false;
            },
            60s);
        if (!found)
            ADD_FAILURE() << "not heard: " << part << "; the events were " << events_since(from);
        return found;
    }

  private:
    // Whether `pid` is this process or one it started (the page's web process): another
    // program's window in the same session may be heard too.
    static bool ours(int pid) {
        for (int up = pid; up > 1;) {
            if (up == ::getpid())
                return true;
            std::ifstream stat("/proc/" + std::to_string(up) + "/stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
                return false;
            std::istringstream rest(line.substr(line.rfind(')') + 1));
            std::string state;
            if (!(rest >> state >> up))
                return false;
        }
        return false;
    }

    json events_since(std::size_t from) {
        std::lock_guard lock(mutex_);
        json events = json::array();
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].is_object() && lines_[i].contains("event"))
                events.push_back(lines_[i]["event"]);
        return events;
    }

    std::optional<json> find(std::size_t from, const std::string& key) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].is_object() && lines_[i].contains(key))
                return lines_[i][key];
        return std::nullopt;
    }

    bool started_ = false;
    std::string failure_;
    GPid child_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<json> lines_;
};

// The time left of a sign-in, in the words the page draws it with ("2 min 44 s", "12 s").
const std::regex kCountdown("[0-9]+ (min|s)\\b");

// Every control of `tree` has a name, and no two share one unless a named group around each
// tells them apart.
void controls_are_named_apart(const json& tree) {
    ASSERT_TRUE(tree.is_array());
    std::map<std::pair<std::string, std::string>, int> named;
    std::size_t controls = 0;
    for (const json& node : tree) {
        if (!node.value("control", false))
            continue;
        controls += 1;
        const std::string name = node.value("name", "");
        EXPECT_NE(name, "") << node.dump();
        const json group = node.value("group", json());
        named[{name, group.is_object() ? group.dump() : ""}] += 1;
    }
    EXPECT_GT(controls, 4u);
    for (const auto& [key, times] : named)
        EXPECT_EQ(times, 1) << "\"" << key.first << "\" in " << key.second;
}

// The first control of `tree` named `name`; an empty object when there is none.
json control_named(const json& tree, const std::string& name) {
    for (const json& node : tree)
        if (node.value("control", false) && node.value("name", "") == name)
            return node;
    ADD_FAILURE() << "no control named " << name << " in " << tree.dump();
    return json::object();
}

// What a screen reader gets of the Accounts tab: no two controls share a name unless a named
// group tells them apart; a state line's change is told as it happens (a sign-in's wait as it
// starts and as it ends, a keyring locked), and the time left counting down is in none of its
// text.
void a_screen_reader_hears_the_accounts(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a screen reader");
    ScreenReader reader;
    ASSERT_TRUE(reader.listens());

    controls_are_named_apart(reader.tree());

    // A sign-in's wait, as it starts: the line is told anew, the time left is not in it.
    std::size_t from = reader.mark();
    commands.hold("connector_connect");
    click(view, card_of("threads") + " .card-head", "Connect");
    const std::optional<json> started =
        reader.added_live(from, "waiting for the browser: sign in to Threads there");
    ASSERT_TRUE(started.has_value());
    EXPECT_THAT(started->value("text", ""), ::testing::HasSubstr("3 minutes"));
    EXPECT_FALSE(std::regex_search(started->value("text", ""), kCountdown))
        << started->value("text", "");
    for (const json& node : reader.tree()) {
        if (node.value("text", json()).is_string()) {
            EXPECT_FALSE(std::regex_search(node["text"].get<std::string>(), kCountdown))
                << node.dump();
        }
    }
    // And as it ends (the page's clock moved on past the wait).
    from = reader.mark();
    page_call(view,
              "const now = Date.now; window.__now = now;"
              "Date.now = () => now() + 181000; return 1;");
    EXPECT_TRUE(reader.added_live(from, "ends by itself in a moment").has_value());
    page_call(view, "Date.now = window.__now; return 1;");
    commands.answer_held("connector_connect",
                         Answer::failure({{"kind", "Cancelled"}, {"message", kTimedOut}}));
    ASSERT_TRUE(text_is(view, card_of("threads") + " .state-text", "Not connected"));

    // A keyring locked under the window is told on the card that finds it.
    commands.store_sign_in("youtube", true);
    show_again(view, "accounts");
    ASSERT_TRUE(text_is(view, card_of("youtube") + " .state-text", "Connected · not synced yet"));
    reader.tree();
    from = reader.mark();
    commands.lock_keyring(true);
    EXPECT_TRUE(reader.added_live(from, "The keyring is locked").has_value());
    commands.lock_keyring(false);
    EXPECT_TRUE(text_is(view, card_of("youtube") + " .state-text", "Connected · not synced yet"));
    commands.store_sign_in("youtube", false);
    show_again(view, "accounts");

    // The fields of the Brindlecove Cloud tab are described by their hints, and by what is found
    // wrong with them, which stays in the tree beside them; its controls are named apart too.
    show_tab(view, "cloud");
    page_call(view, "document.querySelector('[data-view=\"migrate\"]').open = true; return 1;");
    click(view, "[data-view=\"migrate\"]", "Move sign-in");
    const std::string finding = "Enter the migration item ID from the Brindlecove web app.";
    ASSERT_TRUE(text_is(view, ".finding[data-finding-for=\"itemId\"]", finding));
    const json cloud = reader.tree();
    controls_are_named_apart(cloud);
    EXPECT_THAT(control_named(cloud, "Session token").value("description", ""),
                ::testing::HasSubstr("Copy it from Settings → Desktop app"));
    EXPECT_THAT(control_named(cloud, "Migration item ID").value("description", ""),
                ::testing::HasSubstr(finding));
    EXPECT_TRUE(std::any_of(cloud.begin(), cloud.end(), [&](const json& node) {
        return node.value("text", json()) == finding;
    })) << "the finding is not in the tree";

    // The Security tab's two keys each say which key their buttons act on.
    show_tab(view, "security");
    ASSERT_TRUE(page_until(view, "document.querySelectorAll('[data-key] h3').length === 2"));
    const json security = reader.tree();
    controls_are_named_apart(security);
    for (const char* key : {"Recovery key", "Protected recovery key"}) {
        EXPECT_TRUE(std::any_of(security.begin(), security.end(), [&](const json& node) {
            return node.value("name", "") == "Create or show" &&
                   node.value("group", json()).value("name", "") == key;
        })) << key;
    }

    // A report shown takes the focus from the button that asked for it, so it is read out.
    show_tab(view, "diagnostics");
    focus_on(view, "#panel-diagnostics", "Show report");
    press(view, GDK_KEY_Return);
    EXPECT_TRUE(page_until(view, "document.activeElement?.id === 'diagnostics'")) << focused(view);
    show_tab(view, "accounts");
}

// Each state is told in a window of its own, opened on canned answers of its own once the cards
// have read their first state, at 1080×760: a state that fails leaves the others to be told.
class PageCardsWindow : public ::testing::Test {
  protected:
    void in_window(const std::function<void(WebKitWebView*, Commands&)>& state) {
        support::WorkerPool pool;
        GtkShell shell(0, nullptr, GtkShell::Instances::Many);
        WebKitWebView* view = nullptr;
        std::function<void()> checks = [&] {
            ASSERT_TRUE(testing::web_view::cards_have_read(view, 4));
            ASSERT_TRUE(resize(view, 1080, 760));
            state(view, commands_);
        };
        testing::web_view::run_page(shell, pool, commands_.handler(), view, checks);
    }

    const testing::web_view::OwnFolders folders_;
    Commands commands_;
};

TEST_F(PageCardsWindow, ASignInSaysHowItEnds) {
    in_window(a_sign_in_says_how_it_ends);
}

TEST_F(PageCardsWindow, ALockedKeyringIsItsOwnState) {
    in_window(a_locked_keyring_is_its_own_state);
}

TEST_F(PageCardsWindow, ALockedKeyringIsToldByItsAnswer) {
    in_window(a_locked_keyring_is_told_by_its_answer);
}

TEST_F(PageCardsWindow, TwoStepButtonsAnswerTheKeyboard) {
    in_window(two_step_buttons_answer_the_keyboard);
}

TEST_F(PageCardsWindow, AKeyringLockedUnderTheWindowIsNoticed) {
    in_window(a_keyring_locked_under_the_window_is_noticed);
}

TEST_F(PageCardsWindow, AccountToolsWithoutACloudSession) {
    in_window(account_tools_without_a_cloud_session);
}

TEST_F(PageCardsWindow, AReplacedSignInsAnswerIsNotShown) {
    in_window(a_replaced_sign_ins_answer_is_not_shown);
}

TEST_F(PageCardsWindow, AnExpiredSignInNeverReadSaysTheWayOut) {
    in_window(an_expired_sign_in_never_read_says_the_way_out);
}

TEST_F(PageCardsWindow, ASavedSessionIsCheckedByTheCloud) {
    in_window(a_saved_session_is_checked_by_the_cloud);
}

TEST_F(PageCardsWindow, ASignedOutPullNamesWhatIsMissing) {
    in_window(a_signed_out_pull_names_what_is_missing);
}

TEST_F(PageCardsWindow, TheReportSaysWhatItHoldsAndHowToSaveIt) {
    in_window(the_report_says_what_it_holds_and_how_to_save_it);
}

TEST_F(PageCardsWindow, AScreenReaderHearsTheAccounts) {
    const AccessibilityBus bus;
    ASSERT_TRUE(bus.ready());
    in_window(a_screen_reader_hears_the_accounts);
}

}  // namespace
}  // namespace brindlecove

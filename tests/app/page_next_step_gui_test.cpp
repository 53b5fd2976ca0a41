// Every sentence the page shows can be acted on, in the real window under Xvfb against canned
// command answers: a sign-in that could not open a browser says to install one, make it the
// default and connect again, never to open its address by hand (the sign-in has already
// ended); the Publish tab reads TikTok's failures as the Accounts tab does (a sentence with the
// next step, the raw text under "Details") and says TikTok offered no choice of who can see a
// post only when it answered without one; a failed row keeps its "Try again" beside its text; a
// host is named by the service behind it; a signed-out card with cached data offers only what
// works without a sign-in; a count of one is singular. One window runs all of it, since each
// start of WebKit costs seconds.
//
// Set BRINDLECOVE_SCREENSHOT to a file path to save a PNG of the states checked here, light and
// dark, at 1080×760 and 800×600, beside it.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "page/app_config.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "support/worker_pool.hpp"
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

const std::int64_t kNow = static_cast<std::int64_t>(std::time(nullptr));

// libcurl's words for a host whose name did not resolve, as TikTok's client passes them on.
const std::string kTikTokOffline =
    "failed to reach the TikTok API: error sending request: Could not resolve host: "
    "open.tiktokapis.com";

// The labels of the buttons inside `scope`.
json buttons_in(WebKitWebView* view, const std::string& scope) {
    return page_json(view,
                     "const root = document.querySelector(JSON.parse(input).scope);"
                     "return root ? [...root.querySelectorAll('button')].map((b) => "
                     "b.textContent) : null;",
                     {{"scope", scope}});
}

// What a message says, split as a person reads it: the sentence, the text outside "Details"
// and its buttons, the raw text inside "Details" and whether that is closed.
json message_parts(WebKitWebView* view, const std::string& selector) {
    return page_json(view,
                     "const m = document.querySelector(JSON.parse(input).selector);"
                     "if (!m) return null;"
                     "const d = m.querySelector('.error-details');"
                     "const seen = m.cloneNode(true);"
                     "seen.querySelector('.error-details')?.remove();"
                     "return {sentence: m.querySelector('.error-sentence')?.textContent ?? null,"
                     "  seen: seen.textContent, raw: d?.querySelector('code')?.textContent ?? null,"
                     "  closed: d ? !d.open : null,"
                     "  buttons: [...seen.querySelectorAll('button')].map((b) => b.textContent)};",
                     {{"selector", selector}});
}

ordered_json manifest(const std::string& id, const std::string& name) {
    return {{"id", id},
            {"displayName", name},
            {"description", "Reads " + name + "."},
            {"enabled", true},
            {"requiredConfigKeys", json::array()}};
}

ordered_json health(const std::string& id, const std::string& state, const std::string& cache,
                    ordered_json last_sync = nullptr) {
    return {{"connectorId", id},
            {"connectionState", state},
            {"lastSuccessfulSyncUnix", last_sync},
            {"lastAttemptedSyncUnix", last_sync},
            {"lastSafeErrorCode", nullptr},
            {"tokenExpiryState", state == "connected" ? "valid" : "no_token"},
            {"configPresent", true},
            {"cacheState", cache}};
}

// The cards of this test, in the order connector_list names them; the Facebook profile comes
// with every list.
const std::vector<std::pair<std::string, std::string>> kCards = {
    {"threads", "Threads"}, {"x", "X"}, {"tiktok", "TikTok"}, {"youtube", "YouTube"}};

// The commands the page calls, answered from a table: `answer` sets the answer of one command
// (for every argument) for the rest of the test; a command without one is "not found", as the
// shell answers a name the dispatcher does not know. The connectors' health is kept per id.
class Fixtures {
  public:
    using Reply = std::function<Answer(const json& args)>;

    Fixtures() {
        for (const auto& [id, name] : kCards)
            health_[id] = health(id, "disconnected", "empty");
        health_["facebook_personal"] = health("facebook_personal", "disconnected", "empty");
        answer("connector_list", [](const json&) {
            ordered_json list = ordered_json::array();
            for (const auto& [id, name] : kCards)
                list.push_back(manifest(id, name));
            return Answer::success(list);
        });
        answer("connector_health", [this](const json& args) {
            return Answer::success(health_of(args.value("connectorId", "")));
        });
        answer("connector_status", [this](const json& args) {
            return Answer::success(health_of(args.value("connectorId", ""))["connectionState"]);
        });
        answer("facebook_personal_health",
               [this](const json&) { return Answer::success(health_of("facebook_personal")); });
        for (const char* none :
             {"connector_settings_problem", "facebook_personal_settings_problem",
              "facebook_personal_cached_snapshot", "facebook_personal_cached_post_comments",
              "tiktok_cached_snapshot", "x_cached_snapshot", "youtube_cached_snapshot",
              "publishing_cutover_flags"})
            answer(none, [](const json&) { return Answer::success(nullptr); });
        answer("oauth_broker_available", [](const json&) { return Answer::success(false); });
        for (const char* scope : {"tiktok_publish_has_scope", "tiktok_publish_has_upload_scope"})
            answer(scope, [](const json&) { return Answer::success(true); });
        for (const char* list : {"tiktok_direct_post_list_jobs", "tiktok_publish_list_jobs"})
            answer(list, [](const json&) { return Answer::success(ordered_json::array()); });
    }

    void answer(const std::string& name, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[name] = std::move(reply);
    }

    void set_health(const std::string& id, ordered_json record) {
        std::lock_guard lock(mutex_);
        health_[id] = std::move(record);
    }

    std::vector<std::string> called() {
        std::lock_guard lock(mutex_);
        return called_;
    }

    brindlecove::commands::CommandHandler handler() {
        return [this](brindlecove::commands::Invocation call) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                called_.push_back(call.name);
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
    ordered_json health_of(const std::string& id) {
        std::lock_guard lock(mutex_);
        return health_.contains(id) ? health_[id] : health(id, "not_configured", "empty");
    }

    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, ordered_json> health_;
    std::vector<std::string> called_;
};

std::string card_of(const std::string& id) {
    return "[data-connector=\"" + id + "\"]";
}

// Shows the tab again, which has the page read again what it shows.
void show_again(WebKitWebView* view, const std::string& tab) {
    click(view, "nav.tabs", tab == "Accounts" ? "Publish" : "Accounts");
    click(view, "nav.tabs", tab);
}

// With BRINDLECOVE_SCREENSHOT set, saves the tab `tab` as the page now shows it, light and
// dark, at 1080×760 and 800×600, as <stem>-<name>-<scheme>-<width>.png; the window is left at
// 1080×760 in the light scheme.
void screenshots(WebKitWebView* view, const std::string& tab, const std::string& name) {
    if (!testing::web_view::screenshot_stem())
        return;
    page_call(view, "document.getElementById('tab-' + JSON.parse(input).tab).click(); return 1;",
              {{"tab", tab}});
    testing::web_view::screenshots(view, name, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT);
}

// A sign-in that could not open a browser has ended (its callback port is closed, the broker
// has stopped waiting): the card says that no browser could be opened, to install one and make
// it the default, and to connect again, and offers no address to open by hand; the raw text stays
// under "Details". The same for the local callback sign-ins and the brokered one, on a connector of
// the list and on the Facebook profile.
void a_browser_that_cannot_be_opened_ends_the_sign_in(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("no browser");
    const std::string address =
        "https://x.com/i/oauth2/authorize?response_type=code&client_id=abc&state=s1";
    const std::string no_handler =
        ": Failed to find default application for content type ‘x-scheme-handler/https’";
    struct Case {
        const char* card;
        const char* command;  // the command its Connect calls
        std::string raw;
    };
    for (const Case& c : {
             Case{"threads", "connector_connect",
                  "failed to open the system browser: could not open " + address + no_handler},
             Case{"x", "connector_connect",
                  "failed to open the system browser: could not open " + address +
                      ": Operation not supported"},
             Case{"facebook_personal", "facebook_personal_login",
                  "failed to open the system browser: could not open " + address + no_handler},
             // The brokered sign-in answers the opener's words alone.
             Case{"tiktok", "connector_connect",
                  "could not open https://api.brindlecove.invalid/oauth/start?request=r1" +
                      no_handler},
         }) {
        SCOPED_TRACE(c.card);
        const std::string raw = c.raw;
        fixtures.answer(c.command, [raw](const json&) {
            return Answer::failure({{"kind", "Other"}, {"message", raw}});
        });
        const std::string card = card_of(c.card);
        click(view, card + " .card-head", "Connect");
        ASSERT_TRUE(page_until(view,
                               "document.querySelector(JSON.parse(input).m)?.querySelector("
                               "'.error-details code')",
                               {{"m", card + " > .message.error"}}));
        const json shown = message_parts(view, card + " > .message.error");
        // Advice that can be followed here: nothing the package does not bring.
        EXPECT_EQ(shown["sentence"],
                  "No web browser could be opened on this computer, so the sign-in stopped. "
                  "Install a web browser if this computer has none, make it the default web "
                  "browser in your desktop's settings, then Connect again.");
        // Nothing to open or copy by hand: the address is only in the raw text.
        EXPECT_EQ(shown["seen"].get<std::string>().find("https://"), std::string::npos)
            << shown["seen"];
        EXPECT_EQ(shown["buttons"], json::array());
        EXPECT_EQ(shown["raw"], raw);
        EXPECT_EQ(shown["closed"], true);
        // Connect is offered again.
        EXPECT_TRUE(page_until(view,
                               "[...document.querySelectorAll(JSON.parse(input).b)].some((b) => "
                               "b.textContent === 'Connect' && !b.disabled && "
                               "b.getAttribute('aria-disabled') !== 'true')",
                               {{"b", card + " .card-head .actions button"}}));
    }
    screenshots(view, "accounts", "no-browser");
}

// A host that could not be reached is named by the service behind it.
void an_unreachable_host_is_named_by_its_service(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("unreachable hosts");
    struct Case {
        const char* card;
        std::string raw;
        const char* who;
    };
    for (const Case& c : {
             Case{"tiktok", kTikTokOffline, "TikTok"},
             Case{"x",
                  "failed to reach the X API: error sending request: Failed to connect to "
                  "api.x.com port 443 after 3 ms: Couldn't connect to server",
                  "X"},
             Case{"youtube", "error sending request: Could not resolve host: api.brindlecove.com",
                  "Brindlecove Cloud"},
             Case{"threads", "error sending request: Could not resolve host: graph.threads.net",
                  "Threads"},
         }) {
        SCOPED_TRACE(c.card);
        fixtures.set_health(c.card, health(c.card, "connected", "empty"));
        const std::string raw = c.raw;
        fixtures.answer("connector_sync", [raw](const json&) {
            return Answer::failure({{"kind", "Network"}, {"message", raw}});
        });
        show_again(view, "Accounts");
        const std::string card = card_of(c.card);
        ASSERT_TRUE(page_until(view,
                               "[...document.querySelectorAll(JSON.parse(input).b)].some((b) => "
                               "b.textContent === 'Sync')",
                               {{"b", card + " .card-head .actions button"}}));
        click(view, card + " .card-head", "Sync");
        ASSERT_TRUE(page_until(
            view, "document.querySelector(JSON.parse(input).m)?.querySelector('.error-sentence')",
            {{"m", card + " > .message.error"}}));
        const json shown = message_parts(view, card + " > .message.error");
        EXPECT_EQ(shown["sentence"], std::string(c.who) +
                                         " could not be reached. Check this computer's internet "
                                         "connection, then try again.");
        EXPECT_EQ(shown["raw"], raw);
        fixtures.set_health(c.card, health(c.card, "disconnected", "empty"));
    }
    show_again(view, "Accounts");
}

// With TikTok connected but not reached, the Publish tab says so as the Accounts tab does: the
// posting settings, a failed job's row and the progress panel read the failure as a sentence
// with the next step and keep the raw text under "Details"; "Post to TikTok" is off until the
// settings can be read, and TikTok is said to offer no choice of who can see a post only once it
// answered without one. A failed row keeps its "Try again" beside its text.
void publish_reads_failures_as_the_accounts_tab_does(WebKitWebView* view, GtkShell& shell,
                                                     Fixtures& fixtures) {
    SCOPED_TRACE("publish");
    const std::string sentence =
        "TikTok could not be reached. Check this computer's internet connection, then try again.";
    fixtures.set_health("tiktok", health("tiktok", "connected", "empty"));
    fixtures.answer("tiktok_publish_creator_info", [](const json&) {
        return Answer::failure({{"kind", "Network"}, {"message", kTikTokOffline}});
    });
    const ordered_json failed = {
        {"id", "job-1"},
        {"platform", "tiktok"},
        {"payload", {{"videoPath", "/videos/a-rather-long-name-for-a-holiday-clip.mp4"}}},
        {"state", {{"status", "failed"}, {"message", kTikTokOffline}}},
        {"createdAtUnix", kNow},
        {"updatedAtUnix", kNow}};
    fixtures.answer("tiktok_publish_list_jobs", [failed](const json&) {
        return Answer::success(ordered_json::array({failed}));
    });
    click(view, "nav.tabs", "Publish");
    ASSERT_TRUE(page_until(view, "document.querySelector('.creator .error-sentence')"))
        << page_json(view, "return document.querySelector('.creator')?.textContent ?? null;");

    const json settings = message_parts(view, ".creator .message.error");
    EXPECT_EQ(settings["seen"], "TikTok's posting settings could not be read. " + sentence);
    EXPECT_EQ(settings["raw"], kTikTokOffline);
    EXPECT_EQ(settings["closed"], true);
    EXPECT_EQ(page_json(view, "return document.getElementById('publish-mode-hint').textContent;"),
              "Post to TikTok is off until TikTok's posting settings can be read.");

    // The failed job's row.
    const std::string row = "[data-job=\"job-1\"]";
    ASSERT_TRUE(page_until(view, "document.querySelector(JSON.parse(input).r)", {{"r", row}}));
    EXPECT_EQ(page_json(view,
                        "return document.querySelector(JSON.parse(input).r + ' .item-meta')"
                        ".textContent.split(' · ').slice(0, 2);",
                        {{"r", row}}),
              json::array({"Draft upload", "Failed"}));
    const json row_failure = message_parts(view, row + " .message.error");
    EXPECT_EQ(row_failure["sentence"], sentence);
    EXPECT_EQ(row_failure["raw"], kTikTokOffline);
    EXPECT_EQ(buttons_in(view, row + " > .actions"), json::array({"Try again"}));
    // At the window's width "Try again" stands beside the row's text, not under it.
    ASSERT_TRUE(resize(view, 1080, 760));
    EXPECT_EQ(page_json(view,
                        "const r = document.querySelector(JSON.parse(input).r);"
                        "const text = r.firstElementChild.getBoundingClientRect();"
                        "const button = r.querySelector(':scope > .actions button')"
                        ".getBoundingClientRect();"
                        "return [button.left >= text.right - 1, button.top < text.bottom];",
                        {{"r", row}}),
              json::array({true, true}));

    // The progress panel of a job that failed.
    // A round trip after the view asked to listen: its listeners are registered by now.
    page_call(view, "await window.__BRINDLECOVE__.invoke('oauth_broker_available'); return 1;");
    std::thread([&] {
        EXPECT_TRUE(shell.context()->emit("tiktok_publish_progress", failed).has_value());
    }).join();
    ASSERT_TRUE(
        page_until(view, "document.querySelector('#publish-progress-text .error-sentence')"));
    const json panel = message_parts(view, "#publish-progress-text");
    EXPECT_EQ(panel["seen"], "Not published: " + sentence);
    EXPECT_EQ(panel["raw"], kTikTokOffline);
    // A run stopped after its video was sent does not know whether it was published.
    const std::string unknown =
        "The video was sent to TikTok, but TikTok was disconnected before it said whether the "
        "post was published. Check your TikTok profile.";
    json stopped = failed;
    stopped["state"]["message"] = unknown;
    std::thread([&] {
        EXPECT_TRUE(shell.context()->emit("tiktok_publish_progress", stopped).has_value());
    }).join();
    EXPECT_TRUE(page_until(
        view,
        "document.getElementById('publish-progress-text').textContent === JSON.parse(input).t",
        {{"t", unknown}}))
        << page_json(view, "return document.getElementById('publish-progress-text').textContent;");

    // Nowhere on the tab does the library's text show outside "Details".
    EXPECT_EQ(page_json(view,
                        "const p = document.getElementById('panel-publish').cloneNode(true);"
                        "p.querySelectorAll('.error-details').forEach((d) => d.remove());"
                        "return p.textContent.includes('error sending request');"),
              false);
    screenshots(view, "publish", "publish-offline");

    // TikTok reached, offering no choice of who can see a post: now that is the reason.
    fixtures.answer("tiktok_publish_creator_info", [](const json&) {
        return Answer::success({{"creatorNickname", "Lumen"},
                                {"creatorUsername", "lumen"},
                                {"creatorAvatarUrl", nullptr},
                                {"privacyLevelOptions", ordered_json::array()},
                                {"commentDisabled", false},
                                {"duetDisabled", false},
                                {"stitchDisabled", false}});
    });
    show_again(view, "Publish");
    EXPECT_TRUE(page_until(view,
                           "document.getElementById('publish-mode-hint').textContent === 'Post "
                           "to TikTok is off: TikTok offered no choice of who can see a post.'"))
        << page_json(view, "return document.getElementById('publish-mode-hint').textContent;");
    EXPECT_EQ(page_json(view, "return document.querySelector('.creator .message') === null;"),
              true);

    fixtures.answer("tiktok_publish_list_jobs",
                    [](const json&) { return Answer::success(ordered_json::array()); });
    fixtures.set_health("tiktok", health("tiktok", "disconnected", "empty"));
    click(view, "nav.tabs", "Accounts");
}

// A card signed out with its cached data kept shows that data, and offers only what works
// without a sign-in: Connect, and the comments kept on this computer; no account tools, no
// reading again. Signed in, the tools and reading again are offered; signed out again, with
// the data removed, nothing of them stays. A count of one is singular.
void a_signed_out_card_offers_what_works(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("signed out with a cache");
    const std::string profile = card_of("facebook_personal");
    const std::int64_t hour_ago = kNow - 3600;
    fixtures.answer("facebook_personal_cached_snapshot", [hour_ago](const json&) {
        return Answer::success({{"userId", "U1"},
                                {"name", "Ann Profile"},
                                {"posts", ordered_json::array({{{"id", "p1"},
                                                                {"message", "Lake at dawn"},
                                                                {"createdTimeUnix", hour_ago},
                                                                {"reactionsCount", 2},
                                                                {"commentsCount", 1},
                                                                {"sharesCount", 0}}})},
                                {"cachedAtUnix", hour_ago}});
    });
    fixtures.answer("x_cached_snapshot", [hour_ago](const json&) {
        return Answer::success(
            {{"profile", {{"id", "42"}, {"username", "ann"}, {"name", "Ann on X"}}},
             {"cachedAtUnix", hour_ago}});
    });
    const auto signed_out = [&] {
        fixtures.set_health("facebook_personal",
                            health("facebook_personal", "disconnected", "fresh", hour_ago));
        fixtures.set_health("x", health("x", "disconnected", "fresh", hour_ago));
    };
    signed_out();
    show_again(view, "Accounts");
    for (const std::string id : {"facebook_personal", "x"}) {
        SCOPED_TRACE(id);
        const std::string card = card_of(id);
        ASSERT_TRUE(page_until(view,
                               "document.querySelector(JSON.parse(input).c + ' .state-text')"
                               ".textContent === 'Signed out · last read 1 hour ago' && "
                               "document.querySelector(JSON.parse(input).c + ' .snapshot')",
                               {{"c", card}}))
            << page_json(view, "return document.querySelector(JSON.parse(input).c).textContent;",
                         {{"c", card}});
        EXPECT_EQ(buttons_in(view, card + " .card-head .actions"), json::array({"Connect"}));
        EXPECT_EQ(page_json(view,
                            "return document.querySelectorAll(JSON.parse(input).c + ' "
                            ".account-tools').length;",
                            {{"c", card}}),
                  0);
    }
    // The profile's post: its counts, and only the comments kept here.
    EXPECT_EQ(
        page_json(view,
                  "return [...document.querySelectorAll(JSON.parse(input).c + ' .snapshot .stat')]"
                  ".map((s) => s.textContent);",
                  {{"c", profile}}),
        json::array({"2 reactions", "1 comment", "0 shares"}));
    EXPECT_EQ(buttons_in(view, profile + " .comment-controls"), json::array({"Comments"}));
    click(view, profile + " .comment-controls", "Comments");
    EXPECT_TRUE(page_until(view,
                           "(document.querySelector(JSON.parse(input).c + ' .comments')"
                           "?.textContent ?? '').includes('Connect to read them')",
                           {{"c", profile}}));
    for (const std::string& name : fixtures.called())
        EXPECT_NE(name, "facebook_personal_post_comments");
    screenshots(view, "accounts", "signed-out-cache");

    // Signed in: the tools and reading again.
    fixtures.set_health("facebook_personal",
                        health("facebook_personal", "connected", "fresh", hour_ago));
    show_again(view, "Accounts");
    EXPECT_TRUE(page_until(view, "document.querySelector(JSON.parse(input).c + ' .account-tools')",
                           {{"c", profile}}));
    EXPECT_TRUE(page_until(view,
                           "[...document.querySelectorAll(JSON.parse(input).c + ' "
                           ".comment-controls button')].some((b) => b.textContent === 'Read "
                           "comments again')",
                           {{"c", profile}}));

    // Everything removed: signed out, no cache; neither tools nor views stay.
    fixtures.answer("facebook_personal_cached_snapshot",
                    [](const json&) { return Answer::success(nullptr); });
    fixtures.set_health("facebook_personal", health("facebook_personal", "disconnected", "empty"));
    show_again(view, "Accounts");
    EXPECT_TRUE(page_until(view,
                           "document.querySelector(JSON.parse(input).c + ' .state-text')"
                           ".textContent === 'Not connected'",
                           {{"c", profile}}));
    EXPECT_TRUE(page_until(view,
                           "!document.querySelector(JSON.parse(input).c + ' .account-tools') && "
                           "!document.querySelector(JSON.parse(input).c + ' .comment-controls')",
                           {{"c", profile}}));
    fixtures.set_health("x", health("x", "disconnected", "empty"));
}

TEST(PageNextStepWindow, EverySentenceCanBeActedOn) {
    support::WorkerPool pool;
    const testing::web_view::OwnFolders folders;
    GtkShell shell(0, nullptr, GtkShell::Instances::Many);
    Fixtures fixtures;

    WebKitWebView* view = nullptr;
    std::function<void()> checks = [&] {
        ASSERT_TRUE(testing::web_view::cards_have_read(view, 5));
        ASSERT_TRUE(resize(view, 1080, 760));
        a_browser_that_cannot_be_opened_ends_the_sign_in(view, fixtures);
        an_unreachable_host_is_named_by_its_service(view, fixtures);
        publish_reads_failures_as_the_accounts_tab_does(view, shell, fixtures);
        a_signed_out_card_offers_what_works(view, fixtures);
    };
    testing::web_view::run_page(shell, pool, fixtures.handler(), view, checks);
}

}  // namespace
}  // namespace brindlecove

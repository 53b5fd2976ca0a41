// The page a person uses, in the real window under Xvfb, against canned command answers: it
// loads without a policy violation; each connector card says its health in words; a cached
// YouTube channel is drawn with its counts, videos and analytics chart, provider text staying
// text; an error answer shows its message and no JSON, an over-long address in it wrapped
// inside its card; the Brindlecove Cloud sign-in stores the session; the publishing bar follows
// the progress events; the pairing code comes with its QR image. One window runs all of it,
// since each start of WebKit costs seconds.
//
// Set BRINDLECOVE_SCREENSHOT to a file path to save a PNG of the accounts as this test saw them
// (the whole page), and one of each other tab beside it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "page/app_config.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "support/worker_pool.hpp"
#include "testing/web_view_calls.hpp"

namespace brindlecove {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using platform::linux_layer::GtkShell;
using testing::web_view::page_call;
using testing::web_view::save_screenshot;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return testing::web_view::pump_until(done, limit);
}

json page_json(WebKitWebView* view, const std::string& body) {
    std::string text = page_call(view, body);
    auto parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json(text) : parsed;
}

// Waits until the page expression `condition` holds.
bool page_until(WebKitWebView* view, const std::string& condition) {
    return pump_until(
        [&] { return page_call(view, "return Boolean(" + condition + ");") == "true"; });
}

// Clicks the button labelled `label` inside the element that `scope` selects.
void click(WebKitWebView* view, const std::string& scope, const std::string& label) {
    EXPECT_EQ(
        page_call(view, "const button = [...document.querySelector(" + json(scope).dump() +
                            ").querySelectorAll('button')].find((b) => b.textContent === " +
                            json(label).dump() +
                            ");"
                            "if (!button) return 'missing'; button.click(); return 'clicked';"),
        "\"clicked\"")
        << label << " in " << scope;
}

const std::int64_t kNow = static_cast<std::int64_t>(std::time(nullptr));

ordered_json manifest(const std::string& id, const std::string& name) {
    return {{"id", id},
            {"displayName", name},
            {"description", "Reads " + name + "."},
            {"enabled", true},
            {"requiredConfigKeys", json::array({"SOME_CLIENT_ID"})}};
}

ordered_json health(const std::string& id, const std::string& state, const std::string& token,
                    const std::string& cache, ordered_json last_sync) {
    return {{"connectorId", id},
            {"connectionState", state},
            {"lastSuccessfulSyncUnix", last_sync},
            {"lastAttemptedSyncUnix", last_sync},
            {"lastSafeErrorCode", nullptr},
            {"tokenExpiryState", token},
            {"configPresent", state != "not_configured"},
            {"cacheState", cache}};
}

// What the cards must say for each health record.
struct HealthCase {
    const char* id;
    const char* name;
    ordered_json health;
    const char* state_text;
    std::vector<std::string> buttons;
};

std::vector<HealthCase> health_cases() {
    return {
        {"youtube",
         "YouTube",
         health("youtube", "connected", "valid", "fresh", kNow - 300),
         "Connected · synced 5 minutes ago",
         {"Sync", "Check", "Disconnect"}},
        {"facebook",
         "Facebook",
         health("facebook", "reauthentication_required", "expired", "empty", nullptr),
         "Sign-in expired — reconnect",
         {"Reconnect", "Disconnect"}},
        {"instagram",
         "Instagram",
         health("instagram", "not_configured", "no_token", "empty", nullptr),
         "Not set up on this computer",
         {}},
        {"threads",
         "Threads",
         health("threads", "disconnected", "no_token", "empty", nullptr),
         "Not connected",
         {"Connect"}},
        {"spotify",
         "Spotify",
         health("spotify", "connected", "expiring_soon", "empty", nullptr),
         "Connected · not synced yet · sign-in renews soon",
         {"Sync", "Check", "Disconnect"}},
    };
}

const char* kHostile = "<img src=x onerror=\"window.__pwned = 1\"> & <b>bold</b>";

// An answer holding an address far longer than any window is wide, with no space to break at.
const std::string kLongAddress =
    "https://x.com/i/oauth2/authorize?response_type=code&client_id=" + std::string(400, 'q') +
    "&state=" + std::string(100, 's');

ordered_json youtube_snapshot() {
    return {
        {"channelId", "UC123"},
        {"title", "Lumen Lab"},
        {"customUrl", "@lumenlab"},
        {"description", "Light experiments."},
        {"thumbnailUrl", "https://yt3.ggpht.invalid/lumen.jpg"},
        {"subscriberCount", 1234},
        {"videoCount", 42},
        {"viewCount", 98765},
        {"publishedAt", "2020-01-02T03:04:05Z"},
        {"recentVideos", ordered_json::array({{{"videoId", "v1"},
                                               {"title", kHostile},
                                               {"thumbnailUrl", "https://i.ytimg.invalid/v1.jpg"},
                                               {"publishedAt", "2024-05-06T07:08:09Z"},
                                               {"viewCount", 321},
                                               {"likeCount", 12},
                                               {"commentCount", 3}},
                                              {{"videoId", "v2"},
                                               {"title", "Prisms at dusk"},
                                               {"thumbnailUrl", nullptr},
                                               {"publishedAt", "2024-04-01T00:00:00Z"},
                                               {"viewCount", 100},
                                               {"likeCount", nullptr},
                                               {"commentCount", nullptr}}})},
        {"cachedAtUnix", kNow - 300}};
}

ordered_json analytics() {
    ordered_json daily = ordered_json::array();
    for (int day = 1; day <= 7; ++day)
        daily.push_back({{"day", "2024-05-0" + std::to_string(day)},
                         {"views", day * 10},
                         {"estimatedMinutesWatched", day}});
    return {{"unavailableReason", nullptr},
            {"rangeStart", "2024-05-01"},
            {"rangeEnd", "2024-05-07"},
            {"totals", {{"views", 280}, {"estimatedMinutesWatched", 28}}},
            {"dailyTrend", daily},
            {"monthlyTrend", ordered_json::array()},
            {"topVideos", ordered_json::array(
                              {{{"videoId", "v1"}, {"title", kHostile}, {"views", 200}},
                               {{"videoId", "v2"}, {"title", "Prisms at dusk"}, {"views", 80}}})},
            {"countries", ordered_json::array()},
            {"deviceTypes", ordered_json::array()},
            {"trafficSources", ordered_json::array()},
            {"cachedAtUnix", kNow}};
}

ordered_json job(const std::string& id, ordered_json state) {
    return {{"id", id},
            {"platform", "tiktok"},
            {"payload", {{"videoPath", "/videos/clip.mp4"}, {"privacyLevel", "SELF_ONLY"}}},
            {"state", std::move(state)},
            {"createdAtUnix", kNow},
            {"updatedAtUnix", kNow}};
}

// The commands the page calls, answered from fixtures; a name without an answer is "not found",
// as the shell answers a name the dispatcher does not know. The encrypted local store is a map.
class Fixtures {
  public:
    brindlecove::commands::CommandHandler handler() {
        return [this](brindlecove::commands::Invocation call) {
            std::optional<brindlecove::commands::Answer> answer = answer_for(call.name, call.args);
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({call.name, call.args});
            }
            if (!answer)
                return false;
            call.respond(std::move(*answer));
            return true;
        };
    }

    std::vector<std::pair<std::string, json>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::map<std::string, std::string> store() {
        std::lock_guard lock(mutex_);
        return store_;
    }

  private:
    std::optional<brindlecove::commands::Answer> answer_for(const std::string& name,
                                                            const json& args) {
        using brindlecove::commands::Answer;
        const std::string id = args.value("connectorId", "");
        if (name == "connector_list") {
            ordered_json list = ordered_json::array();
            for (const HealthCase& c : health_cases())
                list.push_back(manifest(c.id, c.name));
            return Answer::success(list);
        }
        for (const HealthCase& c : health_cases()) {
            if (id != c.id)
                continue;
            if (name == "connector_health")
                return Answer::success(c.health);
            if (name == "connector_status")
                return Answer::success(c.health["connectionState"]);
        }
        if (name == "connector_sync" && id == "youtube")
            return Answer::failure(
                {{"kind", "Network"}, {"message", "YouTube could not be reached."}});
        if (name == "connector_connect" && id == "threads")
            return Answer::failure("Threads sign-in was not completed (access_denied).");
        if (name == "connector_sync" && id == "spotify")
            return Answer::failure("failed to open the system browser: could not open " +
                                   kLongAddress);
        if (name == "youtube_cached_snapshot")
            return Answer::success(youtube_snapshot());
        if (name == "youtube_get_creator_analytics")
            return Answer::success(analytics());
        std::lock_guard lock(mutex_);
        if (name == "secure_local_store_save") {
            store_[args.value("namespace", "")] = args.value("value", "");
            return Answer::success(nullptr);
        }
        if (name == "secure_local_store_load") {
            auto found = store_.find(args.value("namespace", ""));
            return Answer::success(found == store_.end() ? ordered_json()
                                                         : ordered_json(found->second));
        }
        if (name == "secure_local_store_clear") {
            store_.erase(args.value("namespace", ""));
            return Answer::success(nullptr);
        }
        if (name == "oauth_broker_available")
            return Answer::success(store_.contains("cloud_auth_session"));
        if (name == "cloud_api_url")
            return Answer::success("https://api.brindlecove.invalid");
        if (name == "tiktok_direct_post_list_jobs" || name == "tiktok_publish_list_jobs")
            return Answer::success(ordered_json::array());
        if (name == "web_login_create_challenge")
            return Answer::success({{"challengeId", "c1"},
                                    {"code", "K7Q2-9XPA"},
                                    {"qrPayload", "brindlecove://pair?challenge=c1&code=K7Q2-9XPA"},
                                    {"status", "pending"},
                                    {"expiresAtEpochMs", (kNow + 300) * 1000},
                                    {"serverNowEpochMs", kNow * 1000}});
        if (name == "web_login_status")
            return Answer::success({{"status", "pending"}});
        return std::nullopt;
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, json>> calls_;
    std::map<std::string, std::string> store_;
};

// Every policy violation of the page, recorded from the first line of the document on.
constexpr const char* kViolationRecorder =
    "window.__violations = []; window.__errors = [];"
    "window.addEventListener('error', (e) => window.__errors.push(String(e.message) + ' ' + "
    "e.lineno));"
    "document.addEventListener('securitypolicyviolation', (e) =>"
    "  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));";

TEST(PageWindow, ShowsAccountsSignsInToTheCloudAndFollowsPublishing) {
    support::WorkerPool pool;
    GtkShell shell(0, nullptr, GtkShell::Instances::Many);
    Fixtures fixtures;
    shell.set_command_handler(fixtures.handler());
    auto context = page::app_config::build_context();
    ASSERT_TRUE(context.has_value());
    ASSERT_TRUE(shell.build(std::move(*context), pool).has_value());

    WebKitWebView* view = nullptr;
    std::function<void()> checks = [&] {
        // Load the page again with the recorder in place before its module runs.
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        WebKitUserScript* recorder =
            webkit_user_script_new(kViolationRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, recorder);
        webkit_user_script_unref(recorder);
        webkit_web_view_reload(view);
        ASSERT_TRUE(page_until(
            view, "window.__violations && document.querySelectorAll('.card').length === 6"))
            << page_call(view,
                         "return [window.__violations, document.body.innerText.slice(0, 3000)];");

        // Each card says its health in words, with only the actions that apply.
        for (const HealthCase& c : health_cases()) {
            SCOPED_TRACE(c.id);
            const std::string card = std::string("[data-connector=\"") + c.id + "\"]";
            ASSERT_TRUE(page_until(view, "document.querySelector('" + card +
                                             " .state-text').textContent !== 'Checking…'"));
            EXPECT_EQ(page_json(view, "return document.querySelector('" + card +
                                          " .state-text').textContent;"),
                      c.state_text);
            EXPECT_EQ(
                page_json(view, "return [...document.querySelectorAll('" + card +
                                    " .card-head .actions button')].map((b) => b.textContent);"),
                json(c.buttons));
        }
        EXPECT_EQ(page_json(view,
                            "return document.querySelector('[data-connector=\"instagram\"] "
                            ".state-detail').textContent;"),
                  " · needs SOME_CLIENT_ID in its settings");

        // The cached channel, drawn for people: name, picture, counts, videos; provider text
        // stays text.
        const std::string snapshot =
            "document.querySelector('[data-connector=\"youtube\"] .snapshot')";
        ASSERT_TRUE(page_until(view, snapshot));
        json drawn = page_json(
            view, "const s = " + snapshot +
                      ";"
                      "return {name: s.querySelector('.profile-name').textContent,"
                      "  picture: s.querySelector('.avatar').dataset.source,"
                      "  counts: [...s.querySelectorAll('.counts li')].map((li) => li.textContent),"
                      "  items: [...s.querySelectorAll('.item-title')].map((t) => t.textContent),"
                      "  links: [...s.querySelectorAll('.item-title a')].map((a) => a.href),"
                      "  stray: document.querySelectorAll('img[src=\"x\"], b').length,"
                      "  pwned: window.__pwned ?? null};");
        EXPECT_EQ(drawn["name"], "Lumen Lab");
        EXPECT_EQ(drawn["picture"], "https://yt3.ggpht.invalid/lumen.jpg");
        // Counts in the user's locale, large ones short.
        EXPECT_EQ(drawn["counts"],
                  page_json(view,
                            "return [new Intl.NumberFormat().format(1234) + ' subscribers',"
                            "  '42 videos', new Intl.NumberFormat(undefined, {notation: 'compact',"
                            "  maximumFractionDigits: 1}).format(98765) + ' views'];"));
        EXPECT_EQ(drawn["items"], json::array({kHostile, "Prisms at dusk"}));
        EXPECT_EQ(drawn["links"], json::array({"https://www.youtube.com/watch?v=v1",
                                               "https://www.youtube.com/watch?v=v2"}));
        EXPECT_EQ(drawn["stray"], 0);
        EXPECT_EQ(drawn["pwned"], nullptr);

        // Creator Analytics: one column per day and the top videos, as inline SVG.
        click(view, "[data-view=\"youtube-analytics\"]", "Show analytics");
        ASSERT_TRUE(page_until(view, "document.querySelector('.analytics svg.columns')"));
        EXPECT_EQ(
            page_call(view,
                      "return document.querySelectorAll('.analytics svg.columns rect').length;"),
            "7");
        EXPECT_EQ(page_json(view,
                            "return [...document.querySelectorAll('.analytics "
                            ".bar-label')].map((l) => l.textContent);"),
                  json::array({kHostile, "Prisms at dusk"}));
        EXPECT_EQ(page_json(view, "return window.__pwned ?? null;"), nullptr);

        // Failures in words: a provider error object and a plain text, never JSON; a long
        // address in one wraps inside its card.
        struct ErrorCase {
            const char* card;
            const char* button;
            std::string message;
        };
        for (const ErrorCase& c :
             {ErrorCase{"youtube", "Sync", "YouTube could not be reached."},
              ErrorCase{"threads", "Connect", "Threads sign-in was not completed (access_denied)."},
              ErrorCase{"spotify", "Sync", kLongAddress}}) {
            SCOPED_TRACE(c.card);
            const std::string card = std::string("[data-connector=\"") + c.card + "\"]";
            click(view, card + " .card-head", c.button);
            ASSERT_TRUE(
                page_until(view, "document.querySelector('" + card + " > .message.error')"));
            const std::string shown = page_json(view, "return document.querySelector('" + card +
                                                          " > .message.error').textContent;");
            EXPECT_THAT(shown, ::testing::HasSubstr(c.message));
            EXPECT_THAT(shown, ::testing::Not(::testing::ContainsRegex("[{}\"]")));
            EXPECT_EQ(page_json(view, "const card = document.querySelector('" + card +
                                          "'); const m = card.querySelector(':scope > .message');"
                                          "return [m.scrollWidth <= m.clientWidth,"
                                          "  card.scrollWidth <= card.clientWidth];"),
                      json::array({true, true}));
        }
        // A notice with an over-long word stays inside the window too.
        std::thread([&] {
            EXPECT_TRUE(shell.context()
                            ->emit("connector-local-token-refresh", std::string(300, 'w'))
                            .has_value());
        }).join();
        ASSERT_TRUE(page_until(view, "document.querySelector('.notice')"));
        EXPECT_EQ(page_json(view,
                            "const n = document.querySelector('.notice');"
                            "const root = document.documentElement;"
                            "return [n.scrollWidth <= n.clientWidth,"
                            "  root.scrollWidth <= root.clientWidth];"),
                  json::array({true, true}));

        // Brindlecove Cloud: the session token is stored as {"token": …}, and the page says so.
        click(view, "nav.tabs", "Brindlecove Cloud");
        ASSERT_TRUE(page_until(view, "document.getElementById('cloud-token')"));
        page_call(
            view,
            "document.getElementById('cloud-token').value = '  bcv-session-1  '; return true;");
        click(view, "#panel-cloud", "Sign in");
        ASSERT_TRUE(pump_until([&] { return fixtures.store().contains("cloud_auth_session"); }));
        EXPECT_EQ(json::parse(fixtures.store()["cloud_auth_session"]),
                  json({{"token", "bcv-session-1"}}));
        EXPECT_TRUE(page_until(view,
                               "document.getElementById('cloud-state').textContent === 'Signed in "
                               "to Brindlecove Cloud'"));
        EXPECT_EQ(page_json(view, "return document.getElementById('cloud-token').value;"), "");
        EXPECT_TRUE(page_until(view,
                               "document.getElementById('cloud-badge').textContent === "
                               "'Brindlecove Cloud: signed in'"));

        // Publishing: the bar follows the progress events of the job.
        click(view, "nav.tabs", "Publish");
        ASSERT_TRUE(page_until(view, "document.getElementById('publish-progress')"));
        // A round trip after the view asked to listen: its listeners are registered by now.
        page_call(view, "await window.__BRINDLECOVE__.invoke('cloud_api_url'); return true;");
        struct Step {
            ordered_json state;
            const char* value;  // the bar's value, or null while it is indeterminate
            const char* text;
        };
        const Step steps[] = {
            {{{"status", "uploading"}, {"bytesSent", 0}, {"totalBytes", 3000000}},
             "0",
             "Uploading: 0 bytes of 3.0 MB"},
            {{{"status", "uploading"}, {"bytesSent", 1500000}, {"totalBytes", 3000000}},
             "50",
             "Uploading: 1.5 MB of 3.0 MB"},
            {{{"status", "uploading"}, {"bytesSent", 3000000}, {"totalBytes", 3000000}},
             "100",
             "Uploading: 3.0 MB of 3.0 MB"},
            {{{"status", "processing"}}, nullptr, "Processing on TikTok…"},
            {{{"status", "published"},
              {"externalId", "p1"},
              {"externalUrl", "https://www.tiktok.com/@me/video/1"}},
             "100",
             "Published"},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.text);
            std::thread([&] {
                EXPECT_TRUE(shell.context()
                                ->emit("tiktok_direct_post_progress", job("job-1", step.state))
                                .has_value());
            }).join();
            ASSERT_TRUE(page_until(
                view, "document.getElementById('publish-progress-text').textContent === " +
                          json(step.text).dump()));
            EXPECT_EQ(
                page_call(
                    view,
                    "const bar = document.getElementById('publish-progress');"
                    "return bar.hasAttribute('value') ? String(Math.round(bar.value)) : null;"),
                step.value ? json(step.value).dump() : "null");
        }
        EXPECT_EQ(page_json(view, "return document.querySelector('.progress-result a')?.href;"),
                  "https://www.tiktok.com/@me/video/1");

        // Pairing with the web app: the code and its QR image, drawn in the page.
        click(view, "nav.tabs", "Security");
        click(view, "#panel-security", "Show a pairing code");
        ASSERT_TRUE(page_until(view, "document.querySelector('#pairing svg.qr path')"));
        EXPECT_EQ(page_json(view, "return document.querySelector('.pairing-code').textContent;"),
                  "K7Q2-9XPA");
        EXPECT_THAT(
            page_json(
                view,
                "return document.querySelector('#pairing svg.qr path').getAttribute('d').length;")
                .get<int>(),
            ::testing::Gt(100));

        click(view, "nav.tabs", "Accounts");
        if (const char* path = std::getenv("BRINDLECOVE_SCREENSHOT")) {
            save_screenshot(view, path, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT);
            // The other tabs beside it: shot.png, shot-publish.png, shot-cloud.png, …
            const std::string stem = std::string(path).ends_with(".png")
                                         ? std::string(path, std::strlen(path) - 4)
                                         : std::string(path);
            for (const char* tab : {"publish", "cloud", "security", "diagnostics"}) {
                page_call(view, std::string("document.getElementById('tab-") + tab +
                                    "').click(); return true;");
                page_until(view, std::string("document.getElementById('panel-") + tab +
                                     "').childElementCount > 0");
                save_screenshot(view, (stem + "-" + tab + ".png").c_str(),
                                WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT);
            }
            click(view, "nav.tabs", "Accounts");
        }
        EXPECT_EQ(page_json(view, "return window.__violations;"), json::array());
    };

    EXPECT_EQ(testing::web_view::run_with_main(shell, view, checks), 0);
    ASSERT_NE(view, nullptr);
}

}  // namespace
}  // namespace brindlecove

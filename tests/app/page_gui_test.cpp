// The page a person uses, in the real window under Xvfb, against canned command answers: it
// loads without a policy violation; each connector card says its health in words, names the
// settings its connector says it misses and keeps each failure beside what caused it; a cached
// YouTube channel is drawn with its counts, videos and analytics chart, provider text staying
// text; an error answer shows its message and no JSON, an over-long address in it wrapped
// inside its card; the Brindlecove Cloud sign-in stores the session, what was said of the
// missing session goes with it, a pull's reasons and a moved sign-in are told as they are;
// publishing says when TikTok is not connected and offers the post once it is, the read asked
// last decides whatever order the answers come in, the bar follows the progress events, a failed
// start puts it to rest and a started draft leaves the form; after all data is removed each
// tab shows what is left; the recovery keys, the pairing code with its QR image, the
// diagnostics table agreeing with the cards; every tab in both colour schemes and two sizes
// with AA contrast. One window runs all of it, since each start of WebKit costs seconds.
//
// Set BRINDLECOVE_SCREENSHOT to a file path to save a PNG of every tab as this test saw it
// (the whole page), signed out and signed in, light and dark, at both sizes, beside it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
using testing::web_view::click;
using testing::web_view::page_call;
using testing::web_view::page_json;
using testing::web_view::page_until;
using testing::web_view::resize;
using testing::web_view::save_screenshot;
using testing::web_view::set_dark_scheme;
using testing::web_view::text_of;
using testing::web_view::text_until;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return testing::web_view::pump_until(done, limit);
}

// Waits until the page has had every answer sent to it so far, and has done what each made it
// do that needed no further call: the answer to a call made now comes after them all.
void answers_so_far(WebKitWebView* view) {
    EXPECT_EQ(page_call(view, "await window.__BRINDLECOVE__.invoke('cloud_api_url'); return true;"),
              "true");
}

// The time now, read as each answer is made: the page tells how long ago a time in an answer was
// against its own clock as it shows it, right after the answer came.
std::int64_t now_unix() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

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
         health("youtube", "connected", "valid", "fresh", now_unix() - 300),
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

// A planted name, as a refusal quotes one that holds a secret's shape.
const char* kPlantedWord = "$'/home/ann/data/x;code\\x3dabc'";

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
        {"cachedAtUnix", now_unix() - 300}};
}

ordered_json analytics() {
    ordered_json daily = ordered_json::array();
    for (int day = 1; day <= 7; ++day)
        daily.push_back({{"day", "2024-05-0" + std::to_string(day)},
                         {"views", day == 1 ? 1 : day * 10},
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
            {"cachedAtUnix", now_unix()}};
}

ordered_json job(const std::string& id, ordered_json state) {
    return {{"id", id},
            {"platform", "tiktok"},
            {"payload", {{"videoPath", "/videos/clip.mp4"}, {"privacyLevel", "SELF_ONLY"}}},
            {"state", std::move(state)},
            {"createdAtUnix", now_unix()},
            {"updatedAtUnix", now_unix()}};
}

using brindlecove::commands::Answer;

// The commands the page calls, answered from fixtures; a name without an answer is "not found",
// as the shell answers a name the dispatcher does not know. The encrypted local store is a map,
// the publishing jobs a list; `answer` replaces the answer of one command for the rest of the
// test.
class Fixtures {
  public:
    // An answer, or none to leave the call to the fixtures.
    using Reply = std::function<std::optional<Answer>(const json& args)>;
    // Which calls of a command to take, by their arguments.
    using Which = std::function<bool(const json& args)>;

    void answer(const std::string& name, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[name] = std::move(reply);
    }

    // Keeps the answers to the calls of `name` that `which` takes from the page until
    // release_last_first(name), as a slow command keeps its answer; each is the answer as it
    // stood when its call came.
    void hold(const std::string& name, Which which) {
        std::lock_guard lock(mutex_);
        held_[name].which = std::move(which);
    }

    // How many answers to `name` are kept.
    std::size_t held(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto found = held_.find(name);
        return found == held_.end() ? 0 : found->second.answers.size();
    }

    // Gives the page the kept answers to `name`, the last asked first, and answers its later
    // calls at once again.
    void release_last_first(const std::string& name) {
        std::vector<std::pair<Answer, brindlecove::commands::Responder>> answers;
        {
            std::lock_guard lock(mutex_);
            if (auto node = held_.extract(name))
                answers = std::move(node.mapped().answers);
        }
        for (auto it = answers.rbegin(); it != answers.rend(); ++it)
            it->second(std::move(it->first));
    }

    // TikTok's connection state: it has no card among the fixtures, only the Publish tab asks.
    void tiktok(std::string state) {
        std::lock_guard lock(mutex_);
        tiktok_ = std::move(state);
    }

    std::vector<ordered_json> jobs() {
        std::lock_guard lock(mutex_);
        return jobs_;
    }

    // The calls of `name` so far.
    std::vector<json> calls_of(const std::string& name) {
        std::vector<json> found;
        for (auto& [called, args] : calls())
            if (called == name)
                found.push_back(args);
        return found;
    }

    brindlecove::commands::CommandHandler handler() {
        return [this](brindlecove::commands::Invocation call) {
            std::optional<brindlecove::commands::Answer> answer = answer_for(call.name, call.args);
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({call.name, call.args});
            }
            if (!answer)
                return false;
            {
                std::lock_guard lock(mutex_);
                if (auto held = held_.find(call.name);
                    held != held_.end() && held->second.which(call.args)) {
                    held->second.answers.emplace_back(std::move(*answer), std::move(call.respond));
                    return true;
                }
            }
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
    std::optional<Answer> answer_for(const std::string& name, const json& args) {
        {
            std::lock_guard lock(mutex_);
            if (auto found = replies_.find(name); found != replies_.end())
                if (std::optional<Answer> replied = found->second(args))
                    return replied;
        }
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
        if (name == "connector_settings_problem")
            return Answer::success(nullptr);
        if (name == "connector_diagnostics") {
            ordered_json connectors = ordered_json::array();
            for (const HealthCase& c : health_cases())
                connectors.push_back({{"manifest", manifest(c.id, c.name)}, {"health", c.health}});
            ordered_json later = manifest("linkedin", "LinkedIn");
            later["enabled"] = false;
            connectors.push_back(
                {{"manifest", later},
                 {"health", health("linkedin", "not_configured", "no_token", "empty", nullptr)}});
            // A refusal as the log keeps it, its command after the sentence, and more of its
            // kind that were not kept.
            ordered_json recent = ordered_json::array(
                {{{"timestamp", "2026-12-25T10:00:00.000Z"},
                  {"level", "WARN"},
                  {"target", "brindlecove_desktop_lib::folders"},
                  {"message", std::string("could not use ") + kPlantedWord +
                                  ": it belongs to another user; to remove it (that user's, not "
                                  "yours), run:\nrm -- " +
                                  kPlantedWord},
                  {"connectorId", nullptr},
                  {"moreOfKind", 3}}});
            return Answer::success({{"connectors", connectors},
                                    {"recentErrors", recent},
                                    {"appVersion", "1.0.6"},
                                    {"platform", "desktop"},
                                    {"deviceLabel", "Test laptop"},
                                    {"logDir", nullptr}});
        }
        if (name == "device_display_name_command")
            return Answer::success("Test laptop");
        if (name == "device_platform_command")
            return Answer::success("linux");
        if (name == "device_key_public_command")
            return Answer::success("BPubKeyOfThisComputer0123456789");
        if (name == "security_recovery_key_exists")
            return Answer::success(false);
        if (name == "security_hardened_recovery_key_exists")
            return Answer::success(true);
        if (name == "security_check_auth_available")
            return Answer::success(
                {{"available", false}, {"reason", "no polkit agent is running"}});
        if (name == "security_hardened_recovery_get_or_create_key")
            return Answer::success(
                {{"publicKeyBase64", "BHardenedPublicKey0123456789"},
                 {"protectionDescription",
                  "AES-256-GCM, its key in the Secret Service; polkit asks before each use."}});
        if (name == "facebook_personal_cached_snapshot")
            return Answer::success(nullptr);
        if (name == "facebook_personal_health")
            return Answer::success(
                health("facebook_personal", "disconnected", "no_token", "empty", nullptr));
        if (name == "facebook_personal_settings_problem")
            return Answer::success(nullptr);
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
        if (name == "connector_health" && id == "tiktok")
            return Answer::success(health("tiktok", tiktok_, "valid", "empty", nullptr));
        if (name == "tiktok_publish_creator_info") {
            if (tiktok_ != "connected")
                return Answer::failure("No TikTok session is stored.");
            return Answer::success({{"creatorNickname", "Lumen"},
                                    {"creatorUsername", "lumen"},
                                    {"creatorAvatarUrl", nullptr},
                                    {"privacyLevelOptions", ordered_json::array({"SELF_ONLY"})},
                                    {"commentDisabled", false},
                                    {"duetDisabled", false},
                                    {"stitchDisabled", false}});
        }
        if (name == "tiktok_publish_has_scope" || name == "tiktok_publish_has_upload_scope")
            return Answer::success(tiktok_ == "connected");
        if (name == "tiktok_direct_post_list_jobs")
            return Answer::success(ordered_json(jobs_));
        if (name == "tiktok_publish_list_jobs")
            return Answer::success(ordered_json::array());
        if (name == "tiktok_direct_post_save_draft") {
            const json& job_id = args["jobId"];
            ordered_json record =
                job(job_id.is_string() ? job_id.get<std::string>()
                                       : "job-" + std::to_string(jobs_.size() + 1),
                    {{"status", "draft"}});
            record["payload"] = args["draft"];
            std::erase_if(jobs_, [&](const ordered_json& j) { return j["id"] == record["id"]; });
            jobs_.push_back(record);
            return Answer::success(record);
        }
        if (name == "tiktok_direct_post_start") {
            const std::string job_id = args.value("jobId", "");
            if (std::ranges::none_of(jobs_,
                                     [&](const ordered_json& j) { return j["id"] == job_id; }))
                return Answer::failure("no such publish job: " + job_id);
            return Answer::failure("No TikTok session is stored.");
        }
        if (name == "local_account_data_clear") {
            jobs_.clear();
            return Answer::success(ordered_json::array());
        }
        if (name == "tiktok_direct_post_validate" || name == "tiktok_publish_validate")
            return Answer::success(nullptr);
        if (name == "cloud_pull_identities")
            return Answer::success(
                {{"pulled", ordered_json::array()},
                 {"skippedExisting", ordered_json::array()},
                 {"failed", ordered_json::array()},
                 {"skippedReason", store_.contains("cloud_auth_session") ? "workspace_list_failed"
                                                                         : "no_cloud_session"}});
        if (name == "web_login_create_challenge")
            return Answer::success({{"challengeId", "c1"},
                                    {"code", "K7Q2-9XPA"},
                                    {"qrPayload", "brindlecove://pair?challenge=c1&code=K7Q2-9XPA"},
                                    {"status", "pending"},
                                    {"expiresAtEpochMs", (now_unix() + 300) * 1000},
                                    {"serverNowEpochMs", now_unix() * 1000}});
        if (name == "web_login_status")
            return Answer::success({{"status", "pending"}});
        if (name == "web_login_settings_problem")
            return Answer::success(nullptr);
        return std::nullopt;
    }

    struct Held {
        Which which;
        std::vector<std::pair<Answer, brindlecove::commands::Responder>> answers;
    };

    std::mutex mutex_;
    std::vector<std::pair<std::string, json>> calls_;
    std::map<std::string, Held> held_;
    std::map<std::string, std::string> store_;
    std::map<std::string, Reply> replies_;
    std::vector<ordered_json> jobs_;
    std::string tiktok_ = "disconnected";
};

const std::string kExample = "/usr/share/doc/brindlecove-desktop/.env.example";

// A card that is not set up names the settings its connector says it misses and the file the
// program reads them from, and that is the only advice on it: the connector's own words, written
// for a run from the source tree, are not shown beside it. Only when the connector says nothing,
// the manifest's list. It offers no tools that need a sign-in.
void settings_the_connector_misses(WebKitWebView* view, GtkShell& shell, Fixtures& fixtures) {
    SCOPED_TRACE("settings the connector misses");
    const std::string secret =
        "Threads is not configured in this build: THREADS_APP_SECRET is missing. Threads sign in "
        "needs the app secret, which release builds do not carry.";
    const std::string file = "/home/ann/.config/com.brindlecove.desktop/.env";
    fixtures.answer("connector_settings_problem",
                    [secret, file](const json& args) -> std::optional<Answer> {
                        if (args.value("connectorId", "") != "threads")
                            return Answer::success(nullptr);
                        return Answer::success({{"message", secret},
                                                {"settingsFile", file},
                                                {"settingsFileRead", true},
                                                {"couldNotUse", nullptr},
                                                {"exampleFile", kExample},
                                                {"missingSettings", {"THREADS_APP_SECRET"}}});
                    });
    for (const char* command : {"connector_health", "connector_status"}) {
        fixtures.answer(
            command, [command = std::string(command)](const json& args) -> std::optional<Answer> {
                const std::string id = args.value("connectorId", "");
                if (id != "threads" && id != "spotify")
                    return std::nullopt;
                ordered_json record = health(id, "not_configured", "no_token", "empty", nullptr);
                return Answer::success(command == "connector_status" ? record["connectionState"]
                                                                     : record);
            });
    }
    std::thread([&] {
        for (const char* id : {"threads", "spotify"})
            EXPECT_TRUE(shell.context()->emit("connector-local-token-refresh", id).has_value());
    }).join();
    const std::string threads = "[data-connector=\"threads\"]";
    EXPECT_TRUE(page_until(view, "document.querySelector('" + threads +
                                     " .state-detail').textContent === ' · needs "
                                     "THREADS_APP_SECRET in its settings'"))
        << text_of(view, threads + " .state-detail");
    EXPECT_EQ(text_of(view, threads + " .state-text"), "Not set up on this computer");
    EXPECT_THAT(text_of(view, threads).get<std::string>(),
                ::testing::Not(::testing::HasSubstr("release builds do not carry")));
    // What to do comes first, in words that say it can be done.
    EXPECT_EQ(text_of(view, threads + " .settings-advice"),
              "To set it up, add THREADS_APP_SECRET to " + file +
                  ", then restart Brindlecove. An app secret is your own app's, from the "
                  "provider's developer dashboard. Every setting is described in " +
                  kExample + ".");
    EXPECT_EQ(page_json(view, "return document.querySelectorAll('" + threads +
                                  " .card-head .actions button, " + threads +
                                  " .account-tools').length;"),
              0);

    // Spotify not set up keeps what works without its settings: the Spotify for Artists panel.
    const std::string spotify = "[data-connector=\"spotify\"]";
    EXPECT_TRUE(page_until(view, "document.querySelector('" + spotify +
                                     " .state-text').textContent === 'Not set up on this "
                                     "computer'"));
    EXPECT_EQ(page_json(view, "return [Boolean(document.querySelector('" + spotify +
                                  " [data-view=\"spotify-artists\"]')), "
                                  "document.querySelectorAll('" +
                                  spotify + " .account-tools').length];"),
              json::array({true, 0}));
    // Before any sign-in to Spotify for Artists there is nothing to sign out of.
    EXPECT_EQ(page_json(view, "return [...document.querySelectorAll('" + spotify +
                                  " [data-view=\"spotify-artists\"] button')].filter((b) => "
                                  "!b.hidden).map((b) => b.textContent).includes('Sign out of "
                                  "Spotify for Artists');"),
              false);
}

// A settings file that the program could not use (a line that does not parse, a named file that
// is not there, one that others can write to) is named with why and what to do: the command that
// narrows its modes, and that a file BRINDLECOVE_ENV_PATH names is, once there, the only one
// read. The card never says to add settings to a file the program did not read, nor names the
// connector's own words beside its advice. A run from the source tree names the tree's files.
void a_settings_file_that_could_not_be_used(WebKitWebView* view, GtkShell& shell,
                                            Fixtures& fixtures) {
    SCOPED_TRACE("a settings file that could not be used");
    const std::string secret =
        "THREADS_APP_SECRET is not configured. Copy .env.example to .env at the project root and "
        "set your Threads app's secret.";
    const std::string config = "/home/ann/.config/com.brindlecove.desktop/.env";
    struct Case {
        const char* name;
        ordered_json report;
        std::string advice;
        // The command of the advice, in its code element; none when it gives none.
        std::string command = {};
    };
    const std::vector<Case> cases = {
        {"one bad line",
         {{"settingsFile", config},
          {"settingsFileRead", false},
          {"couldNotUse",
           {{"file", config}, {"reason", "line 195: expected '=' after the variable name"}}},
          {"exampleFile", kExample}},
         "Brindlecove could not use " + config +
             ": line 195: expected '=' after the variable name. Fix it, then restart Brindlecove. "
             "Every setting is described in " +
             kExample + "."},
        {"a named file that is missing",
         {{"settingsFile", config},
          {"settingsFileRead", true},
          {"couldNotUse",
           {{"file", "/home/ann/brindlecove.env"},
            {"shellFile", "'/home/ann/brindlecove.env'"},
            {"reason", "does not exist"},
            {"kind", "missing"},
            {"fix", nullptr}}},
          {"exampleFile", kExample}},
         "Brindlecove could not use /home/ann/brindlecove.env: does not exist. This time it read " +
             config +
             ", which does not set THREADS_APP_SECRET. BRINDLECOVE_ENV_PATH names it, so once it "
             "is there it is the only settings file Brindlecove reads: put THREADS_APP_SECRET and "
             "every other setting you use in it, then restart Brindlecove. An app secret is your "
             "own app's, from the provider's developer dashboard. Every setting is described in " +
             kExample + "."},
        // The command is set apart, in a code element of its own, with nothing after it.
        {"a settings file others can write to",
         {{"settingsFile", config},
          {"settingsFileRead", false},
          {"couldNotUse",
           {{"file", config},
            {"shellFile", "'" + config + "'"},
            {"reason", "other users can write to it"},
            {"kind", "others_can_write"},
            {"fix", "chmod go-w '" + config + "'"}}},
          {"exampleFile", kExample}},
         "Brindlecove could not use " + config +
             ": other users can write to it. Every setting is described in " + kExample +
             ". Make it yours alone with this command, then restart Brindlecove:chmod 600 '" +
             config + "'",
         "chmod 600 '" + config + "'"},
        {"a configuration folder others can write to",
         {{"settingsFile", nullptr},
          {"settingsFileRead", false},
          {"couldNotUse",
           {{"file", "/home/ann/.config/com.brindlecove.desktop"},
            {"shellFile", "'/home/ann/.config/com.brindlecove.desktop'"},
            {"reason", "other users can write to it"},
            {"kind", "others_can_write"},
            {"fix", "chmod go-w '/home/ann/.config/com.brindlecove.desktop'"}}},
          {"exampleFile", nullptr}},
         "Brindlecove could not use /home/ann/.config/com.brindlecove.desktop: other users can "
         "write to it. Make it yours alone with this command, then restart Brindlecove:chmod 700 "
         "'/home/ann/.config/com.brindlecove.desktop'",
         "chmod 700 '/home/ann/.config/com.brindlecove.desktop'"},
        {"a refused configuration folder",
         {{"settingsFile", nullptr},
          {"settingsFileRead", false},
          {"couldNotUse",
           {{"file", "/home/ann/.config/com.brindlecove.desktop"},
            {"shellFile", "'/home/ann/.config/com.brindlecove.desktop'"},
            {"reason", "it belongs to another user"},
            {"kind", "another_user"},
            {"fix",
             "mv '/home/ann/.config/com.brindlecove.desktop' "
             "'/home/ann/.config/com.brindlecove.desktop.old'"}}},
          {"exampleFile", nullptr}},
         "Brindlecove could not use /home/ann/.config/com.brindlecove.desktop: it belongs to "
         "another user. To put it right, run this, then restart Brindlecove:mv "
         "'/home/ann/.config/com.brindlecove.desktop' "
         "'/home/ann/.config/com.brindlecove.desktop.old'",
         "mv '/home/ann/.config/com.brindlecove.desktop' "
         "'/home/ann/.config/com.brindlecove.desktop.old'"},
        // A name somebody chose cannot reorder what the card says: its order controls are shown.
        {"a name with a right-to-left override",
         {{"settingsFile", config},
          {"settingsFileRead", false},
          {"couldNotUse",
           {{"file", config},
            {"shellFile", "'" + config + "'"},
            {"reason", "line 2: expected a variable name after \u202e\u2066"},
            {"kind", nullptr},
            {"fix", nullptr}}},
          {"exampleFile", nullptr}},
         "Brindlecove could not use " + config +
             ": line 2: expected a variable name after \\u{202e}\\u{2066}. Fix it, then restart "
             "Brindlecove."},
        {"a run from the source tree",
         {{"settingsFile", "/home/ann/src/brindlecove/.env"},
          {"settingsFileRead", false},
          {"couldNotUse", nullptr},
          {"exampleFile", "/home/ann/src/brindlecove/.env.example"}},
         "To set it up, add THREADS_APP_SECRET to /home/ann/src/brindlecove/.env, then restart "
         "Brindlecove. An app secret is your own app's, from the provider's developer dashboard. "
         "Every setting is described in /home/ann/src/brindlecove/.env.example."},
    };
    for (const char* command : {"connector_health", "connector_status"}) {
        fixtures.answer(
            command, [command = std::string(command)](const json& args) -> std::optional<Answer> {
                if (args.value("connectorId", "") != "threads")
                    return std::nullopt;
                ordered_json record =
                    health("threads", "not_configured", "no_token", "empty", nullptr);
                return Answer::success(command == "connector_status" ? record["connectionState"]
                                                                     : record);
            });
    }
    const std::string threads = "[data-connector=\"threads\"]";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ordered_json report = c.report;
        report["message"] = secret;
        report["missingSettings"] = {"THREADS_APP_SECRET"};
        fixtures.answer("connector_settings_problem",
                        [report](const json& args) -> std::optional<Answer> {
                            if (args.value("connectorId", "") != "threads")
                                return Answer::success(nullptr);
                            return Answer::success(report);
                        });
        std::thread([&] {
            EXPECT_TRUE(
                shell.context()->emit("connector-local-token-refresh", "threads").has_value());
        }).join();
        EXPECT_TRUE(
            page_until(view, "document.querySelector('" + threads +
                                 " .settings-advice').textContent === " + json(c.advice).dump()))
            << text_of(view, threads + " .settings-advice");
        EXPECT_EQ(page_json(view, "return [...document.querySelectorAll('" + threads +
                                      " .settings-advice code')].map((c) => c.textContent);"),
                  c.command.empty() ? json::array() : json::array({c.command}));
        // The advice is the card's only one: no project root, no copy of the example.
        EXPECT_THAT(text_of(view, threads).get<std::string>(),
                    ::testing::Not(::testing::HasSubstr("project root")));
    }
}

// ---------------------------------------------------------------------------------------------
// What a card says comes from the program, read anew at every start and whenever the card is
// shown: the settings that are missing, what is stored. Failures that a library worded for its
// own readers are said as sentences with the next step, their raw text kept under "Details".

// Shows the Accounts tab again, as a person coming back to it does.
void show_accounts_again(WebKitWebView* view) {
    click(view, "nav.tabs", "Publish");
    click(view, "nav.tabs", "Accounts");
}

// Loads the page again, as a start of the program does, and waits for its cards: those of the
// new document, not of the one before, which is marked.
void start_again(WebKitWebView* view) {
    page_call(view, "window.__replaced = true; return true;");
    webkit_web_view_reload(view);
    ASSERT_TRUE(page_until(view,
                           "!window.__replaced && window.__violations && "
                           "document.querySelectorAll('.card').length === 6 "
                           "&& ![...document.querySelectorAll('.state-text')].some((s) => "
                           "s.textContent === 'Checking…')"));
}

// The Facebook profile reports its settings as the other connectors do and the page keeps none
// of it: after a sign-in that failed for want of a setting, the setting made and the program
// started again, the card offers Connect; shown again it follows the program both ways.
void the_profile_card_asks_the_program(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("the Facebook profile card asks the program");
    const std::string profile = "[data-connector=\"facebook_personal\"]";
    const std::string missing =
        "FACEBOOK_PERSONAL_APP_ID is not configured. Copy .env.example to .env at the project "
        "root and set your dedicated Facebook Personal App's App ID.";
    const std::string file = "/home/ann/.config/com.brindlecove.desktop/.env";
    auto configured = std::make_shared<std::atomic<bool>>(false);
    fixtures.answer("facebook_personal_health", [configured](const json&) -> std::optional<Answer> {
        return Answer::success(health("facebook_personal",
                                      *configured ? "disconnected" : "not_configured", "no_token",
                                      "empty", nullptr));
    });
    fixtures.answer("facebook_personal_settings_problem",
                    [configured, missing, file](const json&) -> std::optional<Answer> {
                        if (*configured)
                            return Answer::success(nullptr);
                        return Answer::success(
                            {{"message", missing},
                             {"settingsFile", file},
                             {"settingsFileRead", false},
                             {"couldNotUse", nullptr},
                             {"exampleFile", kExample},
                             {"missingSettings",
                              {"FACEBOOK_PERSONAL_APP_ID", "FACEBOOK_PERSONAL_APP_SECRET"}}});
                    });
    fixtures.answer("facebook_personal_login", [missing](const json&) -> std::optional<Answer> {
        return Answer::failure({{"kind", "ConfigMissing"}, {"message", missing}});
    });
    auto state_is = [&](const std::string& text) {
        return page_until(view, "document.querySelector('" + profile +
                                    " .state-text').textContent === " + json(text).dump());
    };
    auto buttons = [&] {
        return page_json(view, "return [...document.querySelectorAll('" + profile +
                                   " .card-head .actions button')].map((b) => b.textContent);");
    };

    ASSERT_TRUE(state_is("Not connected")) << text_of(view, profile + " .state-text");
    click(view, profile + " .card-head", "Connect");
    EXPECT_TRUE(state_is("Not set up on this computer")) << text_of(view, profile + " .state-text");
    // A fresh setup names every setting it misses at once, not one per restart.
    EXPECT_EQ(text_of(view, profile + " .state-detail"),
              " · needs FACEBOOK_PERSONAL_APP_ID, FACEBOOK_PERSONAL_APP_SECRET in its settings");
    EXPECT_THAT(text_of(view, profile).get<std::string>(),
                ::testing::Not(::testing::HasSubstr("project root")));
    EXPECT_EQ(text_of(view, profile + " .settings-advice"),
              "To set it up, add FACEBOOK_PERSONAL_APP_ID and FACEBOOK_PERSONAL_APP_SECRET to " +
                  file +
                  ", then restart Brindlecove. An app secret is your own app's, from the "
                  "provider's developer dashboard. Every setting is described in " +
                  kExample + ".");
    EXPECT_EQ(buttons(), json::array());
    EXPECT_EQ(page_json(view, "return document.querySelectorAll('" + profile +
                                  " .account-tools').length;"),
              0);

    // The setting made, the program started again.
    *configured = true;
    start_again(view);
    EXPECT_TRUE(state_is("Not connected")) << text_of(view, profile + " .state-text");
    EXPECT_EQ(buttons(), json::array({"Connect"}));
    EXPECT_EQ(text_of(view, profile + " .settings-advice"), "");
    EXPECT_EQ(
        page_json(view, "return Object.keys(localStorage).filter((k) => /setting/i.test(k));"),
        json::array());

    // Shown again, the card reads what the program says now.
    *configured = false;
    show_accounts_again(view);
    EXPECT_TRUE(state_is("Not set up on this computer")) << text_of(view, profile + " .state-text");
    *configured = true;
    show_accounts_again(view);
    EXPECT_TRUE(state_is("Not connected")) << text_of(view, profile + " .state-text");
    EXPECT_EQ(buttons(), json::array({"Connect"}));
}

// A cache without a sign-in is not a connection: the card says signed out with the time of the
// last read and offers Connect (or, with settings missing, says so), and the cached data stays
// below. The same for the Facebook profile and a connector of the list.
void a_leftover_cache_is_not_a_connection(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("a leftover cache");
    const std::int64_t hour_ago = now_unix() - 3600;
    fixtures.answer("facebook_personal_cached_snapshot", [hour_ago](const json&) {
        return std::optional<Answer>(Answer::success(
            {{"userId", "U1"}, {"name", "Ann Profile"}, {"cachedAtUnix", hour_ago}}));
    });
    fixtures.answer("facebook_personal_settings_problem", [](const json&) {
        return std::optional<Answer>(
            Answer::success({{"message", "FACEBOOK_PERSONAL_APP_ID is not configured."},
                             {"settingsFile", nullptr}}));
    });
    struct Case {
        const char* id;
        ordered_json health;
        const char* state_text;
        std::vector<std::string> buttons;
        const char* shown_name;
    };
    for (const Case& c : {
             Case{"facebook_personal",
                  health("facebook_personal", "disconnected", "no_token", "fresh", hour_ago),
                  "Signed out · last read 1 hour ago",
                  {"Connect"},
                  "Ann Profile"},
             Case{"facebook_personal",
                  health("facebook_personal", "not_configured", "no_token", "fresh", hour_ago),
                  "Not set up on this computer",
                  {},
                  "Ann Profile"},
             Case{"youtube",
                  health("youtube", "disconnected", "no_token", "fresh", hour_ago),
                  "Signed out · last read 1 hour ago",
                  {"Connect"},
                  "Lumen Lab"},
         }) {
        SCOPED_TRACE(std::string(c.id) + " " + c.state_text);
        const ordered_json record = c.health;
        const std::string id = c.id;
        fixtures.answer("facebook_personal_health", [record, id](const json&) {
            return id == "facebook_personal" ? std::optional<Answer>(Answer::success(record))
                                             : std::nullopt;
        });
        for (const char* command : {"connector_health", "connector_status"}) {
            const bool status = std::string(command) == "connector_status";
            fixtures.answer(command, [record, id, status](const json& args) {
                if (args.value("connectorId", "") != id)
                    return std::optional<Answer>();
                return std::optional<Answer>(
                    Answer::success(status ? record["connectionState"] : record));
            });
        }
        show_accounts_again(view);
        const std::string card = "[data-connector=\"" + id + "\"]";
        EXPECT_TRUE(
            page_until(view, "document.querySelector('" + card +
                                 " .state-text').textContent === " + json(c.state_text).dump()))
            << text_of(view, card + " .state-text");
        EXPECT_EQ(page_json(view, "return [...document.querySelectorAll('" + card +
                                      " .card-head .actions button')].map((b) => b.textContent);"),
                  json(c.buttons));
        EXPECT_EQ(text_of(view, card + " .snapshot .profile-name"), c.shown_name);
    }
    for (const char* command :
         {"facebook_personal_health", "facebook_personal_cached_snapshot",
          "facebook_personal_settings_problem", "connector_health", "connector_status"})
        fixtures.answer(command, [](const json&) { return std::optional<Answer>(); });
    show_accounts_again(view);
    EXPECT_TRUE(page_until(view,
                           "document.querySelector('[data-connector=\"youtube\"] "
                           ".state-text').textContent.startsWith('Connected')"));
}

// Failures as the libraries wrote them, said as a person needs them: what happened and the
// next step first, the raw text under a closed "Details".
void failures_say_what_to_do(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("failures say what to do");
    const std::string address =
        "https://x.com/i/oauth2/authorize?response_type=code&client_id=abc&state=s1";
    struct Case {
        const char* card;
        const char* button;
        const char* command;
        std::string raw;
        const char* sentence;
    };
    for (const Case& c : {
             Case{"youtube", "Sync", "connector_sync",
                  "error sending request: Could not resolve host: api.brindlecove.com",
                  "Brindlecove Cloud could not be reached. Check this computer's internet "
                  "connection, then try again."},
             Case{"threads", "Connect", "connector_connect",
                  "failed to open the system browser: could not open " + address +
                      ": Operation not supported",
                  "No web browser could be opened on this computer, so the sign-in stopped. "
                  "Install a web browser if this computer has none, make it the default web "
                  "browser in your desktop's settings, then Connect again."},
             Case{"facebook", "Reconnect", "connector_connect",
                  "secure storage read failed: no Secret Service is running on the D-Bus session "
                  "bus",
                  "Brindlecove cannot store sign-ins on this computer because no keyring is "
                  "running. Start GNOME Keyring (it starts with a desktop session; elsewhere run "
                  "gnome-keyring-daemon --start --components=secrets), then try again."},
         }) {
        SCOPED_TRACE(c.card);
        const std::string raw = c.raw;
        const std::string id = c.card;
        fixtures.answer(c.command, [raw, id](const json& args) {
            return args.value("connectorId", "") == id ? std::optional<Answer>(Answer::failure(
                                                             {{"kind", "Other"}, {"message", raw}}))
                                                       : std::nullopt;
        });
        const std::string card = "[data-connector=\"" + id + "\"]";
        click(view, card + " .card-head", c.button);
        ASSERT_TRUE(page_until(
            view, "document.querySelector('" + card + " > .message.error .error-details')"))
            << text_of(view, card + " > .message");
        const json shown = page_json(
            view, "const m = document.querySelector('" + card +
                      " > .message.error'); const d = m.querySelector('.error-details');"
                      "return {first: m.querySelector('.error-sentence').textContent, summary: "
                      "d.querySelector('summary').textContent, raw: d.querySelector('code')"
                      ".textContent, open: d.open, fits: m.scrollWidth <= m.clientWidth,"
                      "elsewhere: m.querySelectorAll('button.link').length};");
        EXPECT_EQ(shown["first"], c.sentence);
        EXPECT_EQ(shown["summary"], "Details");
        EXPECT_EQ(shown["raw"], c.raw);
        EXPECT_EQ(shown["open"], false);
        EXPECT_EQ(shown["fits"], true);
        // A failure that says what it is sends nobody to sign in to Brindlecove Cloud instead.
        EXPECT_EQ(shown["elsewhere"], 0);
        fixtures.answer(c.command, [](const json&) { return std::optional<Answer>(); });
    }
}

// A recovery key's Test and Delete are offered only once it exists, the protected key's Test
// and "Check it's me" only while local authentication is available (not in the fixtures); its
// state is one short line, how it is kept a disclosure below.
void recovery_keys_offer_what_applies(WebKitWebView* view) {
    SCOPED_TRACE("recovery keys");
    ASSERT_TRUE(
        page_until(view, "document.getElementById('key-hardened-state').textContent !== ''"));
    const std::string buttons =
        "return [...document.querySelectorAll('[data-key=\"' + JSON.parse(input).key + '\"] "
        ".actions "
        "button')].filter((b) => !b.hidden).map((b) => b.textContent);";
    EXPECT_EQ(json::parse(page_call(view, buttons, {{"key", "recovery"}})),
              json::array({"Create or show"}));
    EXPECT_EQ(json::parse(page_call(view, buttons, {{"key", "hardened"}})),
              json::array({"Create or show", "Delete"}));
    click(view, "[data-key=\"hardened\"]", "Create or show");
    EXPECT_TRUE(text_until(view, "[data-key=\"hardened\"] .key-details", "AES-256-GCM"));
    EXPECT_EQ(text_of(view, "#key-hardened-state"),
              "A protected recovery key is kept on this computer");
    EXPECT_EQ(page_json(view,
                        "const d = document.querySelector('[data-key=\"hardened\"] "
                        ".key-details'); return [d.hidden, d.open];"),
              json::array({false, false}));
}

// This computer's keys offer only what applies and say why a check was not passed: a device key
// that is none yet offers no Test or Forget; "Check it's me" that was not passed is not
// "Confirmed." but says why, as the native side's outcome and availability tell.
void security_offers_what_applies(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("security offers what applies");
    const std::string device = "#panel-security section.view:first-of-type";
    const std::string buttons =
        "return [...document.querySelectorAll(JSON.parse(input).buttons)].filter((b) => !b.hidden)"
        "  .map((b) => b.textContent);";
    EXPECT_EQ(json::parse(page_call(view, buttons, {{"buttons", device + " .actions button"}})),
              json::array({"Test the device key", "Forget the device key"}));
    fixtures.answer("device_key_public_command",
                    [](const json&) -> std::optional<Answer> { return Answer::success(nullptr); });
    click(view, "nav.tabs", "Accounts");
    click(view, "nav.tabs", "Security");
    EXPECT_TRUE(text_until(view, device + " dl", "None yet"));
    EXPECT_EQ(json::parse(page_call(view, buttons, {{"buttons", device + " .actions button"}})),
              json::array());
    fixtures.answer("device_key_public_command",
                    [](const json&) -> std::optional<Answer> { return std::nullopt; });

    // "Check it's me" is offered while local authentication is available; an outcome of
    // "unavailable" is told by what the availability says then.
    auto available = std::make_shared<std::atomic<bool>>(true);
    fixtures.answer("security_check_auth_available",
                    [available](const json&) -> std::optional<Answer> {
                        if (*available)
                            return Answer::success({{"available", true}, {"reason", nullptr}});
                        return std::nullopt;
                    });
    click(view, "nav.tabs", "Accounts");
    click(view, "nav.tabs", "Security");
    EXPECT_TRUE(page_until(view,
                           "[...document.querySelectorAll('[data-key=\"hardened\"] "
                           "button')].some((b) => b.textContent === \"Check it's me\" && "
                           "!b.hidden)"));

    struct Outcome {
        const char* outcome;
        const char* says;
    };
    for (const Outcome& o :
         {Outcome{"cancelled", "Not confirmed: the password prompt was dismissed."},
          Outcome{"failed", "Not confirmed: polkit did not allow it."},
          // The fixtures' availability: no agent.
          Outcome{"unavailable",
                  "Not confirmed: no password prompt could be shown. no polkit agent is running"},
          Outcome{"success", "Confirmed."}}) {
        SCOPED_TRACE(o.outcome);
        *available = std::string(o.outcome) != "unavailable";
        fixtures.answer("security_request_authentication",
                        [outcome = std::string(o.outcome)](const json&) -> std::optional<Answer> {
                            return Answer::success(outcome);
                        });
        click(view, "[data-key=\"hardened\"]", "Check it's me");
        EXPECT_TRUE(text_until(view, "[data-key=\"hardened\"] > .message", o.says))
            << text_of(view, "[data-key=\"hardened\"] > .message");
        if (std::string(o.outcome) != "success") {
            EXPECT_THAT(text_of(view, "[data-key=\"hardened\"] > .message").get<std::string>(),
                        ::testing::Not(::testing::HasSubstr("Confirmed.")));
        }
    }
}

// The diagnostics table and the Accounts tab agree: a connector without a card says why, the
// card without a connector is there too.
void diagnostics_match_the_cards(WebKitWebView* view) {
    SCOPED_TRACE("diagnostics");
    click(view, "#panel-diagnostics", "Show report");
    ASSERT_TRUE(page_until(view, "document.querySelector('#diagnostics table')"));
    const json rows = page_json(
        view,
        "return Object.fromEntries([...document.querySelectorAll('#diagnostics tbody tr')]"
        "  .map((r) => [r.dataset.connector, r.cells[1].textContent]));");
    const json cards = page_json(
        view, "return [...document.querySelectorAll('.card')].map((c) => c.dataset.connector);");
    for (const json& id : cards)
        EXPECT_TRUE(rows.contains(id.get<std::string>())) << id;
    EXPECT_THAT(rows.value("linkedin", ""), ::testing::HasSubstr("has no card"));
    // A recent problem's command is on a line of its own, as code and nothing else; how many more
    // of its kind were not kept is said.
    const json problem = page_json(view,
                                   "const li = document.querySelector('#recent-errors li');"
                                   "return [li.querySelector('code.command')?.textContent,"
                                   "  getComputedStyle(li.querySelector('code.command')).display,"
                                   "  li.querySelector('.more-of-kind')?.textContent];");
    EXPECT_EQ(problem[0], std::string("rm -- ") + kPlantedWord);
    EXPECT_EQ(problem[1], "block");
    EXPECT_EQ(problem[2], " (and 3 more like it, not listed)");
}

// Moving a sign-in to the cloud says what the answer says: empty required fields are marked
// before any call, nothing stored locally is not a success, an upload names its identity.
void move_a_sign_in(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("move a sign-in");
    const std::string migrate = "#panel-cloud details.view";
    const std::string message = migrate + " > .message";
    page_call(view, "document.querySelector('" + migrate + "').open = true; return true;");
    click(view, migrate, "Move sign-in");
    EXPECT_TRUE(page_until(view, "document.querySelector('" + migrate +
                                     " .finding[data-finding-for=\"itemId\"]').textContent !== '' "
                                     "&& document.querySelector('" +
                                     migrate +
                                     " .finding[data-finding-for=\"displayName\"]').textContent "
                                     "!== ''"));
    EXPECT_TRUE(fixtures.calls_of("migration_upload_credential").empty());

    page_call(view, "const d = document.querySelector('" + migrate +
                        "');"
                        "d.querySelector('[name=\"itemId\"]').value = 'item-1';"
                        "d.querySelector('[name=\"displayName\"]').value = 'My channel';"
                        "return true;");
    struct Outcome {
        ordered_json answer;
        const char* says;
        const char* never;
    };
    for (const Outcome& o :
         {Outcome{{{"uploaded", false}, {"platformIdentityId", nullptr}},
                  "No YouTube sign-in of the kind “Account” is stored on this computer, so nothing "
                  "was sent.",
                  "moved"},
          Outcome{{{"uploaded", true}, {"platformIdentityId", "pi-7"}},
                  "The YouTube sign-in was moved to Brindlecove Cloud. Its identity there is pi-7.",
                  "nothing was sent"}}) {
        SCOPED_TRACE(o.says);
        const std::size_t before = fixtures.calls_of("migration_upload_credential").size();
        fixtures.answer("migration_upload_credential",
                        [answer = o.answer](const json&) -> std::optional<Answer> {
                            return Answer::success(answer);
                        });
        click(view, migrate, "Move sign-in");
        ASSERT_TRUE(pump_until(
            [&] { return fixtures.calls_of("migration_upload_credential").size() == before + 1; }));
        EXPECT_TRUE(text_until(view, message, o.says)) << text_of(view, message);
        EXPECT_THAT(text_of(view, message).get<std::string>(),
                    ::testing::Not(::testing::HasSubstr(o.never)));
        EXPECT_EQ(fixtures.calls_of("migration_upload_credential").back()["itemId"], "item-1");
    }
    EXPECT_EQ(text_of(view, migrate + " .finding[data-finding-for=\"itemId\"]"), "");
}

// Holds while the form offers "Post to TikTok" and has it chosen.
const char* const kPostOffered =
    "document.querySelector('[name=\"mode\"]').value === 'direct' && "
    "!document.querySelector('option[value=\"direct\"]').disabled";

// The form's mode and what it says of the post.
json form_mode(WebKitWebView* view) {
    return page_json(view,
                     "return [document.querySelector('[name=\"mode\"]').value,"
                     "  document.getElementById('publish-mode-hint').textContent];");
}

// The Publish tab built while TikTok is not connected and left before it was ever drawn, as a
// person passing through it does, offers "Post to TikTok" again once TikTok is connected: the
// post stays the form's choice until the person makes another.
void the_post_is_offered_once_tiktok_is_connected(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("the post is offered once TikTok is connected");
    start_again(view);
    fixtures.tiktok("disconnected");
    // Shown and left in one step: nothing draws the form before TikTok's state is read.
    page_call(view,
              "document.getElementById('tab-publish').click();"
              "document.getElementById('tab-accounts').click(); return true;");
    ASSERT_TRUE(text_until(view, "#publish-tiktok-state", "TikTok is not connected."));
    EXPECT_EQ(form_mode(view),
              json::array({"drafts", "Post to TikTok is off until TikTok is connected."}));
    fixtures.tiktok("connected");
    click(view, "nav.tabs", "Publish");
    EXPECT_TRUE(page_until(view, kPostOffered)) << form_mode(view);
    EXPECT_EQ(page_json(view, "return document.querySelector('.direct-only').hidden;"), false);
    fixtures.tiktok("disconnected");
    click(view, "nav.tabs", "Accounts");
}

// Of reads of one thing that overlap, the read asked last decides what the Publish tab shows,
// however their answers come: here the first answer comes last. TikTok's state, read when the
// tab is shown and again when it is shown again, TikTok connected in between; the jobs listed
// each time, another job saved in between; a draft checked as it is changed.
void the_read_asked_last_decides(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("the read asked last decides");
    const auto shown_again = [&] {
        click(view, "nav.tabs", "Accounts");
        click(view, "nav.tabs", "Publish");
    };
    const auto caption_changed = [&](const std::string& text) {
        page_call(view,
                  "const c = document.querySelector('[name=\"caption\"]'); c.value = "
                  "JSON.parse(input).text;"
                  "c.dispatchEvent(new Event('change')); return true;",
                  {{"text", text}});
    };
    auto lists = std::make_shared<std::atomic<int>>(0);
    struct Case {
        const char* what;
        const char* command;
        Fixtures::Which which;
        std::function<void()> first;
        std::function<void()> second;
        // What else the last read asks once answered, before it shows what it read.
        std::function<void()> then;
        // Holds once the last read shows what it read.
        std::string shows;
    };
    const std::size_t creator_reads = fixtures.calls_of("tiktok_publish_creator_info").size();
    const std::vector<Case> cases = {
        {"TikTok's state", "connector_health",
         [](const json& args) { return args.value("connectorId", "") == "tiktok"; },
         [&] {
             fixtures.tiktok("disconnected");
             shown_again();
         },
         [&] {
             fixtures.tiktok("connected");
             shown_again();
         },
         [&] {
             EXPECT_TRUE(pump_until([&] {
                 return fixtures.calls_of("tiktok_publish_creator_info").size() > creator_reads;
             }));
         },
         std::string(kPostOffered) +
             " && document.getElementById('publish-tiktok-state').textContent === '' && "
             "!document.getElementById('publish-mode-hint').textContent && "
             "![...document.querySelectorAll('#publish-form .actions button')].find((b) => "
             "b.textContent === 'Publish').disabled"},
        {"the jobs", "tiktok_direct_post_list_jobs", [](const json&) { return true; },
         [&] {
             fixtures.answer(
                 "tiktok_direct_post_list_jobs", [lists](const json&) -> std::optional<Answer> {
                     ordered_json listed =
                         job(*lists == 0 ? "job-old" : "job-new", {{"status", "draft"}});
                     listed["payload"]["videoPath"] =
                         *lists == 0 ? "/videos/older.mp4" : "/videos/newer.mp4";
                     ++*lists;
                     return Answer::success(ordered_json::array({listed}));
                 });
             shown_again();
         },
         shown_again, [] {},
         "document.querySelector('[data-job=\"job-new\"]') && "
         "!document.querySelector('[data-job=\"job-old\"]')"},
        {"the draft's check", "tiktok_direct_post_validate", [](const json&) { return true; },
         [&] {
             fixtures.answer(
                 "tiktok_direct_post_validate", [](const json& args) -> std::optional<Answer> {
                     if (args["draft"].value("caption", "") != "first")
                         return std::nullopt;
                     return Answer::failure(ordered_json::array(
                         {{{"field", "caption"}, {"message", "Too long for TikTok."}}}));
                 });
             caption_changed("first");
         },
         [&] { caption_changed("second"); }, [] {},
         "document.querySelector('.finding[data-finding-for=\"caption\"]').textContent === ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures.hold(c.command, c.which);
        c.first();
        ASSERT_TRUE(pump_until([&] { return fixtures.held(c.command) == 1; }));
        c.second();
        ASSERT_TRUE(pump_until([&] { return fixtures.held(c.command) == 2; }));
        fixtures.release_last_first(c.command);
        c.then();
        answers_so_far(view);
        EXPECT_EQ(page_json(view, "return Boolean(" + c.shows + ");"), true)
            << page_call(view, "return document.getElementById('panel-publish').innerText;");
        fixtures.answer(c.command,
                        [](const json&) -> std::optional<Answer> { return std::nullopt; });
    }
    caption_changed("");
}

// The form edits a saved draft only until that draft is started: started from its row (and
// failing there), the next draft saved is a new job, and the job started stays as it was. The
// failed start puts the publishing panel to rest with the failure.
void start_a_saved_draft_then_save_another(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("start a saved draft");
    auto choose_and_save = [&](const std::string& path, std::size_t jobs) {
        // As the file dialog would: the shell answers it, not the command table.
        page_call(view, "document.getElementById('publish-video').value = " + json(path).dump() +
                            "; return true;");
        click(view, "#publish-form", "Save draft");
        EXPECT_TRUE(text_until(view, "#publish-form > .message", "Saved."))
            << text_of(view, "#publish-form > .message");
        EXPECT_EQ(fixtures.jobs().size(), jobs);
    };
    // A choice made stays made when the tab is shown again and reads TikTok's options anew.
    page_call(
        view,
        "document.querySelector('[name=\"privacyLevel\"]').value = 'SELF_ONLY'; return true;");
    const std::size_t read = fixtures.calls_of("tiktok_publish_creator_info").size();
    click(view, "nav.tabs", "Accounts");
    click(view, "nav.tabs", "Publish");
    EXPECT_TRUE(
        pump_until([&] { return fixtures.calls_of("tiktok_publish_creator_info").size() > read; }));
    // The form offers the post again once TikTok's options are read.
    ASSERT_TRUE(page_until(view, kPostOffered)) << form_mode(view);
    EXPECT_EQ(page_json(view, "return document.querySelector('[name=\"privacyLevel\"]').value;"),
              "SELF_ONLY");
    choose_and_save("/videos/a.mp4", 1);
    ASSERT_FALSE(fixtures.calls_of("tiktok_direct_post_save_draft").empty());
    EXPECT_EQ(fixtures.calls_of("tiktok_direct_post_save_draft").back()["draft"]["privacyLevel"],
              "SELF_ONLY");
    EXPECT_TRUE(text_until(view, "#publish-editing", "Editing the saved draft “a.mp4”"));
    ASSERT_TRUE(page_until(view, "document.querySelector('[data-job=\"job-1\"] button')"));
    click(view, "[data-job=\"job-1\"]", "Start");
    EXPECT_TRUE(
        text_until(view, "[data-job=\"job-1\"] .message.error", "No TikTok session is stored."));
    EXPECT_TRUE(page_until(view,
                           "document.getElementById('publish-progress-text').textContent === "
                           "'Not started: No TikTok session is stored.'"))
        << text_of(view, "#publish-progress-text");
    EXPECT_TRUE(text_until(view, "#publish-editing", "A new draft"));
    // A new draft is empty: no file of the draft before, nor what was said of it.
    EXPECT_EQ(page_json(view,
                        "return [document.getElementById('publish-video').value,"
                        "  document.querySelector('#publish-form > .message').textContent];"),
              json::array({"", ""}));

    choose_and_save("/videos/b.mp4", 2);
    const std::vector<ordered_json> jobs = fixtures.jobs();
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_EQ(jobs[0]["id"], "job-1");
    EXPECT_EQ(jobs[0]["payload"]["videoPath"], "/videos/a.mp4");
    EXPECT_EQ(jobs[1]["payload"]["videoPath"], "/videos/b.mp4");
    EXPECT_TRUE(fixtures.calls_of("tiktok_direct_post_save_draft").back()["jobId"].is_null());
}

// A draft's Start asks what the form's Publish asks: with TikTok not connected the row offers
// no Start and says why, with the way to the Accounts tab, as the form does, whose Publish is
// off; without the permission to post, Start says so and starts nothing. A failure that names
// the job names its file, in the row and in the publishing panel.
void a_draft_starts_as_publish_would(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("a draft starts as publish would");
    const std::string row = "[data-job=\"job-2\"]";
    const std::size_t starts = fixtures.calls_of("tiktok_direct_post_start").size();
    auto shown_again = [&] {
        click(view, "nav.tabs", "Accounts");
        click(view, "nav.tabs", "Publish");
    };

    fixtures.tiktok("disconnected");
    shown_again();
    ASSERT_TRUE(text_until(view, row + " .notice-inline", "TikTok is not connected."))
        << text_of(view, row);
    EXPECT_EQ(page_json(view, "const row = document.querySelector('" + row +
                                  "');"
                                  "return [[...row.querySelectorAll('.actions button')].map((b) "
                                  "=> b.textContent),"
                                  "  row.querySelector('.notice-inline').textContent ===  "
                                  "    document.querySelector('#publish-tiktok-state "
                                  "    .notice-inline').textContent,"
                                  "  [...document.querySelectorAll('#publish-form .actions "
                                  "button')].find((b) => b.textContent === 'Publish').disabled];"),
              json::array({json::array(), true, true}));
    click(view, row + " .notice-inline", "Open the Accounts tab");
    EXPECT_EQ(page_json(view, "return document.getElementById('panel-accounts').hidden;"), false);

    fixtures.tiktok("connected");
    fixtures.answer("tiktok_publish_has_scope",
                    [](const json&) -> std::optional<Answer> { return Answer::success(false); });
    shown_again();
    ASSERT_TRUE(page_until(view, "!document.querySelector('" + row + " .notice-inline')"));
    click(view, row, "Start");
    EXPECT_TRUE(text_until(view, row + " .message.error",
                           "Reconnect TikTok on the Accounts tab and allow Brindlecove to post "
                           "videos. Open the Accounts tab"))
        << text_of(view, row + " .message");
    EXPECT_EQ(fixtures.calls_of("tiktok_direct_post_start").size(), starts);
    fixtures.answer("tiktok_publish_has_scope",
                    [](const json&) -> std::optional<Answer> { return std::nullopt; });

    // A failure naming the job's id names its file instead.
    struct Failure {
        std::string answer;
        std::string says;
    };
    for (const Failure& f :
         {Failure{"publish job is already running: job-2", "“b.mp4” is already being published."},
          Failure{"publish job is a direct post, not an upload into drafts: job-2",
                  "publish job is a direct post, not an upload into drafts: “b.mp4”"}}) {
        SCOPED_TRACE(f.answer);
        fixtures.answer("tiktok_direct_post_start",
                        [answer = f.answer](const json&) -> std::optional<Answer> {
                            return Answer::failure(answer);
                        });
        click(view, row, "Start");
        EXPECT_TRUE(
            page_until(view, "document.getElementById('publish-progress-text').textContent === " +
                                 json("Not started: " + f.says).dump()))
            << text_of(view, "#publish-progress-text");
        EXPECT_TRUE(text_until(view, row + " .message.error", f.says));
        EXPECT_EQ(text_of(view, "#publish-progress-title"), "Publishing “b.mp4”");
    }
    fixtures.answer("tiktok_direct_post_start",
                    [](const json&) -> std::optional<Answer> { return std::nullopt; });
}

// Adding media to a cloud post marks its empty fields before any call, as the Publish form
// does; its file row has a label, and it does not claim to publish from this computer.
void cloud_media_marks_its_fields(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("cloud media");
    const std::string media = "[data-view=\"cloud-media\"]";
    page_call(view, "document.querySelector('" + media + "').open = true; return true;");
    click(view, media, "Upload");
    EXPECT_TRUE(text_until(view, media + " > .message.error", "Fill in the marked fields first."))
        << text_of(view, media + " > .message");
    EXPECT_EQ(page_json(view, "const d = document.querySelector('" + media +
                                  "');"
                                  "return [...d.querySelectorAll('[aria-invalid=\"true\"]')]"
                                  "  .map((i) => [i.name, d.querySelector("
                                  "    `.finding[data-finding-for=\"${i.name}\"]`).textContent "
                                  "!== '', document.querySelector(`label[for=\"${i.id}\"]`)"
                                  "    ?.textContent]);"),
              json::parse(R"([["targetId", true, "Its ID in Brindlecove"],
                              ["localFilePath", true, "File"]])"));
    EXPECT_TRUE(fixtures.calls_of("publishing_upload_draft_media").empty());
    EXPECT_THAT(text_of(view, media).get<std::string>(),
                ::testing::Not(::testing::HasSubstr("straight from this computer")));
}

// After all account data is removed, the message stands beside the button that did it and the
// Publish tab lists what is left: nothing, and the form edits no removed draft.
void remove_everything_then_publish_shows_what_is_left(WebKitWebView* view, Fixtures& fixtures) {
    SCOPED_TRACE("remove everything");
    EXPECT_EQ(fixtures.jobs().size(), 2U);
    click(view, "nav.tabs", "Diagnostics");
    ASSERT_TRUE(page_until(view, "document.querySelector('.danger-zone button')"));
    diagnostics_match_the_cards(view);
    click(view, ".danger-zone", "Remove everything");
    click(view, ".danger-zone", "Press again to remove everything");
    EXPECT_TRUE(text_until(view, ".danger-zone > .message.ok",
                           "Everything was removed from this computer."));
    EXPECT_TRUE(fixtures.jobs().empty());
    click(view, "nav.tabs", "Publish");
    EXPECT_TRUE(text_until(view, "#publish-jobs", "Nothing published from this computer yet."))
        << text_of(view, "#publish-jobs");
    EXPECT_TRUE(text_until(view, "#publish-editing", "A new draft"));
    EXPECT_EQ(page_json(view,
                        "return [document.getElementById('publish-video').value,"
                        "  document.querySelector('#publish-form > .message').textContent,"
                        "  document.querySelector('.progress').hidden];"),
              json::array({"", "", true}));
}

// Switches the colour scheme the page is shown in, as the desktop's dark preference does.
// Texts and icons whose contrast falls short of WCAG AA, from the computed styles of what the
// shown tab draws: text 4.5:1 against what lies behind it (3:1 when large), a provider mark
// 3:1 against its card (its fill or its ring) and its letter 4.5:1 against the fill. Disabled
// controls are exempt, as WCAG has them.
constexpr const char* kContrastFailures = R"js(
const parse = (text) => {
  const numbers = (text.match(/[\d.]+(e-?\d+)?%?/g) ?? []).map((n) => n.endsWith('%') ? parseFloat(n) / 100 : parseFloat(n));
  if (text.startsWith('color(')) {
    const [r, g, b, a = 1] = numbers;
    return [r * 255, g * 255, b * 255, a];
  }
  const [r = 0, g = 0, b = 0, a = 1] = numbers;
  return [r, g, b, a];
};
const over = (top, bottom) => {
  const a = top[3] + bottom[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  const mix = (i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
  return [mix(0), mix(1), mix(2), a];
};
const luminance = ([r, g, b]) => {
  const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const ratio = (x, y) => {
  const [a, b] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (a + 0.05) / (b + 0.05);
};
const canvas = over(parse(getComputedStyle(document.body).backgroundColor), [255, 255, 255, 1]);
// What lies behind an element: its own background and its ancestors', composited.
const behind = (element, self = true) => {
  const layers = [];
  for (let e = self ? element : element.parentElement; e && e !== document.documentElement; e = e.parentElement) {
    const bg = parse(getComputedStyle(e).backgroundColor);
    if (bg[3] > 0) layers.push(bg);
    if (bg[3] >= 1) break;
  }
  return layers.reverse().reduce((acc, layer) => over(layer, acc), canvas);
};
const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const failures = [];
const panel = document.querySelector('.panel:not([hidden])');
for (const e of [document.querySelector('header.top'), panel, document.getElementById('notices')].flatMap((root) => [root, ...root.querySelectorAll('*')])) {
  if (!shown(e) || e.closest(':disabled, [aria-disabled="true"], svg, [aria-hidden="true"]:not(.provider-icon)')) continue;
  const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
  const style = getComputedStyle(e);
  if (own) {
    const bg = behind(e);
    const fg = over(parse(style.color), bg);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const r = ratio(fg, bg);
    if (r < (large ? 3 : 4.5)) failures.push({text: e.textContent.trim().slice(0, 40), ratio: Math.round(r * 100) / 100, color: style.color, behind: bg.map(Math.round).join(',')});
  }
  if (e.classList.contains('provider-icon')) {
    const card = behind(e, false);
    const fill = over(parse(style.backgroundColor), card);
    const ring = parseFloat(style.outlineWidth) > 0 && style.outlineStyle !== 'none' ? over(parse(style.outlineColor), card) : fill;
    const r = Math.max(ratio(fill, card), ratio(ring, card));
    if (r < 3) failures.push({icon: e.className, ratio: Math.round(r * 100) / 100});
  }
}
return failures;
)js";

// Each tab in both colour schemes, at the window's first size and at 800×600, in the state
// `label` names (signed in to the cloud or not): every text and mark keeps its contrast, and
// the top bar takes one row, two at most when narrow.
void every_tab(WebKitWebView* view, const std::string& label) {
    SCOPED_TRACE(label);
    // With BRINDLECOVE_SCREENSHOT set to shot.png, each is saved beside it as
    // shot-signed-in-accounts-light-1080.png, shot-signed-out-publish-dark-800.png, ….
    const std::optional<std::string> stem = testing::web_view::screenshot_stem();
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    int first_width = 0;
    int first_height = 0;
    gtk_window_get_size(window, &first_width, &first_height);
    // The top bar at widths where one row only just fits or does not: the name and the cloud
    // link share the first row, the tabs take their own; never the cloud link alone.
    for (const int width : {1060, 1000, 900, 700}) {
        ASSERT_TRUE(resize(view, width, first_height));
        const json tops =
            page_json(view,
                      "const top = (s) => Math.round(document.querySelector('header.top ' + s)"
                      ".getBoundingClientRect().top / 8);"
                      "return [top('h1'), top('nav.tabs'), top('.cloud-badge')];");
        EXPECT_EQ(tops[2], tops[0]) << width << ": " << tops;
    }
    for (const bool dark : {false, true}) {
        set_dark_scheme(view, dark);
        for (const auto& [width, height] :
             {std::pair{first_width, first_height}, std::pair{800, 600}}) {
            ASSERT_TRUE(resize(view, width, height));
            // The top bar: its rows, counted from where its items stand.
            const int rows =
                page_json(view,
                          "return new Set([...document.querySelector('header.top').children]"
                          "  .map((c) => Math.round(c.getBoundingClientRect().top / 8))).size;")
                    .get<int>();
            EXPECT_LE(rows, width >= 1000 ? 1 : 2)
                << width << (dark ? " dark" : " light") << ": "
                << page_call(view,
                             "const h = document.querySelector('header.top');"
                             "return [h.clientWidth, ...[...h.children].map((c) => "
                             "[c.tagName, Math.round(c.getBoundingClientRect().width),"
                             " Math.round(c.getBoundingClientRect().top)])];");
            for (const char* tab : {"accounts", "publish", "cloud", "security", "diagnostics"}) {
                const std::string shot =
                    label + "-" + tab + (dark ? "-dark-" : "-light-") + std::to_string(width);
                SCOPED_TRACE(shot);
                page_call(view, std::string("document.getElementById('tab-") + tab +
                                    "').click(); return true;");
                page_until(view, std::string("document.getElementById('panel-") + tab +
                                     "').childElementCount > 0");
                EXPECT_EQ(page_json(view, kContrastFailures), json::array());
                if (stem)
                    save_screenshot(view, (*stem + "-" + shot + ".png").c_str(),
                                    WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT);
            }
        }
    }
    set_dark_scheme(view, false);
    gtk_window_resize(window, first_width, first_height);
}

// Every policy violation of the page, recorded from the first line of the document on.
constexpr const char* kViolationRecorder =
    "window.__violations = []; window.__errors = [];"
    "window.addEventListener('error', (e) => window.__errors.push(String(e.message) + ' ' + "
    "e.lineno));"
    "document.addEventListener('securitypolicyviolation', (e) =>"
    "  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));";

TEST(PageWindow, ShowsAccountsSignsInToTheCloudAndFollowsPublishing) {
    support::WorkerPool pool;
    const testing::web_view::OwnFolders folders;
    GtkShell shell(0, nullptr, GtkShell::Instances::Many);
    Fixtures fixtures;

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
        // A day of one view says so in the singular.
        EXPECT_THAT(page_json(view,
                              "return document.querySelector('.analytics svg.columns rect "
                              "title').textContent;")
                        .get<std::string>(),
                    ::testing::EndsWith(": 1 view"));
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
        // A failure of an account tool stands beside the tools, not at the top of the card.
        page_call(view,
                  "document.querySelector('[data-connector=\"youtube\"] .account-tools')"
                  ".open = true; return true;");
        click(view, "[data-connector=\"youtube\"] .account-tools", "Renew access now");
        EXPECT_TRUE(text_until(view, "[data-connector=\"youtube\"] .account-tools > .message.error",
                               "youtube_refresh_token"));
        EXPECT_EQ(text_of(view, "[data-connector=\"youtube\"] > .message"),
                  "YouTube could not be reached.");

        the_profile_card_asks_the_program(view, fixtures);
        a_leftover_cache_is_not_a_connection(view, fixtures);
        failures_say_what_to_do(view, fixtures);
        settings_the_connector_misses(view, shell, fixtures);
        a_settings_file_that_could_not_be_used(view, shell, fixtures);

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

        every_tab(view, "signed-out");

        // Brindlecove Cloud: without a session, bringing the accounts says why nothing came and
        // what to do, in a sentence.
        click(view, "nav.tabs", "Brindlecove Cloud");
        ASSERT_TRUE(page_until(view, "document.getElementById('cloud-token')"));
        click(view, "#panel-cloud", "Bring my accounts");
        EXPECT_TRUE(text_until(view, ".pull-result",
                               "No Brindlecove Cloud session is stored on this computer"))
            << text_of(view, ".pull-result");

        // The session token is stored as {"token": …}, and the page says so.
        page_call(
            view,
            "document.getElementById('cloud-token').value = '  bcv-session-1  '; return true;");
        // Enter in the field submits its form, which signs in as the button does.
        page_call(view,
                  "document.getElementById('cloud-token').form.requestSubmit(); return true;");
        ASSERT_TRUE(pump_until([&] { return fixtures.store().contains("cloud_auth_session"); }));
        EXPECT_EQ(json::parse(fixtures.store()["cloud_auth_session"]),
                  json({{"token", "bcv-session-1"}}));
        // Saved, and not yet checked by Brindlecove Cloud.
        EXPECT_TRUE(page_until(view,
                               "document.getElementById('cloud-state').textContent === "
                               "'Brindlecove Cloud session saved, not yet checked'"));
        EXPECT_EQ(page_json(view, "return document.getElementById('cloud-token').value;"), "");
        EXPECT_TRUE(page_until(view,
                               "document.getElementById('cloud-badge').textContent === "
                               "'Brindlecove Cloud: not checked'"));
        // What was said of the missing session went with it: the card's pointer to the cloud
        // sign-in, and what bringing the accounts said.
        EXPECT_TRUE(page_until(
            view,
            "document.querySelector('[data-connector=\"threads\"] > .message').textContent "
            "=== ''"))
            << text_of(view, "[data-connector=\"threads\"] > .message");
        EXPECT_TRUE(page_until(view, "document.querySelector('.pull-result').textContent === ''"))
            << text_of(view, ".pull-result");
        // Each reason a pull stops early is a sentence with the next step, not its code.
        click(view, "#panel-cloud", "Bring my accounts");
        EXPECT_TRUE(text_until(view, ".pull-result",
                               "Brindlecove Cloud did not list your workspaces. Check the "
                               "connection, or sign in again with a new session token from the "
                               "web app."))
            << text_of(view, ".pull-result");

        move_a_sign_in(view, fixtures);
        // Brindlecove Cloud took the moved sign-in, so it took the session.
        EXPECT_TRUE(page_until(view,
                               "document.getElementById('cloud-state').textContent === 'Signed in "
                               "to Brindlecove Cloud' && document.getElementById('cloud-badge')"
                               ".textContent === 'Brindlecove Cloud: signed in'"))
            << text_of(view, "#cloud-state");

        the_post_is_offered_once_tiktok_is_connected(view, fixtures);

        // Publishing with TikTok not connected: the tab says so and leads to the Accounts tab;
        // "Post to TikTok" stays off, with the reason, while TikTok offers no privacy option.
        click(view, "nav.tabs", "Publish");
        ASSERT_TRUE(page_until(view, "document.getElementById('publish-progress')"));
        EXPECT_TRUE(text_until(view, "#publish-tiktok-state", "TikTok is not connected."));
        EXPECT_EQ(page_json(view,
                            "return [document.querySelector('select[name=\"mode\"] "
                            "option[value=\"direct\"]').disabled,"
                            "  document.getElementById('publish-mode-hint').textContent];"),
                  json::array({true, "Post to TikTok is off until TikTok is connected."}));
        click(view, "#publish-tiktok-state", "Open the Accounts tab");
        EXPECT_EQ(page_json(view, "return document.getElementById('panel-accounts').hidden;"),
                  false);
        // Connected meanwhile: the tab reads again when it is shown.
        fixtures.tiktok("connected");
        click(view, "nav.tabs", "Publish");
        EXPECT_TRUE(page_until(view,
                               "document.getElementById('publish-tiktok-state').textContent === "
                               "'' && !document.querySelector('select[name=\"mode\"] "
                               "option[value=\"direct\"]').disabled"));

        the_read_asked_last_decides(view, fixtures);

        // The bar follows the progress events of the job.
        // A round trip after the view asked to listen: its listeners are registered by now.
        answers_so_far(view);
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

        start_a_saved_draft_then_save_another(view, fixtures);
        a_draft_starts_as_publish_would(view, fixtures);
        cloud_media_marks_its_fields(view, fixtures);
        remove_everything_then_publish_shows_what_is_left(view, fixtures);

        // Pairing with the web app: the code and its QR image, drawn in the page.
        click(view, "nav.tabs", "Security");
        recovery_keys_offer_what_applies(view);
        security_offers_what_applies(view, fixtures);
        // Without the web app's address the answer names the setting it is read from and the
        // file that takes it, and the code is no longer offered.
        const std::string not_connected =
            "Web Interface Login will be available after the Brindlecove web app is connected.";
        fixtures.answer(
            "web_login_create_challenge", [not_connected](const json&) -> std::optional<Answer> {
                return Answer::failure({{"kind", "Unavailable"}, {"message", not_connected}});
            });
        fixtures.answer("web_login_settings_problem",
                        [not_connected](const json&) -> std::optional<Answer> {
                            return Answer::success(
                                {{"message", not_connected}, {"settingsFile", "/home/ann/.env"}});
                        });
        click(view, "#panel-security", "Show a pairing code");
        EXPECT_TRUE(text_until(view, "#panel-security .message.warning", "WEB_APP_URL"));
        EXPECT_TRUE(text_until(view, "#panel-security .message.warning", "/home/ann/.env"));
        EXPECT_EQ(page_json(view,
                            "return [...document.querySelectorAll('#panel-security "
                            "button')].some((b) => b.textContent === 'Show a pairing code' "
                            "&& !b.hidden);"),
                  false);
        for (const char* command : {"web_login_create_challenge", "web_login_settings_problem"})
            fixtures.answer(command,
                            [](const json&) -> std::optional<Answer> { return std::nullopt; });
        click(view, "nav.tabs", "Accounts");
        click(view, "nav.tabs", "Security");
        EXPECT_TRUE(page_until(view,
                               "[...document.querySelectorAll('#panel-security "
                               "button')].some((b) => b.textContent === 'Show a pairing "
                               "code' && !b.hidden)"));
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

        every_tab(view, "signed-in");
        click(view, "nav.tabs", "Accounts");
        EXPECT_EQ(page_json(view, "return window.__violations;"), json::array());
        EXPECT_EQ(page_json(view, "return window.__errors;"), json::array());
    };

    testing::web_view::run_page(shell, pool, fixtures.handler(), view, checks);
}

}  // namespace
}  // namespace brindlecove

// Many commands at once through the headless driver: 100 asynchronous commands of mixed kinds
// (the four YouTube lists, the YouTube sync and the framework's connector sync) against a
// loopback Google that holds every answer back, with synchronous commands sent between them.
// The synchronous ones are answered while the others wait; once Google answers, all are
// answered, with no deadlock, within 30 s.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/youtube/types.hpp"
#include "platform/linux/secret_service.hpp"
#include "runtime/secure_store.hpp"
#include "support/json.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/secrets_scan.hpp"

namespace brindlecove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The loop index runs from 0 to 99, and a synchronous command follows each tenth asynchronous one,
// so 10 of them are mixed in and 110 commands go out before the diagnostics call.
constexpr int kAsyncCommands = 100;
constexpr int kSyncEvery = 10;

struct AsyncKind {
    std::string command;
    json args;
};

// The test picks a kind by loop index modulo 6, so over 100 commands the first four kinds are sent
// 17 times each and the last two 16 times each.
const std::vector<AsyncKind>& async_kinds() {
    static const std::vector<AsyncKind> kinds = {
        {"youtube_get_playlists", {{"pageToken", "P2"}}},
        {"youtube_get_liked_videos", {{"pageToken", "P2"}}},
        {"youtube_get_subscriptions", {{"pageToken", "P2"}}},
        {"youtube_get_subscription_activity", {{"pageToken", "P2"}}},
        {"youtube_sync", json::object()},
        {"connector_sync", {{"connectorId", "youtube"}}},
    };
    return kinds;
}

// Each handler that the fixture puts on the fake server blocks on one gate (mutex_, released_,
// open_) before it answers. The test body decides when the gate opens, and the token set stored in
// SetUp lives in the keyring until TearDown removes it.
class DriverLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir_ / "data");
        const connectors::youtube::types::TokenSet tokens{"load-access-7e1", "load-refresh-2c9",
                                                          4'000'000'000, "scope"};
        // A failed store is fatal here, so googletest skips the test body but still runs TearDown.
        ASSERT_TRUE(secrets_.store("youtube", "oauth_tokens", support::json::to_text(tokens)));
        const std::vector<std::pair<std::string, std::string>> answers = {
            {"/youtube/v3/playlists", R"({"items":[{"id":"PL1","snippet":{"title":"Mine"}}]})"},
            {"/youtube/v3/videos", R"({"items":[{"id":"v1","snippet":{"title":"Liked"}}]})"},
            {"/youtube/v3/subscriptions",
             R"({"items":[{"snippet":{"title":"Chan","resourceId":{"channelId":"UC9"}}}]})"},
            {"/youtube/v3/activities", R"({"items":[]})"},
        };
        for (const auto& [path, body] : answers)
            server_.on("GET", path, [this, body](const testing::RecordedRequest&) {
                wait_for_release();
                return testing::CannedResponse{.body = body};
            });
        server_.on("GET", "/youtube/v3/channels", [this](const testing::RecordedRequest& r) {
            wait_for_release();
            // Two different requests share this path, and the query tells them apart: one that
            // mentions statistics gets the subscriber count, any other gets the channel itself.
            if (r.query().find("statistics") != std::string::npos)
                return testing::CannedResponse{
                    .body = R"({"items":[{"statistics":{"subscriberCount":"12"}}]})"};
            return testing::CannedResponse{
                .body = R"({"etag":"e","items":[{"id":"UC-load","snippet":{"title":"Load"}}]})"};
        });
    }
    void TearDown() override {
        // The gate opens first, so that if the test body stopped at a failed assertion before its
        // own release, handlers still waiting can return at once instead of sitting out their 30
        // s.
        release();
        EXPECT_TRUE(secrets_.remove("youtube", "oauth_tokens"));
    }

    void wait_for_release() {
        std::unique_lock lock(mutex_);
        // The predicate lets a request that arrives after the release pass without waiting. The 30
        // s limit keeps a handler from blocking forever; it starts later than the test's own
        // deadline, so an answer freed by the timeout cannot come in time to pass for a released
        // one.
        released_.wait_for(lock, 30s, [this] { return open_; });
    }
    // Calling this twice is harmless: the test body opens the gate and TearDown does so again.
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }

    runtime::secure_store::SecureStore secrets_{
        std::make_shared<platform::linux_layer::SecretServiceBackend>(
            brindlecove::testing::kKeyringLimit)};
    testing::FakeServer server_;
    testing::driver::TempDir dir_{"brindlecove-driver-load"};
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_; it goes from false to true and is not reset, as googletest builds a new
    // fixture for each test.
    bool open_ = false;
};

TEST_F(DriverLoadTest, HundredAsyncCommandsAndSyncOnesBetweenThemAreAllAnswered) {
    // One deadline covers both phases, so time spent waiting for the synchronous answers is taken
    // from what the asynchronous ones have left.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<json> seen;  // error texts and the diagnostics export
    {
        testing::driver::Session driver(testing::driver::route_to(
            server_,
            {"--data-dir", (dir_ / "data").string(), "--config-dir", (dir_ / "config").string()}));
        std::set<int> async_ids;
        std::set<int> sync_ids;
        int id = 0;
        for (int i = 0; i < kAsyncCommands; ++i) {
            const auto& kind = async_kinds()[i % async_kinds().size()];
            async_ids.insert(id);
            driver.send(id++, kind.command, kind.args);
            // Ids count up across both sorts: asynchronous commands take 0 to 9, the first
            // synchronous one takes 10, the next ten take 11 to 20, and the last synchronous one
            // takes 109.
            if (i % kSyncEvery == kSyncEvery - 1) {
                sync_ids.insert(id);
                // The two synchronous commands alternate: i = 9, 29, 49 and so on sends
                // connector_list, while i = 19, 39, 59 and so on loads the ui_settings namespace.
                driver.send(id++, i % 20 == 9 ? "connector_list" : "secure_local_store_load",
                            i % 20 == 9 ? json::object() : json{{"namespace", "ui_settings"}});
            }
        }

        // Google holds every answer back: the synchronous commands are answered meanwhile.
        auto read_answer = [&](std::chrono::steady_clock::time_point until) -> std::optional<json> {
            while (std::chrono::steady_clock::now() < until) {
                // The wait is recomputed from the time left on each turn, so lines that are
                // skipped do not extend it.
                const auto line =
                    driver.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now()));
                if (!line)
                    return std::nullopt;
                // With exceptions off, a line that is not JSON parses to a discarded value, fails
                // the is_object check and is skipped, as is an object without an id.
                auto object = json::parse(*line, nullptr, false);
                if (object.is_object() && object.contains("id"))
                    return object;
            }
            return std::nullopt;
        };
        std::set<int> answered;
        while (answered.size() < sync_ids.size()) {
            const auto answer = read_answer(deadline);
            ASSERT_TRUE(answer) << "only " << answered.size() << " of " << sync_ids.size()
                                << " synchronous commands answered while Google waited";
            const int answered_id = (*answer)["id"].get<int>();
            // Answers may come in any order, but an asynchronous id here is fatal even if its
            // command failed, since nothing has been released yet.
            ASSERT_TRUE(sync_ids.contains(answered_id))
                << "an asynchronous command was answered before Google answered: " << *answer;
            EXPECT_EQ((*answer)["ok"], true) << *answer;
            answered.insert(answered_id);
        }

        release();
        while (answered.size() < sync_ids.size() + async_ids.size()) {
            const auto answer = read_answer(deadline);
            ASSERT_TRUE(answer) << answered.size() - sync_ids.size() << " of " << kAsyncCommands
                                << " asynchronous commands answered within 30 s";
            const int answered_id = (*answer)["id"].get<int>();
            EXPECT_TRUE(async_ids.contains(answered_id)) << *answer;
            // The set refuses an id it already holds, which is how a second answer to the same
            // command shows up.
            EXPECT_TRUE(answered.insert(answered_id).second) << "answered twice: " << *answer;
            EXPECT_EQ((*answer)["ok"], true) << *answer;
            // An answer can be ok and still carry an error entry; its text is kept for the secret
            // scan below.
            if (answer->contains("error"))
                seen.push_back((*answer)["error"]);
        }
        // The export as the page would fetch it, with this run's recent errors.
        driver.send(id, "connector_diagnostics");
        // This call gets its own 10 s, since the shared deadline may be nearly used up by now.
        const auto diagnostics = read_answer(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(diagnostics);
        seen.push_back(*diagnostics);
        EXPECT_TRUE(driver.finish());
    }

    // The scan runs after the block that owns the driver session has closed. Its secrets must
    // match the two token strings stored in SetUp, or it would search for text that was never in
    // use.
    testing::SecretScan scan{.data_dir = dir_ / "data",
                             .secrets = {"load-access-7e1", "load-refresh-2c9"}};
    for (const auto& text : seen)
        scan.texts.push_back(text.dump());
    testing::expect_no_secret_leaked(scan);
}

}  // namespace
}  // namespace brindlecove

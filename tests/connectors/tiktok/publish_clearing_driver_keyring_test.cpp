// Clearing all local account data, or disconnecting TikTok, while a TikTok upload is under way,
// end to end through the headless driver (the fixture: publish_driver.hpp): the upload's PUT (or
// its first status request) is held at the fake, the clearing or the disconnect answers, then
// the request is let go. The run stops as a cancel would stop it, TikTok is asked nothing more,
// the page hears nothing more of the job, and the job is not left in progress.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/tiktok/publish_driver.hpp"
#include "testing/request_gate.hpp"

namespace {

using namespace brindlecove::testing::tiktok_publish;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;
using brindlecove::testing::RequestGate;

class TikTokPublishClearing : public TikTokPublishDriver {
  protected:
    ~TikTokPublishClearing() override { gate_->release(); }

    // What the driver printed: answers by id, and the TikTok events in order, each marked with
    // whether it came after the clearing's answer.
    struct Seen {
        std::map<int, ordered_json> answers;
        std::vector<std::pair<bool, ordered_json>> events;
    };
    // Reads lines into `seen` until `done()` holds or the driver goes quiet.
    void read_until(driver::Session& session, Seen& seen, const std::function<bool()>& done) {
        while (!done()) {
            auto line = session.read_line(std::chrono::seconds(30));
            if (!line) {
                ADD_FAILURE() << "the driver went quiet: " << ::testing::PrintToString(seen_);
                return;
            }
            record(*line, seen);
        }
    }
    void record(const std::string& line, Seen& seen) {
        seen_.push_back(line);
        auto object = ordered_json::parse(line, nullptr, false);
        if (!object.is_object())
            return;
        if (object.contains("id") && object["id"].is_number_integer())
            seen.answers[object["id"].get<int>()] = object;
        else if (object.contains("event") &&
                 object["event"].get<std::string>().starts_with("tiktok_"))
            seen.events.emplace_back(seen.answers.contains(2), object);
    }

    std::shared_ptr<RequestGate> gate_ = std::make_shared<RequestGate>();
};

TEST_F(TikTokPublishClearing, AnUploadOvertakenByTheClearingStopsAndWritesNothingBack) {
    struct Case {
        const char* name;
        const char* save;
        const char* start;
        const char* init;
        std::uint64_t size;  // one chunk, or the first of three
    };
    const Case cases[] = {
        {"into drafts, its only chunk held", "tiktok_publish_save_draft", "tiktok_publish_start",
         kDraftInit, 5'000'000},
        {"direct post, its first of three chunks held", "tiktok_direct_post_save_draft",
         "tiktok_direct_post_start", kDirectInit, kTotal},
    };
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker"})")});
    server_.on(
        "POST", kStatus,
        {.body = ok(R"({"status":"PUBLISH_COMPLETE","publicaly_available_post_id":["p1"]})")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gate = gate_ = std::make_shared<RequestGate>();
        server_.on("PUT", kUpload, [gate](const RecordedRequest&) {
            gate->hold();
            return CannedResponse{.status = 201};
        });
        server_.on("POST", c.init,
                   {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=5")});
        // The clearing before removed the token set.
        store_scope("user.info.basic,video.list,video.upload,video.publish");
        const std::size_t puts = server_.requests_to(kUpload).size();
        const std::size_t statuses = server_.requests_to(kStatus).size();
        const std::string path = video(c.size);
        const json draft = c.start == std::string("tiktok_publish_start")
                               ? json{{"videoPath", path}}
                               : direct_draft(path);

        Seen seen;
        driver::Session session(flags(), env());
        session.send(0, c.save, {{"jobId", "job-1"}, {"draft", draft}});
        session.send(1, c.start, {{"jobId", "job-1"}});
        read_until(session, seen, [&] { return seen.answers.size() == 2; });
        ASSERT_TRUE(gate->wait_held()) << "the upload never started";
        session.send(2, "local_account_data_clear", {{"identityIds", json::array()}});
        read_until(session, seen, [&] { return seen.answers.contains(2); });
        EXPECT_EQ(seen.answers[2].dump(), R"({"id":2,"ok":true,"value":[]})");
        EXPECT_FALSE(fs::exists(data() / "publishing_jobs.json"));

        gate->release();
        // The driver ends once its runs have: whatever the run did is read by then.
        session.close_input();
        while (auto line = session.read_line(std::chrono::seconds(30)))
            record(*line, seen);
        EXPECT_TRUE(session.wait());

        for (const auto& [late, event] : seen.events)
            EXPECT_FALSE(late) << "an event after the clearing: " << event;
        EXPECT_FALSE(fs::exists(data() / "publishing_jobs.json"))
            << driver::read_file(data() / "publishing_jobs.json");
        EXPECT_EQ(server_.requests_to(kUpload).size() - puts, 1u) << "another chunk went up";
        EXPECT_EQ(server_.requests_to(kStatus).size() - statuses, 0u) << "the post went on";
    }
}

TEST_F(TikTokPublishClearing, AnUploadOvertakenByTheDisconnectStopsAndReadsCancelled) {
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker"})")});
    server_.on(
        "POST", kStatus,
        {.body = ok(R"({"status":"PUBLISH_COMPLETE","publicaly_available_post_id":["p1"]})")});
    server_.on("POST", kDirectInit,
               {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=5")});
    const auto gate = gate_;
    server_.on("PUT", kUpload, [gate](const RecordedRequest&) {
        gate->hold();
        return CannedResponse{.status = 201};
    });

    Seen seen;
    driver::Session session(flags(), env());
    session.send(0, "tiktok_direct_post_save_draft",
                 {{"jobId", "job-1"}, {"draft", direct_draft(video(kTotal))}});
    session.send(1, "tiktok_direct_post_start", {{"jobId", "job-1"}});
    read_until(session, seen, [&] { return seen.answers.size() == 2; });
    ASSERT_TRUE(gate->wait_held()) << "the upload never started";
    session.send(2, "tiktok_disconnect", json::object());
    read_until(session, seen, [&] { return seen.answers.contains(2); });
    EXPECT_EQ(seen.answers[2].dump(), R"({"id":2,"ok":true,"value":null})");

    gate->release();
    session.close_input();
    while (auto line = session.read_line(std::chrono::seconds(30)))
        record(*line, seen);
    EXPECT_TRUE(session.wait());

    for (const auto& [late, event] : seen.events)
        EXPECT_FALSE(late) << "an event after the disconnect: " << event;
    EXPECT_EQ(server_.requests_to(kUpload).size(), 1u) << "another chunk went up";
    EXPECT_EQ(server_.requests_to(kStatus).size(), 0u) << "the post went on";
    EXPECT_EQ(stored_job("job-1")["state"].dump(), R"({"status":"cancelled"})");
}

TEST_F(TikTokPublishClearing, StatusPollingOvertakenByTheClearingAsksNoMore) {
    server_.on("POST", kDraftInit,
               {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=5")});
    server_.on("PUT", kUpload, {.status = 201});
    const auto gate = gate_;
    server_.on("POST", kStatus, [gate](const RecordedRequest&) {
        gate->hold();
        return CannedResponse{.body = ok(R"({"status":"PROCESSING_UPLOAD"})")};
    });

    Seen seen;
    driver::Session session(flags(), env());
    session.send(0, "tiktok_publish_save_draft",
                 {{"jobId", "job-1"}, {"draft", {{"videoPath", video(5'000'000)}}}});
    session.send(1, "tiktok_publish_start", {{"jobId", "job-1"}});
    read_until(session, seen, [&] { return seen.answers.size() == 2; });
    ASSERT_TRUE(gate->wait_held()) << "the polling never started";
    session.send(2, "local_account_data_clear", {{"identityIds", json::array()}});
    read_until(session, seen, [&] { return seen.answers.contains(2); });
    EXPECT_EQ(seen.answers[2].dump(), R"({"id":2,"ok":true,"value":[]})");

    gate->release();
    // The driver ends at the end of its input, runs or not: it stays up for longer than the
    // 2-second pause after which a run that went on would ask again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_.requests_to(kStatus).size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    session.close_input();
    while (auto line = session.read_line(std::chrono::seconds(30)))
        record(*line, seen);
    EXPECT_TRUE(session.wait());

    for (const auto& [late, event] : seen.events)
        EXPECT_FALSE(late) << "an event after the clearing: " << event;
    EXPECT_EQ(server_.requests_to(kStatus).size(), 1u) << "the polling went on";
    EXPECT_FALSE(fs::exists(data() / "publishing_jobs.json"));
}

}  // namespace

// TikTok publishing end to end through the headless driver (the fixture: publish_driver.hpp).
// Each test saves a job, starts it and follows the progress events the driver prints; the jobs
// file is read back at the end.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/tiktok/publish_driver.hpp"

namespace {

using namespace brindlecove::testing::tiktok_publish;

TEST_F(TikTokPublishDriver, DirectPostOfThreeChunks) {
    const auto path = video(kTotal);
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker",)"
                           R"("privacy_level_options":["SELF_ONLY"],"comment_disabled":true})")});
    server_.on("POST", kDirectInit,
               {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=9")});
    server_.on("PUT", kUpload, {.status = 201});
    server_.on("POST", kStatus,
               {.body = ok(R"({"status":"PUBLISH_COMPLETE",)"
                           R"("publicaly_available_post_id":["p1","p2"]})")});

    const auto r = run({driver::call("tiktok_direct_post_save_draft",
                                     {{"jobId", "job-d1"}, {"draft", direct_draft(path)}}),
                        driver::call("tiktok_direct_post_start", {{"jobId", "job-d1"}}),
                        driver::call("tiktok_direct_post_start", {{"jobId", "job-d1"}})},
                       1);
    ASSERT_EQ(r.answers.at(0)["ok"], true) << r.answers.at(0);
    EXPECT_EQ(r.answers.at(0)["value"]["state"].dump(), R"({"status":"draft"})");
    EXPECT_EQ(r.answers.at(1).dump(), R"({"id":1,"ok":true,"value":null})");
    // A second start while the first run goes on is refused: the video goes up once.
    EXPECT_EQ(r.answers.at(2)["error"].dump(),
              R"({"kind":"Other","message":"publish job is already running: job-d1"})");

    const auto init = server_.requests_to(kDirectInit);
    ASSERT_EQ(init.size(), 1u) << ::testing::PrintToString(states(r));
    EXPECT_EQ(init[0].body,
              R"({"post_info":{"title":"First post","privacy_level":"SELF_ONLY",)"
              R"("disable_duet":true,"disable_comment":true,"disable_stitch":false,)"
              R"("brand_content_toggle":false,"brand_organic_toggle":true,)"
              R"("video_cover_timestamp_ms":0},"source_info":{"source":"FILE_UPLOAD",)"
              R"("video_size":26214400,"chunk_size":10485760,"total_chunk_count":3}})");
    EXPECT_EQ(init[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
    const auto puts = server_.requests_to(kUpload);
    ASSERT_EQ(puts.size(), 3u);
    const char* ranges[] = {"bytes 0-10485759/26214400", "bytes 10485760-20971519/26214400",
                            "bytes 20971520-26214399/26214400"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(puts[i].header("Content-Range"), ranges[i]);
        EXPECT_FALSE(puts[i].header("Authorization"));
    }
    EXPECT_EQ(server_.requests_to(kCreatorInfo).size(), 1u);
    EXPECT_EQ(server_.requests_to(kStatus).size(), 1u);

    EXPECT_EQ(states(r), (std::vector<std::string>{
                             R"({"status":"uploading","bytesSent":0,"totalBytes":26214400})",
                             R"({"status":"uploading","bytesSent":10485760,"totalBytes":26214400})",
                             R"({"status":"uploading","bytesSent":20971520,"totalBytes":26214400})",
                             R"({"status":"uploading","bytesSent":26214400,"totalBytes":26214400})",
                             R"({"status":"processing"})",
                             R"({"status":"published","externalId":"p1",)"
                             R"("externalUrl":"https://www.tiktok.com/@maker/video/p1"})"}));
    for (const auto& name : r.names)
        EXPECT_EQ(name, "tiktok_direct_post_progress");
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back()["id"], "job-d1");
    EXPECT_EQ(r.events.back()["payload"]["privacyLevel"], "SELF_ONLY");
    EXPECT_EQ(r.events.back()["createdAtUnix"], r.answers.at(0)["value"]["createdAtUnix"]);
    EXPECT_EQ(stored_job("job-d1").dump(), r.events.back().dump());

    // The lists split the jobs by kind.
    const auto listed = run(
        {driver::call("tiktok_direct_post_list_jobs"), driver::call("tiktok_publish_list_jobs")});
    EXPECT_EQ(listed.answers.at(0)["value"].dump(), "[" + r.events.back().dump() + "]");
    EXPECT_EQ(listed.answers.at(1)["value"].dump(), "[]");
}

TEST_F(TikTokPublishDriver, UploadsIntoDrafts) {
    server_.on("POST", kDraftInit,
               {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=3")});
    server_.on("PUT", kUpload, {.status = 200});
    server_.on("POST", kStatus, {.body = ok(R"({"status":"SEND_TO_USER_INBOX"})")});

    const auto r = run(
        {driver::call("tiktok_publish_save_draft", {{"draft", {{"videoPath", video(5'000'000)}}}}),
         driver::call("tiktok_publish_has_upload_scope"),
         driver::call("tiktok_publish_has_scope")});
    const std::string id = r.answers.at(0)["value"]["id"];
    EXPECT_TRUE(id.starts_with("publish-tiktok-")) << id;
    EXPECT_EQ(r.answers.at(1)["value"], true);
    EXPECT_EQ(r.answers.at(2)["value"], true);

    const auto started = run({driver::call("tiktok_publish_start", {{"jobId", id}})}, 1);
    EXPECT_EQ(states(started),
              (std::vector<std::string>{
                  R"({"status":"uploading","bytesSent":0,"totalBytes":5000000})",
                  R"({"status":"uploading","bytesSent":5000000,"totalBytes":5000000})",
                  R"({"status":"processing"})",
                  R"({"status":"published","externalId":")" + id + R"(","externalUrl":null})"}));
    for (const auto& name : started.names)
        EXPECT_EQ(name, "tiktok_publish_progress");
    EXPECT_EQ(server_.requests_to(kDraftInit)[0].body,
              R"({"source_info":{"source":"FILE_UPLOAD","video_size":5000000,)"
              R"("chunk_size":5000000,"total_chunk_count":1}})");

    // An empty file: uploading 0 of 0 and no chunk.
    const auto empty =
        run({driver::call("tiktok_publish_save_draft",
                          {{"jobId", "job-e"}, {"draft", {{"videoPath", video(0, "empty.mp4")}}}}),
             driver::call("tiktok_publish_retry", {{"jobId", "job-e"}})},
            1);
    EXPECT_EQ(states(empty),
              (std::vector<std::string>{
                  R"({"status":"uploading","bytesSent":0,"totalBytes":0})",
                  R"({"status":"published","externalId":"job-e","externalUrl":null})"}));
    EXPECT_EQ(server_.requests_to(kUpload).size(), 1u);

    // Without "video.upload": one failed state, nothing asked of TikTok's posting interface.
    store_scope("user.info.basic,video.publish");
    const auto refused = run({driver::call("tiktok_publish_start", {{"jobId", id}}),
                              driver::call("tiktok_publish_has_upload_scope")},
                             1);
    const std::string text =
        "TikTok video upload isn't available yet: reconnect TikTok to grant permission to "
        "upload videos to your drafts.";
    EXPECT_EQ(text.size(), 110u);
    EXPECT_EQ(states(refused),
              (std::vector<std::string>{R"({"status":"failed","message":")" + text + R"("})"}));
    EXPECT_EQ(refused.answers.at(1)["value"], false);
    EXPECT_EQ(server_.requests_to(kDraftInit).size(), 2u);
}

TEST_F(TikTokPublishDriver, FailuresBecomeTheJobsState) {
    const auto path = video(kTotal);
    server_.on("POST", kDraftInit,
               {.body = init_answer("http://open-upload.tiktokapis.com/upload/?upload_id=1")});
    server_.on("PUT", kUpload, {.status = 400, .body = "range mismatch"});
    const auto plain = run({driver::call("tiktok_publish_save_draft",
                                         {{"jobId", "job-f"}, {"draft", {{"videoPath", path}}}}),
                            driver::call("tiktok_publish_start", {{"jobId", "job-f"}})},
                           1);
    EXPECT_EQ(states(plain),
              (std::vector<std::string>{
                  R"({"status":"failed","message":"failed to upload video chunk: the upload )"
                  R"(address is not an https URL"})"}));
    EXPECT_TRUE(server_.requests_to(kUpload).empty());

    server_.on("POST", kDraftInit,
               {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=1")});
    const auto rejected = run({driver::call("tiktok_publish_retry", {{"jobId", "job-f"}})}, 1);
    EXPECT_EQ(states(rejected),
              (std::vector<std::string>{
                  R"({"status":"uploading","bytesSent":0,"totalBytes":26214400})",
                  R"({"status":"failed","message":"TikTok rejected a video chunk upload )"
                  R"((400 Bad Request): range mismatch"})"}));
    EXPECT_EQ(server_.requests_to(kUpload).size(), 1u);

    // A file the media check refuses is never read, and no upload starts.
    const auto other =
        run({driver::call("tiktok_publish_save_draft",
                          {{"jobId", "job-t"}, {"draft", {{"videoPath", video(10, "notes.txt")}}}}),
             driver::call("tiktok_publish_start", {{"jobId", "job-t"}}),
             driver::call("tiktok_direct_post_start", {{"jobId", "job-t"}}),
             driver::call("tiktok_publish_start", {{"jobId", "nope"}})},
            1);
    EXPECT_EQ(states(other),
              (std::vector<std::string>{R"({"status":"failed","message":"Unsupported file type )"
                                        R"((allowed: mp4, mov)."})"}));
    EXPECT_EQ(other.answers.at(2)["error"].dump(),
              R"({"kind":"Other","message":"publish job is an upload into drafts, not a direct )"
              R"(post: job-t"})");
    EXPECT_EQ(other.answers.at(3)["error"].dump(),
              R"({"kind":"Other","message":"no such publish job: nope"})");
    EXPECT_EQ(server_.requests_to(kDraftInit).size(), 2u);
}

// A "video" that is a link to a private key: the check answers why, the file query refuses it,
// and jobs started with it fail with that reason while TikTok receives no upload.
TEST_F(TikTokPublishDriver, AVideoThatLinksToAKeyIsNeverSent) {
    const fs::path key = dir_.path() / "keys" / "id_ed25519";
    fs::create_directories(key.parent_path());
    std::ofstream(key) << "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
    const std::string picked = (dir_.path() / "holiday.mp4").string();
    fs::create_symlink("keys/id_ed25519", picked);
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker",)"
                           R"("privacy_level_options":["SELF_ONLY"]})")});
    const std::string upload_at = "https://open-upload.tiktokapis.com/upload/?upload_id=k";
    server_.on("POST", kDraftInit, {.body = init_answer(upload_at)});
    server_.on("POST", kDirectInit, {.body = init_answer(upload_at)});
    server_.on("PUT", kUpload, {.status = 200});

    const std::string finding = "holiday.mp4 is a link to a file that is not a video.";
    const auto r =
        run({driver::call("tiktok_publish_validate", {{"draft", {{"videoPath", picked}}}}),
             driver::call("tiktok_video_file_info", {{"videoPath", picked}}),
             driver::call("tiktok_publish_save_draft",
                          {{"jobId", "job-k"}, {"draft", {{"videoPath", picked}}}}),
             driver::call("tiktok_direct_post_save_draft",
                          {{"jobId", "job-kd"}, {"draft", direct_draft(picked)}}),
             driver::call("tiktok_publish_start", {{"jobId", "job-k"}}),
             driver::call("tiktok_direct_post_start", {{"jobId", "job-kd"}})},
            2);
    EXPECT_EQ(
        r.answers.at(0).dump(),
        R"({"id":0,"ok":false,"error":[{"field":"videoPath","message":")" + finding + R"("}]})");
    EXPECT_EQ(r.answers.at(1).dump(),
              R"({"id":1,"ok":false,"error":{"kind":"Other","message":")" + finding + R"("}})");
    const std::string failed = R"({"status":"failed","message":")" + finding + R"("})";
    EXPECT_EQ(states(r), (std::vector<std::string>{failed, failed}));
    EXPECT_TRUE(server_.requests_to(kDraftInit).empty());
    EXPECT_TRUE(server_.requests_to(kDirectInit).empty());
    EXPECT_TRUE(server_.requests_to(kUpload).empty());
    for (const auto& line : seen_)
        EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
}

TEST_F(TikTokPublishDriver, CancelWhileTikTokHoldsTheStart) {
    const auto path = video(kTotal);
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker"})")});
    server_.on("POST", kDirectInit,
               {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=2"),
                .delay = std::chrono::milliseconds(1500)});
    server_.on("PUT", kUpload, {.status = 200});

    driver::Session session(flags(), env());
    session.send(0, "tiktok_direct_post_save_draft",
                 {{"jobId", "job-c"}, {"draft", direct_draft(path)}});
    session.send(1, "tiktok_direct_post_start", {{"jobId", "job-c"}});
    std::vector<std::string> seen_states;
    bool cancelled_sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = session.read_line(std::chrono::seconds(10));
        if (!line)
            break;
        seen_.push_back(*line);
        auto object = ordered_json::parse(*line, nullptr, false);
        if (object.is_object() && object.value("id", -1) == 1 && !cancelled_sent) {
            // The run is waiting on TikTok's answer to the start of the upload.
            EXPECT_EQ(object["ok"], true) << object;
            while (server_.requests_to(kDirectInit).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            session.send(2, "tiktok_direct_post_cancel", {{"jobId", "job-c"}});
            cancelled_sent = true;
        }
        if (object.is_object() && object.value("event", "") == "tiktok_direct_post_progress") {
            seen_states.push_back(object["payload"]["state"].dump());
            if (object["payload"]["state"]["status"] != "uploading")
                break;
        }
    }
    EXPECT_TRUE(session.finish());
    EXPECT_EQ(seen_states, (std::vector<std::string>{
                               R"({"status":"uploading","bytesSent":0,"totalBytes":26214400})",
                               R"({"status":"cancelled"})"}));
    EXPECT_TRUE(server_.requests_to(kUpload).empty());
    EXPECT_EQ(stored_job("job-c")["state"].dump(), R"({"status":"cancelled"})");

    // A saved draft that is not running is cancelled by the command itself, without an event.
    const auto r = run({driver::call("tiktok_direct_post_save_draft",
                                     {{"jobId", "job-c"}, {"draft", direct_draft(path)}}),
                        driver::call("tiktok_publish_cancel", {{"jobId", "job-c"}})});
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(stored_job("job-c")["state"].dump(), R"({"status":"cancelled"})");
}

}  // namespace

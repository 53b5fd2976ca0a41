// The publishing commands that need no sign-in, end to end through the headless driver: the
// TikTok checks and file query over real (sparse) files, the cut-over switches, and both cloud
// uploads against a loopback TLS fake of the configured cloud. Ends with the secrets scan.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::driver::call;
using brindlecove::testing::driver::environment;
using brindlecove::testing::driver::error;
using brindlecove::testing::driver::route_to;
using brindlecove::testing::driver::run_driver;
using brindlecove::testing::driver::TempDir;
using brindlecove::testing::driver::value;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

// Runs lists of commands through the driver and compares the JSON it answers. A test builds its
// arguments with direct() or a local helper, passes the calls to run(), and picks out answers by
// number with value() or error(), the number being the call's place in the list from 0. run() also
// stores each answer's text in seen_, which TearDown searches together with the data directory for
// the session token. A command that starts to echo or store the token thus fails a test whose own
// checks still pass.
constexpr const char* kSession = "bcv-session-token-7d2e91";
constexpr const char* kDriverMedia =
    R"({"id":"m1","position":0,"mimeType":"application/octet-stream","byteSize":4,"storageExpiresAtIso":"2030-01-01T00:00:00Z"})";

class PublishingDriver : public ::testing::Test {
  protected:
    // Runs after a failed test too, so a leak is reported even when an assertion ended the test
    // early.
    void TearDown() override {
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(), .secrets = {kSession}, .texts = seen_});
    }
    fs::path data() const { return dir_ / "data"; }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    // Makes a file of the given length without writing its bytes, which keeps the 4 GB cases quick
    // and, where the file system supports holes, small on disk. The inner block closes the stream
    // before the file is resized, and resize_file needs the file to exist.
    fs::path sparse(const std::string& name, std::uintmax_t size) const {
        { std::ofstream(dir_ / name, std::ios::binary); }
        fs::resize_file(dir_ / name, size);
        return dir_ / name;
    }
    // Calls in one list share a driver run, and later runs in the same test reuse the same data
    // and config directories. Only set differs between runs that check the environment. Without a
    // server the flags are left as they are, so a test that uploads must pass one.
    std::map<int, ordered_json> run(const std::vector<nlohmann::json>& calls,
                                    const std::map<std::string, std::string>& set = {},
                                    const FakeServer* server = nullptr) {
        std::vector<std::string> flags = {"--data-dir", data().string(), "--config-dir",
                                          (dir_ / "config").string()};
        if (server)
            flags = route_to(*server, flags);
        auto answers = run_driver(
            flags, calls,
            environment({"CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "PUBLISH_CUTOVER"}, set));
        // Answers must pass through here to be covered by the scan in TearDown.
        for (const auto& [id, answer] : answers)
            seen_.push_back(answer.dump());
        return answers;
    }
    // Builds a full set of arguments in which only the four parameters vary. Both SELF_ONLY and
    // PUBLIC_TO_EVERYONE are offered as options, so a complaint about SELF_ONLY comes from the
    // brand_content rule and not from a level that is unavailable.
    nlohmann::json direct(const std::string& video, const std::string& caption,
                          const std::string& level, bool brand_content) const {
        return {{"draft",
                 {{"videoPath", video},
                  {"caption", caption},
                  {"privacyLevel", level},
                  {"allowComment", false},
                  {"allowDuet", false},
                  {"allowStitch", false},
                  {"discloseCommercial", false},
                  {"brandOrganic", false},
                  {"brandContent", brand_content}}},
                {"privacyLevelOptions", {"SELF_ONLY", "PUBLIC_TO_EVERYONE"}},
                {"commentDisabled", false},
                {"duetDisabled", false},
                {"stitchDisabled", false}};
    }

    TempDir dir_{"brindlecove-publishing-e2e"};
    std::vector<std::string> seen_;
};

TEST_F(PublishingDriver, TikTokChecksAndFileInfo) {
    // The limit of 4000 MB is decimal and inclusive: 4,000,000,000 bytes pass and one byte more is
    // refused.
    sparse("edge.mp4", 4'000'000'000);
    sparse("over.mp4", 4'000'000'001);
    std::ofstream(dir_ / "clip.mp4", std::ios::binary) << std::string(1234, 'x');
    // Each emoji is four bytes in UTF-8 and two units in UTF-16, so this caption is 2200
    // characters, 4400 units and 8800 bytes. It must pass the limit of 2200, which shows that
    // neither bytes nor units are counted.
    std::string emoji;
    for (int i = 0; i < 2200; ++i)
        emoji += "\xF0\x9F\x98\x80";
    // Otherwise valid, so the missing key is the only reason for call 6 to be refused.
    auto missing_key = direct(file("edge.mp4"), "", "SELF_ONLY", false);
    missing_key["draft"].erase("brandOrganic");

    const auto answers = run({
        call("tiktok_direct_post_validate", direct(" ", std::string(2201, 'a'), "SELF_ONLY", true)),
        call("tiktok_direct_post_validate", direct(file("edge.mp4"), emoji, "SELF_ONLY", false)),
        call("tiktok_publish_validate", {{"draft", {{"videoPath", file("gone.mkv")}}}}),
        call("tiktok_publish_validate", {{"draft", {{"videoPath", file("over.mp4")}}}}),
        call("tiktok_video_file_info", {{"videoPath", file("clip.mp4")}}),
        call("tiktok_video_file_info", {{"videoPath", file("gone.mp4")}}),
        call("tiktok_direct_post_validate", missing_key),
    });
    // The checks do not stop at the first problem: one answer lists all three, in the order video,
    // caption, privacy. A path of a single space counts as no file selected.
    EXPECT_EQ(error(answers, 0).dump(),
              R"([{"field":"videoPath","message":"Select a media file."},)"
              R"({"field":"caption","message":"Caption is too long (max 2200 characters)."},)"
              R"({"field":"privacyLevel","message":"Branded content cannot be private."}])");
    // Success carries no data, so a passing draft answers null.
    EXPECT_TRUE(value(answers, 1).is_null());
    // The type and the existence of the file are checked independently, which gives two entries
    // for the same field.
    EXPECT_EQ(error(answers, 2).dump(),
              R"([{"field":"videoPath","message":"Unsupported file type (allowed: mp4, mov)."},)"
              R"({"field":"videoPath","message":"The selected file could not be found."}])");
    EXPECT_EQ(error(answers, 3).dump(),
              R"([{"field":"videoPath","message":"File is too large (max 4000 MB)."}])");
    EXPECT_EQ(value(answers, 4).dump(), R"({"fileName":"clip.mp4","byteSize":1234})");
    EXPECT_EQ(error(answers, 5)["kind"], "Other");
    // Only the prefix is compared, as what follows depends on the system.
    EXPECT_THAT(error(answers, 5)["message"].get<std::string>(),
                HasSubstr("failed to read video file metadata: "));
    EXPECT_THAT(error(answers, 6).dump(), HasSubstr("brandOrganic"));
}

TEST_F(PublishingDriver, CutoverFlags) {
    EXPECT_EQ(value(run({call("publishing_cutover_flags")}), 0).dump(),
              R"({"facebook":false,"instagram":false,"tiktok":false,"youtube":false})");
    // Only tiktok turns on: " true\n" is trimmed to "true", while "TRUE" and "1" are not accepted.
    // Instagram is left unset.
    EXPECT_EQ(value(run({call("publishing_cutover_flags")}, {{"PUBLISH_CUTOVER_TIKTOK", " true\n"},
                                                             {"PUBLISH_CUTOVER_FACEBOOK", "TRUE"},
                                                             {"PUBLISH_CUTOVER_YOUTUBE", "1"}}),
                    0)
                  .dump(),
              R"({"facebook":false,"instagram":false,"tiktok":true,"youtube":false})");
}

TEST_F(PublishingDriver, CloudUploads) {
    std::ofstream(dir_ / "a.webp", std::ios::binary) << "RIFF";
    FakeServer server;
    // Handlers are registered by path without the query; the draft request arrives with
    // ?position=0 and is still answered by this one.
    server.on("POST", "/api/v1/workspaces/W/publishing/drafts/D/media",
              CannedResponse{.status = 201, .body = kDriverMedia});
    server.on("POST", "/api/v1/workspaces/W/create/master-posts/P/media",
              CannedResponse{.status = 200, .body = R"({"z":[1],"a":"b"})"});
    // The one request no handler takes: the draft id "../x", kept one segment.
    server.enqueue(CannedResponse{.status = 403});
    // update() overwrites keys that are already there, so a call can replace a default, as the
    // last one does with cloudApiUrl. The default address ends in a slash, which must not show in
    // the targets checked below.
    auto args = [&](nlohmann::json extra) {
        nlohmann::json out = {{"cloudApiUrl", "https://api.brindlecove.com/"},
                              {"sessionToken", kSession},
                              {"workspaceId", "W"},
                              {"localFilePath", file("a.webp")}};
        out.update(extra);
        return out;
    };
    // The position is given as 0, as null and not at all. Null and absent both mean that no
    // position is sent.
    const auto answers = run(
        {
            call("publishing_upload_draft_media", args({{"draftId", "D"}, {"position", 0}})),
            call("create_ai_upload_master_media", args({{"postId", "P"}, {"position", nullptr}})),
            call("publishing_upload_draft_media", args({{"draftId", "../x"}})),
            call("publishing_upload_draft_media",
                 args({{"draftId", "D"}, {"cloudApiUrl", "https://elsewhere.example.com"}})),
        },
        {}, &server);
    EXPECT_EQ(value(answers, 0).dump(), kDriverMedia);
    EXPECT_EQ(value(answers, 1).dump(), R"({"z":[1],"a":"b"})");
    EXPECT_EQ(error(answers, 2).dump(),
              R"({"kind":"Rejected","message":"Cloud API returned HTTP 403 Forbidden"})");
    EXPECT_EQ(
        error(answers, 3).dump(),
        R"({"kind":"Other","message":"the cloud API address does not match this app's configured server"})");

    const auto requests = server.requests();
    // Four calls but three requests: the one for the other origin is refused before it is sent, so
    // the session token never goes to that address.
    ASSERT_EQ(requests.size(), 3u);
    // Indexed by target so that the checks do not depend on the order in which the requests
    // arrived.
    std::map<std::string, brindlecove::testing::RecordedRequest> by_target;
    for (const auto& r : requests)
        by_target[r.target] = r;
    const auto& draft = by_target.at("/api/v1/workspaces/W/publishing/drafts/D/media?position=0");
    EXPECT_EQ(draft.method, "POST");
    EXPECT_EQ(draft.header("Authorization"), std::string("Bearer ") + kSession);
    EXPECT_EQ(draft.header("X-BCV-App-Version"), "1.0.6");
    EXPECT_THAT(draft.body,
                HasSubstr("Content-Disposition: form-data; name=\"file\"; filename=\"a.webp\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\nRIFF\r\n"));
    EXPECT_THAT(by_target.at("/api/v1/workspaces/W/create/master-posts/P/media").body,
                HasSubstr("Content-Type: image/webp\r\n"));
    // The target has no query, since this call left out the position.
    EXPECT_TRUE(by_target.contains("/api/v1/workspaces/W/publishing/drafts/%2E%2E%2Fx/media"));
}

}  // namespace

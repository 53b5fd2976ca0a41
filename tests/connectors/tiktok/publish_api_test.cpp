// TikTok's content posting calls against a loopback TLS stand-in for open.tiktokapis.com and its
// upload host: the chunk plan, the chunk requests with their ranges and cancel points, the
// answers of the JSON calls, the status polling and the scope test.

#include "connectors/tiktok/publish_api.hpp"
#include "connectors/tiktok/publish_commands.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace brindlecove::connectors::tiktok::publish_api {
namespace {

namespace fs = std::filesystem;
namespace state = publishing::types::state;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;
using publishing::types::PublishJobState;
using testing::TikTokTest;
using types::TikTokError;
using types::TikTokErrorKind;

constexpr const char* kUploadUrl = "https://open-upload.tiktokapis.com/upload/?upload_id=u1";
constexpr const char* kUploadPath = "/upload/";
constexpr std::uint64_t kMiB10 = 10'485'760;

class PublishApiTest : public TikTokTest {
  protected:
    // A sparse file of `size` bytes.
    fs::path video(std::uint64_t size, const std::string& name = "clip.mp4") {
        const fs::path path = dir_.path() / name;
        { std::ofstream(path, std::ios::binary); }
        fs::resize_file(path, size);
        return path;
    }
    // The video opened as the runner opens it, then sent.
    Result<void> upload(const fs::path& path, const std::string& url = kUploadUrl) {
        auto file = open_video(path);
        if (!file)
            return std::unexpected(std::move(file.error()));
        return upload_chunks(
            url, *file, cancel_,
            [this](const PublishJobState& next) {
                states_.push_back(next);
                if (on_state_)
                    on_state_(next);
            },
            http_);
    }
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& put : server_.requests_to(kUploadPath))
            out.push_back(put.header("Content-Range").value_or("none"));
        return out;
    }

    CancelFlag cancel_{false};
    std::vector<PublishJobState> states_;
    std::function<void(const PublishJobState&)> on_state_;
};

TEST(ChunkPlan, TenMebibyteChunksTheLastNeverMerged) {
    const struct {
        std::uint64_t size, chunk_size, count;
    } cases[] = {{0, 0, 1},
                 {5'000'000, 5'000'000, 1},
                 {kMiB10, kMiB10, 1},
                 {kMiB10 + 1, kMiB10, 2},
                 {26'214'400, kMiB10, 3},
                 {3 * kMiB10, kMiB10, 3}};
    for (const auto& c : cases) {
        const SourceInfo plan = chunk_plan(c.size);
        EXPECT_EQ(plan, (SourceInfo{"FILE_UPLOAD", c.size, c.chunk_size, c.count})) << c.size;
    }
    EXPECT_EQ(support::json::to_text(chunk_plan(26'214'400)),
              R"({"source":"FILE_UPLOAD","video_size":26214400,"chunk_size":10485760,)"
              R"("total_chunk_count":3})");
    EXPECT_EQ(content_range(0, kMiB10, kMiB10 + 1), "bytes 0-10485759/10485761");
    EXPECT_EQ(content_range(kMiB10, 1, kMiB10 + 1), "bytes 10485760-10485760/10485761");
}

TEST(TokenHasScope, CommaSeparatedTrimmedExact) {
    const struct {
        const char* scope;
        bool has;
    } cases[] = {{"video.upload", true},
                 {"user.info.basic, video.upload", true},
                 {"user.info.basic,\tvideo.upload ,video.list", true},
                 {"user.info.basic,video.uploads", false},
                 {"VIDEO.UPLOAD", false},
                 {"", false},
                 {"video.up,load", false}};
    for (const auto& c : cases)
        EXPECT_EQ(token_has_scope(c.scope, "video.upload"), c.has) << c.scope;
}

TEST_F(PublishApiTest, ChunksFollowThePlanWithRangesAndNoToken) {
    server_.on("PUT", kUploadPath, {.status = 201});
    ASSERT_TRUE(upload(video(26'214'400)));
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes 0-10485759/26214400",
                                                  "bytes 10485760-20971519/26214400",
                                                  "bytes 20971520-26214399/26214400"}));
    const auto puts = server_.requests_to(kUploadPath);
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(puts[2].body_size, 5'242'880u);
    for (const auto& put : puts) {
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.target, "/upload/?upload_id=u1");
        EXPECT_EQ(put.header("Content-Type"), "video/mp4");
        EXPECT_FALSE(put.header("Authorization"));
    }
    EXPECT_EQ(states_, (std::vector<PublishJobState>{
                           state::Uploading{0, 26'214'400}, state::Uploading{kMiB10, 26'214'400},
                           state::Uploading{2 * kMiB10, 26'214'400},
                           state::Uploading{26'214'400, 26'214'400}, state::Processing{}}));

    // A .mov file goes as video/mp4 too; one byte past a chunk is a chunk of its own.
    states_.clear();
    ASSERT_TRUE(upload(video(kMiB10 + 1, "clip.mov")));
    const auto more = server_.requests_to(kUploadPath);
    ASSERT_EQ(more.size(), 5u);
    EXPECT_EQ(more[3].header("Content-Range"), "bytes 0-10485759/10485761");
    EXPECT_EQ(more[4].header("Content-Range"), "bytes 10485760-10485760/10485761");
    EXPECT_EQ(more[4].header("Content-Type"), "video/mp4");
    EXPECT_EQ(more[4].body_size, 1u);

    // An empty file: uploading 0 of 0, no chunk, no processing.
    states_.clear();
    ASSERT_TRUE(upload(video(0, "empty.mp4")));
    EXPECT_EQ(server_.requests_to(kUploadPath).size(), 5u);
    EXPECT_EQ(states_, (std::vector<PublishJobState>{state::Uploading{0, 0}}));
}

TEST_F(PublishApiTest, TheCancelFlagIsReadBeforeEachChunk) {
    server_.on("PUT", kUploadPath, {.status = 200});
    const TikTokError cancelled{TikTokErrorKind::Cancelled, "Upload cancelled."};
    const auto path = video(26'214'400);

    cancel_ = true;  // set during the start of the upload
    EXPECT_EQ(upload(path), std::unexpected(cancelled));
    EXPECT_EQ(states_, (std::vector<PublishJobState>{state::Uploading{0, 26'214'400}}));
    EXPECT_TRUE(server_.requests_to(kUploadPath).empty());

    cancel_ = false;
    states_.clear();
    on_state_ = [this](const PublishJobState& next) {
        if (next == PublishJobState{state::Uploading{kMiB10, 26'214'400}})
            cancel_ = true;
    };
    EXPECT_EQ(upload(path), std::unexpected(cancelled));
    EXPECT_EQ(server_.requests_to(kUploadPath).size(), 1u);

    // Set once the last chunk was answered: every byte went and processing was reported, so
    // nothing is left to cancel and the upload has succeeded.
    cancel_ = false;
    states_.clear();
    on_state_ = [this](const PublishJobState& next) {
        if (std::holds_alternative<state::Processing>(next))
            cancel_ = true;
    };
    EXPECT_TRUE(upload(path));
    EXPECT_EQ(server_.requests_to(kUploadPath).size(), 4u);
    EXPECT_TRUE(std::holds_alternative<state::Processing>(states_.back()));
}

TEST_F(PublishApiTest, FailuresOfTheChunkUpload) {
    const auto path = video(kMiB10 + 1);
    server_.on("PUT", kUploadPath, {.status = 400, .body = "bad range"});
    EXPECT_EQ(upload(path),
              std::unexpected(TikTokError{
                  TikTokErrorKind::Network,
                  "TikTok rejected a video chunk upload (400 Bad Request): bad range"}));
    EXPECT_EQ(states_, (std::vector<PublishJobState>{state::Uploading{0, kMiB10 + 1}}));

    // The address must be https: nothing is reported or sent otherwise.
    states_.clear();
    for (const char* address : {"http://open-upload.tiktokapis.com/upload/", "/upload/", ""}) {
        EXPECT_EQ(upload(path, address),
                  std::unexpected(TikTokError{
                      TikTokErrorKind::Network,
                      "failed to upload video chunk: the upload address is not an https URL"}))
            << address;
    }
    EXPECT_TRUE(states_.empty());
    EXPECT_EQ(server_.requests_to(kUploadPath).size(), 1u);

    auto missing = upload(dir_.path() / "missing.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, TikTokErrorKind::Other);
    EXPECT_TRUE(missing.error().message.starts_with("failed to open video file: "));

    // Nothing listens there: the chunk is not sent.
    auto opened = open_video(path);
    ASSERT_TRUE(opened);
    auto unreachable = upload_chunks(
        kUploadUrl, *opened, cancel_, [](const auto&) {},
        support::http::ClientFactory::production().route_all_to("127.0.0.1", 1));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, TikTokErrorKind::Network);
    EXPECT_TRUE(unreachable.error().message.starts_with("failed to upload video chunk: "));
}

TEST_F(PublishApiTest, AFileThatChangesDuringTheUploadNeverLeavesThePlan) {
    server_.on("PUT", kUploadPath, {.status = 200});
    const auto path = video(26'214'400);
    // Growing after the first chunk: nothing past the announced total goes out.
    on_state_ = [&](const PublishJobState& next) {
        if (next == PublishJobState{state::Uploading{kMiB10, 26'214'400}})
            fs::resize_file(path, 40'000'000);
    };
    ASSERT_TRUE(upload(path));
    EXPECT_EQ(ranges().back(), "bytes 20971520-26214399/26214400");
    EXPECT_EQ(server_.requests_to(kUploadPath).back().body_size, 5'242'880u);

    // Shrinking: the short chunk is not sent.
    fs::resize_file(path, 26'214'400);
    on_state_ = [&](const PublishJobState& next) {
        if (next == PublishJobState{state::Uploading{kMiB10, 26'214'400}})
            fs::resize_file(path, 15'000'000);
    };
    EXPECT_EQ(upload(path),
              std::unexpected(TikTokError{
                  TikTokErrorKind::Other,
                  "failed to read video file: the file got shorter during the upload"}));
    EXPECT_EQ(server_.requests_to(kUploadPath).size(), 4u);
}

// Every command that judges or sends a video goes by where its name leads, by one guard: the
// two checks answer the same finding on `videoPath`, the file query refuses with it, and the
// upload fails with it and sends nothing.
TEST_F(PublishApiTest, AVideoNameThatLeadsElsewhereIsRefusedByEveryCommandAndNeverSent) {
    server_.on("PUT", kUploadPath, {.status = 200});
    const fs::path root = dir_.path();
    for (const char* folder : {"picked", "videos", "keys", ".ssh", ".cache"})
        fs::create_directory(root / folder);
    std::ofstream(root / "keys" / "id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----";
    for (const char* name :
         {"picked/clip.mp4", "videos/clip.mov", ".ssh/clip.mp4", ".cache/clip.mp4"})
        video(46, name);
    fs::create_symlink("../videos/clip.mov", root / "picked" / "good.mp4");
    fs::create_symlink("../keys/id_ed25519", root / "picked" / "holiday.mp4");
    fs::create_symlink("../.ssh/clip.mp4", root / "picked" / "secret.mp4");

    using publishing::tiktok_drafts::TikTokDirectPostDraft;
    using publishing::tiktok_drafts::TikTokPostDraft;
    using publishing::types::PublishValidationError;
    struct Case {
        std::string name;
        fs::path path;
        std::string finding;  // empty: accepted and sent
    };
    const std::vector<Case> cases = {
        {"a video", root / "picked" / "clip.mp4", ""},
        {"a link to a video", root / "picked" / "good.mp4", ""},
        {"a link to a key", root / "picked" / "holiday.mp4",
         "holiday.mp4 is a link to a file that is not a video."},
        {"a link of the person's own into a hidden folder", root / "picked" / "secret.mp4",
         "secret.mp4 is a link to a file in a hidden folder. Copy the file out first (cp -L), "
         "then pick the copy."},
        {"a video in a hidden folder", root / ".cache" / "clip.mp4",
         "clip.mp4 is in a hidden folder."},
    };
    for (const Case& c : cases) {
        const std::size_t puts = server_.requests_to(kUploadPath).size();
        TikTokDirectPostDraft direct;
        direct.video_path = c.path.string();
        direct.privacy_level = "SELF_ONLY";
        auto checked = publish_commands::tiktok_publish_validate(TikTokPostDraft{c.path.string()});
        auto checked_direct = publish_commands::tiktok_direct_post_validate(direct, {"SELF_ONLY"},
                                                                            false, false, false);
        auto info = publish_commands::tiktok_video_file_info(c.path.string());
        auto sent = upload(c.path);
        if (c.finding.empty()) {
            EXPECT_TRUE(checked && checked_direct) << c.name;
            ASSERT_TRUE(info) << c.name;
            EXPECT_EQ(info->byte_size, 46u) << c.name;
            EXPECT_TRUE(sent) << c.name;
            EXPECT_EQ(server_.requests_to(kUploadPath).size(), puts + 1) << c.name;
            continue;
        }
        const std::vector<PublishValidationError> findings = {{"videoPath", c.finding}};
        EXPECT_EQ(checked, std::unexpected(findings)) << c.name;
        EXPECT_EQ(checked_direct, std::unexpected(findings)) << c.name;
        EXPECT_EQ(info, std::unexpected(TikTokError{TikTokErrorKind::Other, c.finding})) << c.name;
        EXPECT_EQ(sent, std::unexpected(TikTokError{TikTokErrorKind::Other, c.finding})) << c.name;
        EXPECT_EQ(server_.requests_to(kUploadPath).size(), puts) << c.name;
    }

    // A video that passed the check but became a link to the key before the upload: the upload
    // judges the file again and sends none of it.
    const fs::path swapped = root / "picked" / "clip.mp4";
    ASSERT_TRUE(publish_commands::tiktok_publish_validate(TikTokPostDraft{swapped.string()}));
    fs::remove(swapped);
    fs::create_symlink("../keys/id_ed25519", swapped);
    states_.clear();
    const std::size_t puts = server_.requests_to(kUploadPath).size();
    EXPECT_EQ(upload(swapped),
              std::unexpected(TikTokError{TikTokErrorKind::Other,
                                          "clip.mp4 is a link to a file that is not a video."}));
    EXPECT_TRUE(states_.empty());
    EXPECT_EQ(server_.requests_to(kUploadPath).size(), puts);
}

TEST_F(PublishApiTest, CreatorInfoAnswers) {
    server_.on("POST", std::string(kCreatorInfoPath),
               {.body = R"({"data":{"creator_username":"maker","creator_nickname":"Maker",)"
                        R"("creator_avatar_url":"https://a/1.jpg","privacy_level_options":)"
                        R"(["PUBLIC_TO_EVERYONE","SELF_ONLY"],"comment_disabled":true,)"
                        R"("max_video_post_duration_sec":600,"extra":1},"error":{"code":"ok"}})"});
    auto info = query_creator_info("tok", http_);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(support::json::to_text(*info),
              R"({"creatorUsername":"maker","creatorNickname":"Maker","creatorAvatarUrl":)"
              R"("https://a/1.jpg","privacyLevelOptions":["PUBLIC_TO_EVERYONE","SELF_ONLY"],)"
              R"("commentDisabled":true,"duetDisabled":false,"stitchDisabled":false,)"
              R"("maxVideoPostDurationSec":600})");
    const auto sent = server_.requests_to(kCreatorInfoPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=UTF-8");

    const std::string parse = "failed to parse the TikTok API response: ";
    const struct {
        const char* name;
        CannedResponse response;
        TikTokErrorKind kind;
        std::string message;  // or its start, when `prefix`
        bool prefix = false;
    } cases[] = {
        {"no data",
         {.body = R"({"error":{"code":"ok"}})"},
         TikTokErrorKind::Other,
         "TikTok returned no creator info."},
        {"null where a default stands",
         {.body = R"({"data":{"creator_username":"m","creator_nickname":"n",)"
                  R"("comment_disabled":null},"error":{"code":"ok"}})"},
         TikTokErrorKind::Network,
         parse,
         true},
        {"no error object", {.body = R"({"data":null})"}, TikTokErrorKind::Network, parse, true},
        {"401 html",
         {.status = 401, .body = "<html>"},
         TikTokErrorKind::AuthorizationRequired,
         "TikTok access was denied. Please reconnect."},
        {"500 html",
         {.status = 500, .body = "<html>"},
         TikTokErrorKind::Network,
         "TikTok answered 500; try again in a few minutes."},
        {"refusal",
         {.status = 400, .body = R"({"error":{"code":"spam_risk","message":"slow down"}})"},
         TikTokErrorKind::Network,
         "TikTok API request failed (400 Bad Request, spam_risk): slow down"},
    };
    for (const auto& c : cases) {
        server_.on("POST", std::string(kCreatorInfoPath), c.response);
        auto answer = query_creator_info("tok", http_);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().kind, c.kind) << c.name;
        if (c.prefix)
            EXPECT_TRUE(answer.error().message.starts_with(c.message)) << c.name;
        else
            EXPECT_EQ(answer.error().message, c.message) << c.name;
    }

    // The defaults: no list, no switches, no duration.
    server_.on("POST", std::string(kCreatorInfoPath),
               {.body = R"({"data":{"creator_username":"m","creator_nickname":"n"},)"
                        R"("error":{"code":"ok"}})"});
    EXPECT_EQ(query_creator_info("tok", http_),
              (TikTokCreatorInfo{.creator_username = "m", .creator_nickname = "n"}));
}

TEST_F(PublishApiTest, TheStartsSendTheirRecords) {
    server_.on("POST", std::string(kDirectInitPath),
               {.body = R"({"data":{"publish_id":"p-1","upload_url":"https://up/1"},)"
                        R"("error":{"code":"ok"}})"});
    const PostInfo post{.title = "Hi", .privacy_level = "SELF_ONLY", .disable_comment = true};
    EXPECT_EQ(init_direct_post("tok", post, chunk_plan(5), http_),
              (InitData{"p-1", "https://up/1"}));
    const auto sent = server_.requests_to(kDirectInitPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"post_info":{"title":"Hi","privacy_level":"SELF_ONLY","disable_duet":false,)"
              R"("disable_comment":true,"disable_stitch":false,"brand_content_toggle":false,)"
              R"("brand_organic_toggle":false,"video_cover_timestamp_ms":0},"source_info":)"
              R"({"source":"FILE_UPLOAD","video_size":5,"chunk_size":5,"total_chunk_count":1}})");

    server_.on("POST", std::string(kDraftInitPath),
               {.body = R"({"data":null,"error":{"code":"ok"}})"});
    EXPECT_EQ(
        init_draft_upload("tok", chunk_plan(0), http_),
        std::unexpected(TikTokError{TikTokErrorKind::Other, "TikTok returned no upload session."}));
    EXPECT_EQ(server_.requests_to(kDraftInitPath)[0].body,
              R"({"source_info":{"source":"FILE_UPLOAD","video_size":0,"chunk_size":0,)"
              R"("total_chunk_count":1}})");
}

TEST_F(PublishApiTest, PollingUntilTikTokHasDecided) {
    brindlecove::testing::FakeSleeper sleeper(clock_);
    const auto status = [](const std::string& data) {
        return CannedResponse{.body = R"({"data":)" + data + R"(,"error":{"code":"ok"}})"};
    };
    const auto poll = [&](PollMode mode, std::vector<CannedResponse> answers) {
        auto next = std::make_shared<std::size_t>(0);
        server_.on("POST", std::string(kStatusPath), [answers, next](const RecordedRequest&) {
            return answers[std::min(answers.size() - 1, (*next)++)];
        });
        RunStop going;
        return poll_until_terminal("tok", "p-1", mode, going, http_, sleeper);
    };
    const auto processing = status(R"({"status":"PROCESSING_UPLOAD"})");
    const auto inbox = status(R"({"status":"SEND_TO_USER_INBOX"})");
    const auto two_ids =
        status(R"({"status":"PUBLISH_COMPLETE","publicaly_available_post_id":["p1","p2"]})");

    EXPECT_EQ(poll(PollMode::Drafts, {processing, inbox}), Result<std::optional<std::string>>());
    EXPECT_EQ(server_.requests_to(kStatusPath).back().body, R"({"publish_id":"p-1"})");
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds>{kPollPause}));
    EXPECT_EQ(poll(PollMode::DirectPost, {inbox, two_ids}),
              Result<std::optional<std::string>>("p1"));
    EXPECT_EQ(poll(PollMode::DirectPost,
                   {status(R"({"status":"PUBLISH_COMPLETE","publicaly_available_post_id":[]})")}),
              Result<std::optional<std::string>>());
    EXPECT_EQ(poll(PollMode::DirectPost,
                   {status(R"({"status":"PUBLISH_COMPLETE","publicaly_available_post_id":null})")}),
              Result<std::optional<std::string>>());

    const struct {
        PollMode mode;
        CannedResponse answer;
        std::string message;
    } refusals[] = {
        {PollMode::Drafts, status(R"({"status":"FAILED"})"),
         "TikTok couldn't accept this upload: unknown reason"},
        {PollMode::DirectPost, status(R"({"status":"FAILED","fail_reason":"too_short"})"),
         "TikTok publish failed: too_short"},
        {PollMode::Drafts, status("null"), "TikTok returned no upload status."},
        {PollMode::DirectPost, status("null"), "TikTok returned no publish status."},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(poll(r.mode, {r.answer}),
                  std::unexpected(TikTokError{TikTokErrorKind::Other, r.message}))
            << r.message;
    }

    // Sixty undecided answers: the time-out after 59 pauses, none after the last request.
    const std::size_t before = server_.requests_to(kStatusPath).size();
    const std::size_t waits_before = sleeper.waits().size();
    EXPECT_EQ(poll(PollMode::DirectPost, {status(R"({"status":"publish_complete"})")}),
              std::unexpected(
                  TikTokError{TikTokErrorKind::Other,
                              "Timed out waiting for TikTok to finish processing this video."}));
    EXPECT_EQ(server_.requests_to(kStatusPath).size() - before, 60u);
    EXPECT_EQ(sleeper.waits().size() - waits_before, 59u);
    EXPECT_EQ(poll(PollMode::Drafts, {processing}),
              std::unexpected(TikTokError{TikTokErrorKind::Other,
                                          "Timed out waiting for TikTok to accept this upload."}));

    server_.on("POST", std::string(kStatusPath), {.status = 403});
    RunStop going;
    EXPECT_EQ(poll_until_terminal("tok", "p-1", PollMode::Drafts, going, http_, sleeper),
              std::unexpected(TikTokError{TikTokErrorKind::AuthorizationRequired,
                                          "TikTok access was denied. Please reconnect."}));
}

// A stop ends the polling: made while a status request is under way, no other goes out; made
// before, no request goes out.
TEST_F(PublishApiTest, PollingEndsAtItsStop) {
    brindlecove::testing::FakeSleeper sleeper(clock_);
    struct Case {
        const char* name;
        bool stopped_before;
        std::size_t requests;
    };
    const Case cases[] = {{"stopped during the first request", false, 1},
                          {"stopped before polling", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stop = std::make_shared<RunStop>();
        if (c.stopped_before)
            stop->stop();
        server_.on("POST", std::string(kStatusPath), [stop](const RecordedRequest&) {
            stop->stop();
            return CannedResponse{
                .body = R"({"data":{"status":"PROCESSING_UPLOAD"},"error":{"code":"ok"}})"};
        });
        const std::size_t before = server_.requests_to(kStatusPath).size();
        EXPECT_EQ(poll_until_terminal("tok", "p-1", PollMode::DirectPost, *stop, http_, sleeper),
                  std::unexpected(TikTokError{TikTokErrorKind::Cancelled, "Upload cancelled."}));
        EXPECT_EQ(server_.requests_to(kStatusPath).size() - before, c.requests);
        stop->wait_idle();
    }
}

}  // namespace
}  // namespace brindlecove::connectors::tiktok::publish_api

// The direct post's PostInfo from the draft and the creator's switches, the post's address,
// the register of cancel flags and runs, and a run's states as stored and sent to the page.

#include "connectors/tiktok/publish_runner.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_context.hpp"
#include "connectors/tiktok/publish_run_commands.hpp"
#include "fixture.hpp"
#include "publishing/store.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::tiktok::commands {
namespace {

using publishing::tiktok_drafts::TikTokDirectPostDraft;
using publishing::tiktok_drafts::TikTokPostDraft;

// Another user swaps a folder holding a small video with one holding a video over TikTok's
// limit while runs open the name: the size the limit is judged on is the size of the file the
// run opened and plans its chunks for, so no run ever holds a file over the limit.
TEST(CheckedVideo, TheSizeJudgedIsTheSizeOfTheFileOpened) {
    brindlecove::testing::TempDir root{"bcv-run-video"};
    const std::filesystem::path shared = root.path() / "shared";
    std::filesystem::create_directories(shared / "small");
    std::filesystem::create_directories(shared / "large");
    // The stream is a temporary that closes at the end of the statement, so the five bytes of
    // "video" are on disk before a run can open the file. Five is the size the loop below expects
    // of each file it gets.
    std::ofstream(shared / "small" / "clip.mp4", std::ios::binary) << "video";
    { std::ofstream(shared / "large" / "clip.mp4", std::ios::binary); }
    // The length is set without writing the bytes, so a file system with sparse files spends
    // almost no space on these 5,000,000,000 bytes.
    std::filesystem::resize_file(shared / "large" / "clip.mp4", 5'000'000'000);

    // Read by the swapping thread and set by the test's own, hence atomic.
    std::atomic<bool> done = false;
    std::thread swapper([&] {
        // Both names in the exchange are taken relative to this descriptor. If the folder can't be
        // opened, dir is -1 and the loop and the close are skipped.
        const int dir = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // RENAME_EXCHANGE swaps the two names in one atomic step, so "small" exists at every
        // moment. An open of small/clip.mp4 finds either the 5-byte file or the huge one, not a
        // gap between two renames.
        while (dir >= 0 && !done.load())
            ::renameat2(dir, "small", dir, "large", RENAME_EXCHANGE);
        if (dir >= 0)
            ::close(dir);
    });
    int opened = 0;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        auto file = checked_video((shared / "small" / "clip.mp4").string());
        // A refusal is an ordinary outcome here: the attempt may have met the huge file. Only
        // files that were handed out are judged.
        if (!file)
            continue;
        ++opened;
        // The size is asked of the descriptor, not of the path, because by now the path may lead
        // to the other file.
        struct stat info {};
        ASSERT_EQ(::fstat(file->descriptor(), &info), 0);
        ASSERT_EQ(file->size(), static_cast<std::uint64_t>(info.st_size));
        ASSERT_EQ(file->size(), 5u) << "a run holds a file over the limit";
    }
    // The flag must be set before the join; the swapper loops until it reads true, so the join
    // would otherwise wait for ever.
    done = true;
    swapper.join();
    // Were every attempt refused, the assertions in the loop would have checked nothing and the
    // test would pass without meaning.
    EXPECT_GT(opened, 0);
}

TEST(PostInfo, AnInteractionIsOffWhenTheCreatorOrTheDraftSaysSo) {
    // All four combinations of the two inputs. The expected value is creator_disabled ||
    // !draft_allows: only {false, true} leaves an interaction on, and {true, true} is off although
    // the draft allows it.
    const struct {
        bool creator_disabled, draft_allows, disabled;
    } cases[] = {
        {false, true, false}, {false, false, true}, {true, true, true}, {true, false, true}};
    for (const auto& c : cases) {
        // One row drives all three interactions alike, so this first comparison can't tell them
        // apart; the duet check further down does that.
        TikTokDirectPostDraft draft{.caption = "Hi",
                                    .privacy_level = "MUTUAL_FOLLOW_FRIENDS",
                                    .allow_comment = c.draft_allows,
                                    .allow_duet = c.draft_allows,
                                    .allow_stitch = c.draft_allows,
                                    .disclose_commercial = true,
                                    .brand_organic = true,
                                    .brand_content = false};
        publish_api::TikTokCreatorInfo creator{.comment_disabled = c.creator_disabled,
                                               .duet_disabled = c.creator_disabled,
                                               .stitch_disabled = c.creator_disabled};
        // The draft says what is allowed and PostInfo what is disabled, so the sense is turned
        // round: allow_comment = false gives disable_comment = true. The brand flags keep their
        // sense.
        EXPECT_EQ(post_info(draft, creator),
                  (publish_api::PostInfo{.title = "Hi",
                                         .privacy_level = "MUTUAL_FOLLOW_FRIENDS",
                                         .disable_duet = c.disabled,
                                         .disable_comment = c.disabled,
                                         .disable_stitch = c.disabled,
                                         .brand_content_toggle = false,
                                         .brand_organic_toggle = true}));
        // Each switch on its own.
        creator = {.duet_disabled = true};
        // With the draft allowing everything, a switch that comes out disabled can only have come
        // from the creator. Mixing up two of the three fields would show here.
        draft.allow_comment = draft.allow_duet = draft.allow_stitch = true;
        const auto only_duet = post_info(draft, creator);
        EXPECT_TRUE(only_duet.disable_duet);
        EXPECT_FALSE(only_duet.disable_comment || only_duet.disable_stitch);
    }
    EXPECT_EQ(post_address("maker", "p1"), "https://www.tiktok.com/@maker/video/p1");
}

TEST(CancelState, OneRunPerJobAndTheNewestFlag) {
    TikTokPublishCancelState state;
    // A successful begin_run yields the run's cancel flag and its number. The number is what later
    // tells this run from another one of the same job.
    auto first = state.begin_run("job-1");
    ASSERT_TRUE(first);
    EXPECT_FALSE(state.begin_run("job-1"));  // still running
    auto other = state.begin_run("job-2");
    ASSERT_TRUE(other);
    state.cancel("job-1");
    // Cancelling a job that has no run must be harmless and must not touch the flags of the
    // others.
    state.cancel("unknown");
    EXPECT_TRUE(first->flag->load());
    EXPECT_FALSE(other->flag->load());

    // Ending with the current number frees the job, which is why the next begin_run for job-1
    // succeeds.
    state.end_run("job-1", first->number);
    auto second = state.begin_run("job-1");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->flag->load());     // a new run starts with a new flag
    state.end_run("job-1", first->number);  // the earlier run's end leaves the new mark
    // The refusal proves that the late end_run, with the first run's number, did not free the job
    // while the second run holds it.
    EXPECT_FALSE(state.begin_run("job-1"));
    state.cancel("job-1");
    EXPECT_TRUE(second->flag->load());
}

// Runs the publish functions against the fake server, with a headless context that records the
// events and a sleeper whose pauses a test can hook into. Each test gets a new fixture, but the
// cases looped over inside one test share its events, its cancel flag and its server.
class PublishRunnerTest : public testing::TikTokTest {
  protected:
    // Flattens each recorded event to its name, a space and its state as JSON text, so that one
    // vector comparison checks names, contents and order together.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& event : app_.events())
            out.push_back(event.name + " " + event.payload["state"].dump());
        return out;
    }
    // The expiry lies an hour after the tests' clock start, which leaves the scope as the only
    // thing that differs between the sets stored this way.
    void store_scope(const std::string& scope) {
        secrets_->put(testing::kService, "oauth_tokens",
                      nlohmann::ordered_json{{"access_token", "tok"},
                                             {"refresh_token", nullptr},
                                             {"expires_at", testing::kNow + 3600},
                                             {"scope", scope}}
                          .dump());
    }

    app::HeadlessContext app_{{.data_dir = dir_.path()}};
    publish_api::CancelFlag cancel_{false};
    // Declared before services_run_, which keeps a pointer to it; members are initialised in the
    // order of their declaration.
    brindlecove::testing::FakeSleeper sleeper_{clock_};
    RunServices services_run_{.http = http_, .sleeper = &sleeper_, .clock = &clock_};
};

TEST_F(PublishRunnerTest, AMissingScopeEndsTheRunBeforeAnyPostingRequest) {
    // This scope is enough for the draft upload in the tests below, but not for a direct post.
    store_scope("user.info.basic,video.upload");
    // No clip.mp4 is created here. The message about reconnecting therefore also shows that the
    // scope is judged before a missing video is reported.
    const TikTokDirectPostDraft draft{.video_path = (dir_.path() / "clip.mp4").string()};
    run_direct_post_publish(app_, dir_.path(), "job-1", draft, cancel_, services_run_);
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"(tiktok_direct_post_progress {"status":"failed","message":)"
                            R"("Reconnect TikTok to allow posting"})"}));
    // Counts requests to every path, so a question about the creator before the scope check would
    // fail the test too.
    EXPECT_EQ(server_.request_count(), 0u);

    // The job was not stored: the run writes it with its own data.
    const auto stored = publishing::store::get(dir_.path(), "job-1").value();
    ASSERT_TRUE(stored);
    // With no earlier record to take it from, the creation time comes from the clock. The polling
    // test below covers a job that already has one.
    EXPECT_EQ(stored->created_at_unix, testing::kNow);
    EXPECT_EQ(stored->payload["privacyLevel"], "");
}

// During the pause after the first status request, a person's cancel changes nothing: the
// polling goes on and the job ends as TikTok says. A stop (a disconnect, the clearing) ends the
// polling there, and the job says that the video was sent and its outcome is not known.
TEST_F(PublishRunnerTest, DuringPollingACancelChangesNothingAndAStopEndsIt) {
    store_scope("video.upload");
    const auto path = dir_.path() / "clip.mp4";
    { std::ofstream(path) << "0123456789"; }
    // The upload address names another host, yet its PUT to /u is answered by the same fake
    // server.
    server_.on(
        "POST", "/v2/post/publish/inbox/video/init/",
        {.body =
             R"({"data":{"publish_id":"p-9","upload_url":"https://open-upload.tiktokapis.com/u"},)"
             R"("error":{"code":"ok"}})"});
    server_.on("PUT", "/u", {.status = 200});
    struct Case {
        const char* name;
        bool stop;  // else the person's cancel
        // How many status requests the run should make: three if it polls to the end, one if it
        // ends in the first pause.
        int polls;
        const char* final_state;
    };
    const Case cases[] = {
        {"cancelled", false, 3,
         R"({"status":"published","externalId":"job-2","externalUrl":null})"},
        {"stopped", true, 1,
         R"({"status":"failed","message":"The video was sent to TikTok, but TikTok was )"
         R"(disconnected before it said whether the video reached your drafts. Check your )"
         R"(TikTok inbox."})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context keeps the events of earlier cases, so each case compares only those from
        // this index on.
        const auto before = static_cast<std::ptrdiff_t>(app_.events().size());
        // Shared ownership, because the handler stays registered on the server after this round of
        // the loop has ended.
        auto polls = std::make_shared<int>(0);
        // The counter is raised before it is compared: requests one and two see 1 and 2 and answer
        // PROCESSING_UPLOAD, the third sees 3 and answers SEND_TO_USER_INBOX.
        server_.on("POST", "/v2/post/publish/status/fetch/", [polls](const auto&) {
            return brindlecove::testing::CannedResponse{
                .body = ++*polls < 3
                            ? R"({"data":{"status":"PROCESSING_UPLOAD"},"error":{"code":"ok"}})"
                            : R"({"data":{"status":"SEND_TO_USER_INBOX"},"error":{"code":"ok"}})"};
        });
        // The previous case's hook left the flag set, and a run that started with it set would not
        // test a cancel during polling.
        cancel_ = false;
        // A gate for each case, so that one case's stop can't reach into another.
        auto gate = std::make_shared<RunGate>();
        RunServices services = services_run_;
        services.gate = gate;
        // The hook runs when the publisher pauses. The cancel flag is set in both cases and the
        // gate stopped in one, so the different endings come from the gate alone. It refers to
        // locals of this round, and the next round replaces it before running again.
        sleeper_.set_hook([&](auto) {
            cancel_ = true;
            if (c.stop)
                gate->stop();
        });
        // Puts the job back to a blank record, since both cases use job-2. The odd time 77 can't
        // be mistaken for the clock's, so finding it afterwards shows that the run kept the stored
        // creation time.
        ASSERT_TRUE(publishing::store::upsert(
            dir_.path(), {.id = "job-2", .payload = nullptr, .created_at_unix = 77}));
        run_publish(app_, dir_.path(), "job-2", TikTokPostDraft{path.string()}, cancel_, services);
        const auto all = events();
        // The ten-byte file goes up in one chunk, hence progress at 0 and at 10 only. "processing"
        // is sent once, even in the case that polls three times.
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + before, all.end()),
            (std::vector<std::string>{
                R"(tiktok_publish_progress {"status":"uploading","bytesSent":0,"totalBytes":10})",
                R"(tiktok_publish_progress {"status":"uploading","bytesSent":10,"totalBytes":10})",
                R"(tiktok_publish_progress {"status":"processing"})",
                std::string("tiktok_publish_progress ") + c.final_state}));
        EXPECT_EQ(*polls, c.polls);
        const auto stored = publishing::store::get(dir_.path(), "job-2").value();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->created_at_unix, 77);
        // What is stored and what the page was last told must be the same text, so a page that
        // reloads the job sees the same ending.
        EXPECT_EQ(support::json::to_text(*stored), app_.events().back().payload.dump());
    }
}

// The video is opened once, before TikTok is told its size: whatever is put at its path after
// that (another video, or a link to one) is neither announced nor sent.
TEST_F(PublishRunnerTest, TheVideoAnnouncedAndSentIsTheOneOpened) {
    namespace fs = std::filesystem;
    store_scope("video.upload");
    const fs::path path = dir_.path() / "clip.mp4";
    const fs::path other = dir_.path() / "other.mp4";
    const std::string init_path = "/v2/post/publish/inbox/video/init/";
    server_.on("PUT", "/u", {.status = 200});
    server_.on("POST", "/v2/post/publish/status/fetch/",
               {.body = R"({"data":{"status":"SEND_TO_USER_INBOX"},"error":{"code":"ok"}})"});
    const struct {
        const char* name;
        const char* job;
        bool link;
    } cases[] = {{"another video renamed over it", "job-r", false},
                 {"a link to another video", "job-l", true}};
    // Both files are written anew for each case, because the first case's rename used up other.mp4
    // and left its content under clip.mp4.
    for (const auto& c : cases) {
        { std::ofstream(path) << "0123456789"; }
        { std::ofstream(other) << "another video, of another size"; }
        // The init request is the moment between announcing the size and sending the bytes, so the
        // handler makes the swap there. The paths outlive the runs and are captured by reference;
        // link is copied for each case.
        server_.on("POST", init_path, [&path, &other, link = c.link](const auto&) {
            if (link) {
                // A symlink can't be created over an existing name, so the old name goes first.
                fs::remove(path);
                fs::create_symlink(other, path);
            } else {
                // The rename replaces only the directory entry; the file that the run already
                // holds open keeps its content.
                fs::rename(other, path);
            }
            return brindlecove::testing::CannedResponse{
                .body = R"({"data":{"publish_id":"p-1","upload_url":)"
                        R"("https://open-upload.tiktokapis.com/u"},"error":{"code":"ok"}})"};
        });
        run_publish(app_, dir_.path(), c.job, TikTokPostDraft{path.string()}, cancel_,
                    services_run_);
        // The other file has 30 bytes, so a size read from the path after the swap could not pass
        // for 10.
        EXPECT_EQ(server_.requests_to(init_path).back().body,
                  R"({"source_info":{"source":"FILE_UPLOAD","video_size":10,"chunk_size":10,)"
                  R"("total_chunk_count":1}})")
            << c.name;
        const auto put = server_.requests_to("/u").back();
        // The end of a Content-Range is inclusive: ten bytes are 0-9, with the total after the
        // slash.
        EXPECT_EQ(put.header("Content-Range"), "bytes 0-9/10") << c.name;
        EXPECT_EQ(put.body, "0123456789") << c.name;
        EXPECT_EQ(app_.events().back().payload["state"]["status"], "published") << c.name;
    }
}

}  // namespace
}  // namespace brindlecove::connectors::tiktok::commands

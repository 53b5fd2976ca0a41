// Clearing all local account data, or disconnecting TikTok, while a TikTok upload is under way,
// end to end through the headless driver (the fixture: publish_driver.hpp): the upload's PUT (or
// its first status request, or its renewal at the cloud) is held at the fake, the clearing or
// the disconnect answers, then the request is let go. The run stops, TikTok is asked nothing
// more, the page hears the job's final state and nothing after it, and the job is not left in
// progress. A person's cancel once the video is sent changes nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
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

    // The state of the last TikTok event seen.
    static std::string final_state(const Seen& seen) {
        return seen.events.empty() ? "" : seen.events.back().second["payload"]["state"].dump();
    }
    static bool ended(const Seen& seen) {
        if (seen.events.empty())
            return false;
        const auto status = seen.events.back().second["payload"]["state"]["status"];
        return status == "published" || status == "failed" || status == "cancelled";
    }
    // Starts a run that `gate` holds: saves the job "job-1" as `draft` with `save` and starts it
    // with `start`, reads until both have answered and answers whether `gate` came to hold the
    // run's request. With `cloud_session` the page's cloud session is saved in the encrypted
    // local store first, as the page keeps it there (call 5).
    ::testing::AssertionResult start_held(driver::Session& session, Seen& seen, const char* save,
                                          const char* start, const json& draft, RequestGate& gate,
                                          bool cloud_session = false) {
        if (cloud_session)
            session.send(5, "secure_local_store_save",
                         {{"namespace", "cloud_auth_session"},
                          {"value", json{{"token", kCloudSession}}.dump()}});
        session.send(0, save, {{"jobId", "job-1"}, {"draft", draft}});
        session.send(1, start, {{"jobId", "job-1"}});
        const std::size_t answers = cloud_session ? 3 : 2;
        read_until(session, seen, [&] { return seen.answers.size() == answers; });
        if (gate.wait_held())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "nothing was held";
    }
    // Sends what is left of the input, lets `gate` go and reads the driver to its end.
    void finish(driver::Session& session, Seen& seen, RequestGate& gate) {
        gate.release();
        session.close_input();
        while (auto line = session.read_line(std::chrono::seconds(30)))
            record(*line, seen);
        EXPECT_TRUE(session.wait());
    }

    std::shared_ptr<RequestGate> gate_ = std::make_shared<RequestGate>();
};

constexpr const char* kTikTokToken = "/v2/oauth/token/";
constexpr const char* kDraftSentUnknown =
    R"({"status":"failed","message":"The video was sent to TikTok, but TikTok was disconnected )"
    R"(before it said whether the video reached your drafts. Check your TikTok inbox."})";
constexpr const char* kPostSentUnknown =
    R"({"status":"failed","message":"The video was sent to TikTok, but TikTok was disconnected )"
    R"(before it said whether the post was published. Check your TikTok profile."})";
constexpr const char* kDraftSentCleared =
    R"({"status":"failed","message":"The video was sent to TikTok, but this computer's account )"
    R"(data was cleared before TikTok said whether the video reached your drafts. Check your )"
    R"(TikTok inbox."})";
// Stopped before the video was sent: what stopped the post, and that nothing reached TikTok.
constexpr const char* kPostStoppedByClearing =
    R"({"status":"failed","message":"This post was stopped before its video was sent, because )"
    R"(this computer's account data was cleared. Nothing reached TikTok: connect TikTok and post )"
    R"(it again."})";
constexpr const char* kPostStoppedByDisconnect =
    R"({"status":"failed","message":"This post was stopped before its video was sent, because )"
    R"(TikTok was disconnected on this computer. Nothing reached TikTok: connect TikTok and post )"
    R"(it again."})";
constexpr const char* kPostStoppedBySignIn =
    R"({"status":"failed","message":"This post was stopped before its video was sent, because )"
    R"(another TikTok account was signed in on this computer. Nothing reached TikTok: post it )"
    R"(again from the account you want it on."})";
constexpr const char* kPostStoppedByPull =
    R"({"status":"failed","message":"This post was stopped before its video was sent, because )"
    R"(\"Bring my accounts\" brought another TikTok account to this computer. Nothing reached )"
    R"(TikTok: post it again from the account you want it on."})";

TEST_F(TikTokPublishClearing, AnUploadOvertakenByTheClearingStopsAndWritesNothingBack) {
    struct Case {
        const char* name;
        const char* save;
        const char* start;
        const char* init;
        std::uint64_t size;  // one chunk, or the first of three
        // Once every byte of the last chunk went, the video counts as sent.
        const char* final_state;
    };
    const Case cases[] = {
        {"into drafts, its only chunk held", "tiktok_publish_save_draft", "tiktok_publish_start",
         kDraftInit, 5'000'000, kDraftSentCleared},
        {"direct post, its first of three chunks held", "tiktok_direct_post_save_draft",
         "tiktok_direct_post_start", kDirectInit, kTotal, kPostStoppedByClearing},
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
        ASSERT_TRUE(start_held(session, seen, c.save, c.start, draft, *gate))
            << "the upload never started";
        session.send(2, "local_account_data_clear", {{"identityIds", json::array()}});
        read_until(session, seen, [&] { return seen.answers.contains(2); });
        EXPECT_EQ(seen.answers[2].dump(), R"({"id":2,"ok":true,"value":[]})");
        EXPECT_FALSE(fs::exists(data() / "publishing_jobs.json"));

        // The driver ends once its runs have: whatever the run did is read by then.
        finish(session, seen, *gate);

        for (const auto& [late, event] : seen.events)
            EXPECT_FALSE(late) << "an event after the clearing: " << event;
        ASSERT_FALSE(seen.events.empty());
        EXPECT_EQ(final_state(seen), c.final_state);
        EXPECT_FALSE(fs::exists(data() / "publishing_jobs.json"))
            << driver::read_file(data() / "publishing_jobs.json");
        EXPECT_EQ(server_.requests_to(kUpload).size() - puts, 1u) << "another chunk went up";
        EXPECT_EQ(server_.requests_to(kStatus).size() - statuses, 0u) << "the post went on";
    }
}

TEST_F(TikTokPublishClearing, AnUploadOvertakenByTheDisconnectStopsAndSaysWhy) {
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
    ASSERT_TRUE(start_held(session, seen, "tiktok_direct_post_save_draft",
                           "tiktok_direct_post_start", direct_draft(video(kTotal)), *gate))
        << "the upload never started";
    session.send(2, "tiktok_disconnect", json::object());
    read_until(session, seen, [&] { return seen.answers.contains(2); });
    EXPECT_EQ(seen.answers[2].dump(), R"({"id":2,"ok":true,"value":null})");

    finish(session, seen, *gate);

    for (const auto& [late, event] : seen.events)
        EXPECT_FALSE(late) << "an event after the disconnect: " << event;
    EXPECT_EQ(server_.requests_to(kUpload).size(), 1u) << "another chunk went up";
    EXPECT_EQ(server_.requests_to(kStatus).size(), 0u) << "the post went on";
    EXPECT_EQ(stored_job("job-1")["state"].dump(), kPostStoppedByDisconnect);
    ASSERT_FALSE(seen.events.empty()) << "the page never heard that the job ended";
    EXPECT_EQ(final_state(seen), kPostStoppedByDisconnect);
}

// Stopped once every byte is sent, while TikTok processes the video: the polling asks no more,
// and the job says that the video was sent and that what TikTok made of it is not known.
TEST_F(TikTokPublishClearing, StatusPollingOvertakenByTheClearingOrTheDisconnectAsksNoMore) {
    struct Case {
        const char* name;
        const char* stop;  // the command that stops the run
        std::string answer;
        bool direct;
        const char* final_state;
    };
    const Case cases[] = {
        {"the clearing, into drafts", "local_account_data_clear",
         R"({"id":2,"ok":true,"value":[]})", false, kDraftSentCleared},
        {"the disconnect, into drafts", "tiktok_disconnect", R"({"id":2,"ok":true,"value":null})",
         false, kDraftSentUnknown},
        {"the disconnect, a direct post", "tiktok_disconnect", R"({"id":2,"ok":true,"value":null})",
         true, kPostSentUnknown},
    };
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker"})")});
    for (const char* init : {kDraftInit, kDirectInit})
        server_.on("POST", init,
                   {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=5")});
    server_.on("PUT", kUpload, {.status = 201});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gate = gate_ = std::make_shared<RequestGate>();
        server_.on("POST", kStatus, [gate](const RecordedRequest&) {
            gate->hold();
            return CannedResponse{.body = ok(R"({"status":"PROCESSING_UPLOAD"})")};
        });
        store_scope("user.info.basic,video.list,video.upload,video.publish");
        const std::size_t statuses = server_.requests_to(kStatus).size();
        const std::string path = video(5'000'000);

        Seen seen;
        driver::Session session(flags(), env());
        ASSERT_TRUE(start_held(
            session, seen, c.direct ? "tiktok_direct_post_save_draft" : "tiktok_publish_save_draft",
            c.direct ? "tiktok_direct_post_start" : "tiktok_publish_start",
            c.direct ? direct_draft(path) : json{{"videoPath", path}}, *gate))
            << "the polling never started";
        session.send(2, c.stop,
                     c.stop == std::string("tiktok_disconnect")
                         ? json::object()
                         : json{{"identityIds", json::array()}});
        read_until(session, seen, [&] { return seen.answers.contains(2); });
        EXPECT_EQ(seen.answers[2].dump(), c.answer);

        gate->release();
        // The driver ends at the end of its input, runs or not: it stays up for longer than the
        // 2-second pause after which a run that went on would ask again.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server_.requests_to(kStatus).size() < statuses + 2 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finish(session, seen, *gate);

        for (const auto& [late, event] : seen.events)
            EXPECT_FALSE(late) << "an event after the stop: " << event;
        EXPECT_EQ(server_.requests_to(kStatus).size() - statuses, 1u) << "the polling went on";
        EXPECT_EQ(final_state(seen), c.final_state) << "the page never heard how the job ended";
        if (c.stop == std::string("tiktok_disconnect"))
            EXPECT_EQ(stored_job("job-1")["state"].dump(), c.final_state);
        else
            EXPECT_FALSE(fs::exists(data() / "publishing_jobs.json"));
    }
}

// A person's cancel once every byte is sent: the polling goes on and the job ends as TikTok says.
TEST_F(TikTokPublishClearing, ACancelOnceTheVideoIsSentChangesNothing) {
    struct Case {
        const char* name;
        bool direct;
        const char* decided;  // TikTok's second status
        const char* final_state;
    };
    const Case cases[] = {
        {"into drafts", false, R"({"status":"SEND_TO_USER_INBOX"})",
         R"({"status":"published","externalId":"job-1","externalUrl":null})"},
        {"a direct post", true,
         R"({"status":"PUBLISH_COMPLETE","publicaly_available_post_id":["p1"]})",
         R"({"status":"published","externalId":"p1","externalUrl":)"
         R"("https://www.tiktok.com/@maker/video/p1"})"},
    };
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker"})")});
    for (const char* init : {kDraftInit, kDirectInit})
        server_.on("POST", init,
                   {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=5")});
    server_.on("PUT", kUpload, {.status = 201});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gate = gate_ = std::make_shared<RequestGate>();
        auto asked = std::make_shared<std::atomic<int>>(0);
        server_.on("POST", kStatus,
                   [gate, asked, decided = std::string(c.decided)](const RecordedRequest&) {
                       if (++*asked > 1)
                           return CannedResponse{.body = ok(decided)};
                       gate->hold();
                       return CannedResponse{.body = ok(R"({"status":"PROCESSING_UPLOAD"})")};
                   });
        const std::string path = video(5'000'000);

        Seen seen;
        driver::Session session(flags(), env());
        ASSERT_TRUE(start_held(
            session, seen, c.direct ? "tiktok_direct_post_save_draft" : "tiktok_publish_save_draft",
            c.direct ? "tiktok_direct_post_start" : "tiktok_publish_start",
            c.direct ? direct_draft(path) : json{{"videoPath", path}}, *gate))
            << "the polling never started";
        session.send(2, c.direct ? "tiktok_direct_post_cancel" : "tiktok_publish_cancel",
                     {{"jobId", "job-1"}});
        read_until(session, seen, [&] { return seen.answers.contains(2); });
        EXPECT_EQ(seen.answers[2].dump(), R"({"id":2,"ok":true,"value":null})");
        gate->release();
        read_until(session, seen, [&] { return ended(seen); });
        finish(session, seen, *gate);

        EXPECT_EQ(final_state(seen), c.final_state);
        EXPECT_EQ(stored_job("job-1")["state"].dump(), c.final_state);
        EXPECT_EQ(asked->load(), 2);
    }
}

// A run that renews its expired set at the cloud when TikTok is disconnected: once the
// disconnect has answered, nothing goes to TikTok with the removed set (no renewal of its refresh
// token with TikTok itself, no creator info, no start of an upload); the job reads cancelled,
// and the page hears so before the disconnect answers, and nothing of that run afterwards.
TEST_F(TikTokPublishClearing, ARunStartingAsTikTokDisconnectsSendsNothingWithTheRemovedSet) {
    client_secret_ = kClientSecret;  // so the cloud's failure leads to TikTok's own renewal
    store_scope("user.info.basic,video.list,video.upload,video.publish", -5);
    // The set's account, as its first read paired it: the renewal asks the cloud for it.
    std::ofstream(data() / "cloud_identity_map.json") << R"({"tiktok":"OID1"})";
    const auto gate = gate_;
    server_.on("GET", "/api/v1/workspaces", [gate](const RecordedRequest&) {
        gate->hold();
        return CannedResponse{.status = 503};
    });
    server_.on("POST", kTikTokToken,
               {.body = json{{"access_token", "act.renewed-after-the-end"},
                             {"expires_in", 86400},
                             {"refresh_token", "rft.renewed-after-the-end"},
                             {"open_id", "OID1"}}
                            .dump()});
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker"})")});
    server_.on("POST", kDirectInit,
               {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=5")});
    server_.on("PUT", kUpload, {.status = 201});

    Seen seen;
    driver::Session session(flags(), env());
    ASSERT_TRUE(start_held(session, seen, "tiktok_direct_post_save_draft",
                           "tiktok_direct_post_start", direct_draft(video(kTotal)), *gate, true))
        << "the renewal never asked the cloud";
    session.send(2, "tiktok_disconnect", json::object());
    read_until(session, seen, [&] { return seen.answers.contains(2); });
    EXPECT_EQ(seen.answers[2].dump(), R"({"id":2,"ok":true,"value":null})");
    std::vector<std::string> before;
    for (const auto& [late, event] : seen.events)
        before.push_back(event["payload"]["state"].dump());

    // The run goes on once the cloud has answered. It has ended when the job starts again; that
    // run finds no set and fails at once.
    gate->release();
    for (int id = 10;; ++id) {
        session.send(id, "tiktok_direct_post_start", {{"jobId", "job-1"}});
        read_until(session, seen, [&] { return seen.answers.contains(id); });
        if (seen.answers[id]["ok"] == true)
            break;
        ASSERT_NE(seen.answers[id].dump().find("already running"), std::string::npos)
            << seen.answers[id];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    read_until(session, seen, [&] { return ended(seen) && seen.events.back().first; });
    finish(session, seen, *gate);

    for (const char* path : {kTikTokToken, kCreatorInfo, kDirectInit, kUpload})
        EXPECT_EQ(server_.requests_to(path).size(), 0u) << path << " was asked";
    ASSERT_FALSE(before.empty()) << "the page never heard that the job ended";
    EXPECT_EQ(before.back(), kPostStoppedByDisconnect);
    EXPECT_EQ(final_state(seen), R"({"status":"failed","message":"No TikTok session is stored."})");
    EXPECT_EQ(seen.events.size() - before.size(), 1u) << "the stopped run wrote again";
}

constexpr const char* kPostAccountChanged =
    R"({"status":"failed","message":"The video was sent to TikTok, but another TikTok account )"
    R"(was signed in on this computer before TikTok said whether the post was published. Check )"
    R"(the profile of the TikTok account it was sent from."})";
constexpr const char* kPostPulledOther =
    R"({"status":"failed","message":"The video was sent to TikTok, but \"Bring my accounts\" )"
    R"(brought another TikTok account to this computer before TikTok said whether the post was )"
    R"(published. Check the profile of the TikTok account it was sent from."})";

// While a chunk of a direct post waits for TikTok's answer, the person cancels, TikTok is
// disconnected, another TikTok account is signed in, or a pull stores another account's set.
// During the last chunk every byte of the video has been sent: a cancel changes nothing and the
// job ends as TikTok says, a stop ends it saying the video was sent and what stopped it. During
// an earlier chunk a change of account ends the old account's run as a disconnect does: no
// further chunk or status request goes to TikTok.
TEST_F(TikTokPublishClearing, AnActDuringAChunkEndsTheRunAsWhatIsKnownOfItSays) {
    enum class Act { Cancel, Disconnect, SignIn, Pull };
    struct Case {
        const char* name;
        Act act;
        std::uint64_t size;  // one chunk, or three of which the first is held
        const char* final_state;
        std::size_t puts;
        std::size_t statuses;
    };
    const char* published = R"({"status":"published","externalId":"p1","externalUrl":)"
                            R"("https://www.tiktok.com/@maker/video/p1"})";
    const Case cases[] = {
        {"a cancel during the last chunk", Act::Cancel, 5'000'000, published, 1, 1},
        {"a disconnect during the last chunk", Act::Disconnect, 5'000'000, kPostSentUnknown, 1, 0},
        {"a sign-in during the last chunk", Act::SignIn, 5'000'000, kPostAccountChanged, 1, 0},
        {"a pull of another account during the last chunk", Act::Pull, 5'000'000, kPostPulledOther,
         1, 0},
        {"a sign-in during the first of three chunks", Act::SignIn, kTotal, kPostStoppedBySignIn, 1,
         0},
        {"a pull of another account during the first of three chunks", Act::Pull, kTotal,
         kPostStoppedByPull, 1, 0},
    };
    server_.on("POST", kCreatorInfo,
               {.body = ok(R"({"creator_username":"maker","creator_nickname":"Maker"})")});
    server_.on("POST", kDirectInit,
               {.body = init_answer("https://open-upload.tiktokapis.com/upload/?upload_id=5")});
    server_.on(
        "POST", kStatus,
        {.body = ok(R"({"status":"PUBLISH_COMPLETE","publicaly_available_post_id":["p1"]})")});
    // Another account: through the broker's sign-in, or from the cloud.
    server_.on("POST", "/api/v1/oauth-broker/requests",
               {.body = R"({"requestId":"req-1","authorizeUrl":)"
                        R"("https://api.brindlecove.com/authorize/req-1",)"
                        R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
    server_.on("POST", "/api/v1/oauth-broker/requests/req-1/claim",
               {.body = json{{"provider", "tiktok"},
                             {"tokenSet",
                              {{"accessToken", "act.another-account-9b0"},
                               {"expiresAtUnix", 4'000'000'000},
                               {"scope", "user.info.basic,video.publish"}}}}
                            .dump()});
    server_.on("GET", "/api/v1/workspaces", {.body = R"([{"id":"ws-1"}])"});
    server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
               {.body = R"([{"id":"pi-tt","provider":"tiktok","providerAccountId":"OID2",)"
                        R"("identityType":"account"}])"});
    server_.on("GET", "/api/v1/platform-identities/pi-tt/tokens",
               {.body = R"({"tokens":[{"tokenKind":"access","token":"act.another-account-9b0",)"
                        R"("expiresAtIso":"2099-01-01T00:00:00Z"}]})"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gate = gate_ = std::make_shared<RequestGate>();
        server_.on("PUT", kUpload, [gate](const RecordedRequest&) {
            gate->hold();
            return CannedResponse{.status = 201};
        });
        store_scope("user.info.basic,video.list,video.upload,video.publish");
        fs::remove(data() / "cloud_identity_map.json");
        const std::size_t puts = server_.requests_to(kUpload).size();
        const std::size_t statuses = server_.requests_to(kStatus).size();

        Seen seen;
        driver::Session session(flags(), env());
        ASSERT_TRUE(start_held(session, seen, "tiktok_direct_post_save_draft",
                               "tiktok_direct_post_start", direct_draft(video(c.size)), *gate,
                               true))
            << "the upload never started";
        switch (c.act) {
            case Act::Cancel:
                session.send(2, "tiktok_direct_post_cancel", {{"jobId", "job-1"}});
                break;
            case Act::Disconnect:
                session.send(2, "tiktok_disconnect", json::object());
                break;
            case Act::SignIn:
                session.send(2, "tiktok_login", json::object());
                break;
            case Act::Pull:
                // The run's set has expired by now: the pull may replace it.
                store_scope("user.info.basic,video.list,video.upload,video.publish", -60);
                session.send(2, "cloud_pull_identities", json::object());
                break;
        }
        read_until(session, seen, [&] { return seen.answers.contains(2); });
        // A sign-in whose first read of the account fails keeps its set all the same.
        if (c.act != Act::SignIn) {
            EXPECT_EQ(seen.answers[2]["ok"], true) << seen.answers[2];
        }
        if (c.act == Act::SignIn || c.act == Act::Pull) {
            const auto stored = keyring_.lookup(kTokens);
            ASSERT_TRUE(stored && *stored);
            EXPECT_EQ(json::parse(**stored)["access_token"], "act.another-account-9b0");
        }
        gate->release();
        if (c.act == Act::Cancel)
            read_until(session, seen, [&] { return ended(seen); });
        finish(session, seen, *gate);

        if (c.act != Act::Cancel) {
            for (const auto& [late, event] : seen.events)
                EXPECT_FALSE(late) << "an event after the act: " << event;
        }
        EXPECT_EQ(final_state(seen), c.final_state) << "the page never heard how the job ended";
        EXPECT_EQ(stored_job("job-1")["state"].dump(), c.final_state);
        EXPECT_EQ(server_.requests_to(kUpload).size() - puts, c.puts) << "another chunk went up";
        EXPECT_EQ(server_.requests_to(kStatus).size() - statuses, c.statuses);
    }
}

}  // namespace

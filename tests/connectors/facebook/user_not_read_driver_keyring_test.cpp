// A Facebook Pages sign-in whose read of the user fails, end to end through the headless driver
// (late_flow_fixture.hpp: the real keyring of the private session, loopback TLS fakes of the
// cloud's broker and token refresh and of graph.facebook.com). Graph answers GET /me with 503 for
// the first reads; the sign-in keeps its set and pairs the user as not read yet. The first good
// read of the user pairs it, whether the sign-in's own refresh makes it or a later sync, and the
// next renewal then asks the cloud for that user and stores what it renews.

#include <cstddef>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/late_flow_fixture.hpp"
#include "testing/secrets_scan.hpp"

namespace {

using namespace brindlecove::testing::late_flow;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;

constexpr const char* kUserToken = "EAAB-user-not-read-6f0";
constexpr const char* kRenewed = "renewed-not-read-U1-a3c";

struct Family {
    std::string key = "facebook";
    std::string new_token = kUserToken;
    std::string new_refresh;  // none: Graph hands out no refresh token
};

struct Case {
    const char* name;
    std::size_t failing_reads;  // how many reads of the user answer 503
    bool paired_by_sign_in;     // whether the sign-in's own refresh pairs the user
};

class FacebookUserNotReadDriverTest : public LateFlowDriverTest {
  protected:
    void TearDown() override {
        (void)keyring_.clear({kPageService, "page_token:P1"});
        LateFlowDriverTest::TearDown();
    }

    void serve(std::size_t failing_reads) {
        server_.on("GET", "/v21.0/me", [this, failing_reads](const RecordedRequest&) {
            const std::lock_guard lock(mutex_);
            if (user_reads_++ < failing_reads)
                return CannedResponse{.status = 503, .body = "{}"};
            return CannedResponse{.body = R"({"id":"U1","name":"Ann"})"};
        });
        server_.on("GET", "/v21.0/me/permissions",
                   {.body = R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
                            R"({"permission":"pages_read_engagement","status":"granted"}]})"});
        server_.on("GET", "/v21.0/me/accounts",
                   {.body = json{{"data",
                                  {{{"id", "P1"},
                                    {"name", "Page One"},
                                    {"access_token", kPageToken},
                                    {"tasks", {"CREATE_CONTENT"}}}}}}
                                .dump()});
        server_.on("GET", "/v21.0/P1", {.body = R"({"id":"P1","name":"Page One","fan_count":4})"});
        for (const char* empty : {"/v21.0/P1/posts", "/v21.0/P1/conversations"})
            server_.on("GET", empty, {.body = R"({"data":[]})"});
        serve_sign_in(Family{}, {"U1"});
        server_.on("POST", kCloudRefresh, [](const RecordedRequest& r) {
            const std::string account = json::parse(r.body).value("providerAccountId", "");
            if (account != "U1")
                return CannedResponse{.status = 404, .body = "{}"};
            return CannedResponse{.body = json{{"tokens",
                                                {{{"tokenKind", "access"},
                                                  {"token", kRenewed},
                                                  {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                              .dump()};
        });
    }

    std::string pairing() const {
        return json::parse(driver::read_file(data() / "cloud_identity_map.json"))
            .value("facebook", std::string("(none)"));
    }

    std::mutex mutex_;
    std::size_t user_reads_ = 0;
};

TEST_F(FacebookUserNotReadDriverTest, TheFirstGoodReadOfTheUserPairsItForTheCloudsRenewal) {
    const Case cases[] = {
        {"the sign-in's read fails, its refresh reads the user", 1, true},
        {"the sign-in's read and its refresh's fail, a sync reads the user", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_items();
        fs::remove_all(data());
        fs::create_directories(data());
        user_reads_ = 0;
        serve(c.failing_reads);
        auto run = start(Family{});

        const auto login = seen(run->call(next_id_++, "facebook_login"));
        ASSERT_EQ(login["ok"], true) << login;
        EXPECT_EQ(login["value"]["pageId"], "P1");
        EXPECT_EQ(stored_token(Family{}), kUserToken);
        EXPECT_EQ(pairing(), c.paired_by_sign_in ? "U1" : "");

        const auto synced = seen(run->call(next_id_++, "facebook_sync"));
        ASSERT_EQ(synced["ok"], true) << synced;
        EXPECT_EQ(pairing(), "U1");

        // The renewal asks the cloud for the user read, and keeps what it renews.
        const std::size_t before = server_.requests_to(kCloudRefresh).size();
        const auto renewed = seen(run->call(next_id_++, "facebook_refresh_token"));
        EXPECT_EQ(renewed["ok"], true) << renewed;
        const auto asked = server_.requests_to(kCloudRefresh);
        ASSERT_EQ(asked.size(), before + 1);
        EXPECT_EQ(json::parse(asked.back().body)["providerAccountId"], "U1");
        EXPECT_EQ(stored_token(Family{}), kRenewed);

        run.reset();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kCloudSession, kUserToken, kPageToken, kRenewed},
             .texts = seen_});
    }
}

}  // namespace

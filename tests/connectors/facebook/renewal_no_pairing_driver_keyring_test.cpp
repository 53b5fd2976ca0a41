// A Facebook Pages renewal on a computer that records no pairing for its user (an install from
// before pairings that has not synced since), end to end through the headless driver
// (late_flow_fixture.hpp: the real keyring of the private session, loopback TLS fakes of the
// cloud and of graph.facebook.com). The workspace holds only a colleague's account. The renewal,
// asked for directly or by the card's restore once the token is due, learns whose the stored token
// is from Graph's /me before it asks the cloud anything; it renews that user only, never the
// colleague, and with no answer from Graph it asks the cloud for nothing. The person's token,
// Page token and Pages stay as they were.

#include <atomic>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"
#include "testing/late_flow_fixture.hpp"
#include "testing/secrets_scan.hpp"

namespace {

using namespace brindlecove::testing::late_flow;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;

constexpr const char* kUserToken = "EAAB-own-user-no-pairing-1c7";
constexpr const char* kColleagueToken = "EAAB-colleague-renewed-8e2";
constexpr const char* kOwnRenewed = "EAAB-own-renewed-no-pairing-44d";

// The family the late-flow fixture starts the driver for.
struct Family {
    std::string key = "facebook";
    std::string new_token = kUserToken;
    std::string new_refresh;  // none: Graph hands out no refresh token
};

struct Case {
    const char* name;
    const char* command;
    int me_status;                      // Graph's answer to /me with the stored token
    std::vector<std::string> accounts;  // the workspace's Facebook user accounts
    const char* stored_after;           // the user token the keyring holds afterwards
    bool cloud_listed;                  // whether the cloud was asked for its accounts
    const char* said = nullptr;         // what the answer's message holds, when it says
};

class FacebookRenewalNoPairingDriverTest : public LateFlowDriverTest {
  protected:
    void serve(const Case& c) {
        server_.on("GET", "/v21.0/me", [status = c.me_status](const RecordedRequest& r) {
            if (status != 200 || !made_with(r, kUserToken))
                return CannedResponse{.status = status == 200 ? 401 : status, .body = "{}"};
            return CannedResponse{.body = R"({"id":"U1","name":"Ann"})"};
        });
        json identities = json::array();
        for (const std::string& account : c.accounts)
            identities.push_back({{"provider", "facebook"},
                                  {"providerAccountId", account},
                                  {"identityType", "account"}});
        server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   CannedResponse{.body = identities.dump()});
        server_.on("POST", kCloudRefresh, [](const RecordedRequest& r) {
            const std::string account = json::parse(r.body).value("providerAccountId", "");
            return CannedResponse{
                .body = json{{"tokens",
                              {{{"tokenKind", "access"},
                                {"token", account == "U1" ? kOwnRenewed : kColleagueToken},
                                {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                            .dump()};
        });
    }

    // The person's set, due for renewal, and the Pages its last sync cached, naming no user.
    void store_own_set() {
        ASSERT_TRUE(
            keyring_.store({service("facebook"), kAccount}, json{{"access_token", kUserToken},
                                                                 {"expires_at", now_unix() + 3600},
                                                                 {"scope", "pages_show_list"}}
                                                                .dump()));
        std::ofstream(data() / "facebook_cache.json")
            << R"({"accounts":{},"managed_pages":[{"page_id":"P1","name":"Page One"}],)"
               R"("post_comments":{}})";
    }

    std::optional<std::string> page_token() {
        auto stored = keyring_.lookup({kPageService, "page_token"});
        EXPECT_TRUE(stored);
        if (!stored || !*stored)
            return std::nullopt;
        return json::parse(**stored)["access_token"].get<std::string>();
    }
};

TEST_F(FacebookRenewalNoPairingDriverTest, TheRenewalTakesNoOtherAccountThanTheSetsOwn) {
    const std::vector<Case> cases = {
        {"the renewal, a colleague alone in the workspace",
         "facebook_refresh_token",
         200,
         {"U2"},
         kUserToken,
         true},
        {"the card's restore, a colleague alone in the workspace",
         "facebook_try_restore",
         200,
         {"U2"},
         kUserToken,
         true},
        {"the renewal, Graph does not say whose the token is",
         "facebook_refresh_token",
         503,
         {"U2"},
         kUserToken,
         false},
        {"the card's restore, Graph does not say whose the token is",
         "facebook_try_restore",
         503,
         {"U2"},
         kUserToken,
         false},
        {"the renewal, the person's account beside the colleague's",
         "facebook_refresh_token",
         200,
         {"U2", "U1"},
         kOwnRenewed,
         true},
        // A token Graph refuses names no account any more, and no sync can run with it: the
        // answer says the way out that works, never to sync.
        {"the renewal, Graph refuses the token",
         "facebook_refresh_token",
         401,
         {"U2"},
         kUserToken,
         false,
         "The Facebook sign-in on this computer expired before it was read which account it "
         "belongs to, so the Brindlecove cloud cannot refresh it. Sign in to Facebook again, or "
         "use \"Bring my accounts\" if your workspace holds this account."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_items();
        fs::remove_all(data());
        fs::create_directories(data());
        ASSERT_TRUE(keyring_.store({kPageService, "page_token"},
                                   json{{"page_id", "P1"}, {"access_token", kPageToken}}.dump()));
        const std::size_t refreshes = server_.requests_to(kCloudRefresh).size();
        const std::size_t listings = server_.requests_to("/api/v1/workspaces").size();
        serve(c);
        store_own_set();
        auto run = start(Family{});

        const auto answered = seen(run->call(next_id_++, c.command));
        if (c.said != nullptr) {
            EXPECT_EQ(answered["error"]["message"], c.said) << answered;
        }
        EXPECT_EQ(stored_token_of("facebook"), c.stored_after);
        EXPECT_EQ(page_token(), kPageToken);
        const auto asked = server_.requests_to(kCloudRefresh);
        for (std::size_t i = refreshes; i < asked.size(); ++i)
            EXPECT_EQ(json::parse(asked[i].body)["providerAccountId"], "U1") << asked[i].body;
        EXPECT_EQ(server_.requests_to("/api/v1/workspaces").size() > listings, c.cloud_listed);
        if (std::string(c.stored_after) == kUserToken) {
            EXPECT_EQ(asked.size(), refreshes);
        }

        run.reset();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kCloudSession, kUserToken, kPageToken, kColleagueToken, kOwnRenewed},
             .texts = seen_});
    }
}

// The card's restore renews while Graph's /me, asked whose the token is, does not answer; the
// person disconnects meanwhile. The disconnect cuts the question off: the restore answers while
// Graph still holds its answer, and the cloud is asked nothing for the removed account.
TEST_F(FacebookRenewalNoPairingDriverTest, ADisconnectEndsARenewalThatWaitsOnGraph) {
    ASSERT_TRUE(keyring_.store({kPageService, "page_token"},
                               json{{"page_id", "P1"}, {"access_token", kPageToken}}.dump()));
    serve(Case{"", "", 200, {"U1"}, kUserToken, false});
    std::atomic<int> answered_me{0};
    server_.on("GET", "/v21.0/me", [this, &answered_me](const RecordedRequest&) {
        gate_.wait();
        ++answered_me;
        return CannedResponse{.body = R"({"id":"U1","name":"Ann"})"};
    });
    store_own_set();
    auto run = start(Family{});
    const std::size_t listings = server_.requests_to("/api/v1/workspaces").size();

    gate_.open(false);
    const std::size_t asked_me = server_.requests_to("/v21.0/me").size();
    const int held = next_id_++;
    run->send(held, "facebook_try_restore");
    ASSERT_TRUE(arrives([&] { return server_.requests_to("/v21.0/me").size(); }, asked_me));
    const auto disconnected = seen(run->call(next_id_++, "facebook_disconnect"));
    EXPECT_EQ(disconnected["ok"], true) << disconnected;
    const auto restored = seen(run->answer(held));
    EXPECT_EQ(answered_me.load(), 0) << "the restore waited for Graph's answer";
    EXPECT_EQ(restored["ok"], false) << restored;
    EXPECT_EQ(restored["error"]["kind"], "NotConnected") << restored;
    gate_.open(true);

    EXPECT_EQ(server_.requests_to("/api/v1/workspaces").size(), listings);
    EXPECT_TRUE(server_.requests_to(kCloudRefresh).empty());
    EXPECT_EQ(stored_token_of("facebook"), std::nullopt);

    run.reset();
    // Cut off, not run out: the client's own time limit would answer as late as the gate.
    EXPECT_NE(brindlecove::testing::driver::log_text(data()).find("the request was stopped"),
              std::string::npos);
    brindlecove::testing::expect_no_secret_leaked(
        {.data_dir = data(),
         .secrets = {kCloudSession, kUserToken, kPageToken, kColleagueToken, kOwnRenewed},
         .texts = seen_});
}

}  // namespace

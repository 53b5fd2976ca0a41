// A sign-in overtaken by the cloud pull, end to end through the headless driver for the five
// families the pull brings (YouTube, TikTok, Spotify, Instagram, Facebook Pages): the real
// keyring of the private session and loopback TLS fakes of the cloud (late_flow_fixture.hpp).
// While the sign-in's claim waits at the cloud's broker, "Bring my accounts" stores the
// workspace's set; the sign-in then stores nothing and says that a sign-in brought from the
// cloud was saved meanwhile, never that another sign-in was.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/framework/token_upkeep.hpp"
#include "testing/late_flow_fixture.hpp"
#include "testing/request_gate.hpp"

namespace {

using namespace brindlecove::testing::late_flow;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;
namespace upkeep = brindlecove::connectors::framework::token_upkeep;

struct Family {
    std::string key;
    std::string identity_type;  // as the workspace lists the account
    std::string new_token;      // the set the sign-in hands out
    std::string new_refresh;
};

std::string pulled_token(const Family& family) {
    return "pulled-over-sign-in-" + family.key + "-5e9";
}

std::vector<Family> families() {
    const auto family = [](std::string key, std::string type) {
        return Family{key, std::move(type), "signed-in-overtaken-" + key + "-c20", {}};
    };
    return {family("youtube", "channel"), family("tiktok", "account"), family("spotify", "account"),
            family("instagram", "business"), family("facebook", "account")};
}

class SignInOvertakenByPullDriverTest : public LateFlowDriverTest {};

TEST_F(SignInOvertakenByPullDriverTest, TheSignInSaysTheCloudsSetWasSavedMeanwhile) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.key);
        clear_items();
        serve_sign_in(family, {"acct-pulled"});
        const std::string identity = "pi-" + family.key;
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   CannedResponse{.body = json::array({{{"id", identity},
                                                        {"provider", family.key},
                                                        {"providerAccountId", "acct-pulled"},
                                                        {"identityType", family.identity_type}}})
                                              .dump()});
        server_.on("GET", "/api/v1/platform-identities/" + identity + "/tokens",
                   CannedResponse{.body = json{{"tokens",
                                                {{{"tokenKind", "access"},
                                                  {"token", pulled_token(family)},
                                                  {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                              .dump()});
        // The sign-in's claim waits at the broker until the pull is done.
        brindlecove::testing::RequestGate claim;
        const json set = {{"accessToken", family.new_token},
                          {"expiresAtUnix", now_unix() + 3600},
                          {"scope", "granted"}};
        server_.on("POST", "/api/v1/oauth-broker/requests/req-1/claim",
                   [&claim, &family, set](const RecordedRequest&) {
                       claim.hold();
                       return CannedResponse{
                           .body = json{{"provider", family.key}, {"tokenSet", set}}.dump()};
                   });
        auto run = start(family);

        const int login = next_id_++;
        run->send(login, family.key + "_login");
        ASSERT_TRUE(claim.wait_held());
        const auto pulled = seen(run->call(next_id_++, "cloud_pull_identities"));
        claim.release();
        ASSERT_EQ(pulled["ok"], true) << pulled;
        ASSERT_EQ(pulled["value"]["pulled"].size(), 1u) << pulled;

        const auto signed_in = seen(run->answer(login));
        EXPECT_EQ(signed_in["ok"], false) << signed_in;
        const std::string text = signed_in.dump();
        EXPECT_NE(text.find(upkeep::kSignInReplacedFromCloud), std::string::npos) << text;
        EXPECT_EQ(text.find(upkeep::kSignInReplaced), std::string::npos) << text;
        EXPECT_EQ(stored_token(family), pulled_token(family));
    }
}

}  // namespace

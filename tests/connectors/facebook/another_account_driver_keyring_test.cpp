// A Facebook Pages sign-in after another user's session, end to end through the headless driver
// (late_flow_fixture.hpp: the real keyring of the private session, loopback TLS fakes of the
// cloud's broker and token refresh and of graph.facebook.com). User U1 (Page P1) is signed in,
// synced, paired as the page pairs it and has Messenger's inbox cached; then `facebook_login`
// hands out a set whose Graph user and Pages answer the case's, without any further call. Another
// user starts from nothing: the new user is paired, the next renewal asks the cloud for it and
// the keyring keeps its set, and nothing of P1 (conversations, switcher entry, Page token) is
// served or stored. The same user signing in again keeps P1 marked revoked, its token and the
// inbox cache, also where no pairing was recorded before: Messenger never opened (the sync pairs
// the user it reads), or an install from before pairings (the sign-in asks Graph whose set the
// stored one is). A user set that the cloud pull stores over U1's expired or refused one does the
// same.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/late_flow_fixture.hpp"
#include "testing/secrets_scan.hpp"

namespace {

using namespace brindlecove::testing::late_flow;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;

constexpr const char* kOldUserToken = "EAAB-old-user-another-5b1";
constexpr const char* kNewUserToken = "EAAB-new-user-another-d27";
constexpr const char* kOldPageToken = "EAAB-page-P1-another-0e6";
constexpr const char* kNewPageToken = "EAAB-page-P2-another-f93";
// Who wrote to P1: a name that only the old account's inbox holds.
constexpr const char* kOldCorrespondent = "Cleo Marchetti";

// What the late-flow fixture's sign-in hands out.
struct Family {
    std::string key = "facebook";
    std::string new_token = kNewUserToken;
    std::string new_refresh;  // none: Graph hands out no refresh token
};

// How U1 came to be paired before the sign-in.
enum class Paired {
    ByMessenger,        // the page asked for the user, as Messenger does
    NeverAsked,         // Messenger never opened
    FromBeforePairings  // the install never wrote the identity map
};

struct SignInCase {
    const char* name;
    const char* new_user;  // the user Graph names for the new set; its Pages are P2 alone
    bool fresh;            // whether the old account's Pages and caches go
    Paired paired = Paired::ByMessenger;
};

std::string granted() {
    return R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
           R"({"permission":"pages_read_engagement","status":"granted"}]})";
}

std::string pages(const std::string& id, const std::string& name, const std::string& token) {
    return json{{"data",
                 {{{"id", id},
                   {"name", name},
                   {"access_token", token},
                   {"tasks", {"CREATE_CONTENT", "MESSAGING"}}}}}}
        .dump();
}

class FacebookAnotherAccountDriverTest : public LateFlowDriverTest,
                                         public ::testing::WithParamInterface<SignInCase> {
  protected:
    void TearDown() override {
        (void)keyring_.clear({kPageService, "page_token:P2"});
        LateFlowDriverTest::TearDown();
    }

    // Graph answers each user set as its user, each Page as itself; the cloud holds both users
    // and renews each one as its own.
    void serve(const SignInCase& c) {
        const auto by_user = [this](std::string old_answer, std::string new_answer) {
            return [this, old_answer, new_answer](const RecordedRequest& r) {
                const bool old_user = made_with(r, kOldUserToken);
                if (old_user && refuse_old_user_)
                    return CannedResponse{.status = 401,
                                          .body = R"({"error":{"message":"bad","code":190}})"};
                return CannedResponse{.body = old_user ? old_answer : new_answer};
            };
        };
        server_.on("GET", "/v21.0/me/permissions", by_user(granted(), granted()));
        server_.on("GET", "/v21.0/me/accounts",
                   by_user(pages("P1", "Page One", kOldPageToken),
                           pages("P2", "Page Two", kNewPageToken)));
        server_.on("GET", "/v21.0/me",
                   by_user(R"({"id":"U1","name":"Ann"})",
                           json{{"id", c.new_user}, {"name", "New"}}.dump()));
        server_.on("GET", "/v21.0/P1", {.body = R"({"id":"P1","name":"Page One","fan_count":4})"});
        server_.on("GET", "/v21.0/P2", {.body = R"({"id":"P2","name":"Page Two","fan_count":9})"});
        for (const char* empty : {"/v21.0/P1/posts", "/v21.0/P2/posts", "/v21.0/P2/conversations"})
            server_.on("GET", empty, {.body = R"({"data":[]})"});
        server_.on("GET", "/v21.0/P1/conversations",
                   {.body = json{{"data",
                                  {{{"id", "t_1"},
                                    {"participants",
                                     {{"data",
                                       {{{"id", "42"}, {"name", kOldCorrespondent}},
                                        {{"id", "P1"}, {"name", "Page One"}}}}}},
                                    {"snippet", "hello"},
                                    {"updated_time", "2025-05-01T10:00:00+0000"}}}}}
                                .dump()});
        serve_sign_in(Family{}, {"U1", "U2"});
        server_.on("POST", kCloudRefresh, [](const RecordedRequest& r) {
            const std::string account = json::parse(r.body).value("providerAccountId", "");
            return CannedResponse{.body = json{{"tokens",
                                                {{{"tokenKind", "access"},
                                                  {"token", "renewed-" + account},
                                                  {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                              .dump()};
        });
    }

    // The cloud's workspace as the pull reads it: the user `user`, whose download hands out the
    // new user set.
    void cloud_pull_holds(const std::string& user) {
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   CannedResponse{.body = json::array({{{"id", "pi-user"},
                                                        {"provider", "facebook"},
                                                        {"providerAccountId", user},
                                                        {"identityType", "account"}}})
                                              .dump()});
        server_.on("GET", "/api/v1/platform-identities/pi-user/tokens",
                   CannedResponse{.body = json{{"tokens",
                                                {{{"tokenKind", "access"},
                                                  {"token", kNewUserToken},
                                                  {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                              .dump()});
    }

    // U1 with Page P1, synced, paired as `paired` says, its inbox cached.
    void old_user_synced(driver::Conversation& run, Paired paired) {
        ASSERT_TRUE(keyring_.store({service("facebook"), kAccount},
                                   json{{"access_token", kOldUserToken},
                                        {"expires_at", now_unix() + 30 * 86'400},
                                        {"scope", "granted"}}
                                       .dump()));
        const auto synced = seen(run.call(next_id_++, "facebook_sync"));
        ASSERT_EQ(synced["ok"], true) << synced;
        EXPECT_EQ(synced["value"]["pageId"], "P1");
        if (paired == Paired::ByMessenger) {
            EXPECT_EQ(seen(run.call(next_id_++, "facebook_user_identity"))["value"]["id"], "U1");
        }
        if (paired == Paired::FromBeforePairings)
            fs::remove(data() / "cloud_identity_map.json");
        const auto inbox = seen(run.call(next_id_++, "facebook_messenger_sync_conversations"));
        ASSERT_EQ(inbox["ok"], true) << inbox;
        ASSERT_NE(inbox.dump().find(kOldCorrespondent), std::string::npos) << inbox;
    }

    bool refuse_old_user_ = false;  // Graph refuses U1's set

    // The Page token item, or none.
    std::optional<std::string> page_item(const std::string& account) {
        auto stored = keyring_.lookup({kPageService, account});
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }
    // Whether any data file holds `text`.
    bool data_holds(const std::string& text) const {
        for (const auto& entry : fs::recursive_directory_iterator(data())) {
            if (!entry.is_regular_file())
                continue;
            if (driver::read_file(entry.path()).find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

TEST_P(FacebookAnotherAccountDriverTest, ASignInOfAnotherUserStartsFromNothing) {
    const SignInCase& c = GetParam();
    serve(c);
    auto run = start(Family{});
    old_user_synced(*run, c.paired);

    // The sign-in, and nothing else.
    const auto login = seen(run->call(next_id_++, "facebook_login"));
    ASSERT_EQ(login["ok"], true) << login;
    EXPECT_EQ(login["value"]["pageId"], "P2");
    EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"),
              (json{{"facebook", c.new_user}}.dump()));

    const auto switcher = seen(run->call(next_id_++, "facebook_cached_secondary_pages"));
    ASSERT_EQ(switcher["ok"], true) << switcher;
    const auto cached = seen(run->call(next_id_++, "facebook_messenger_cached_conversations"));
    ASSERT_EQ(cached["ok"], true) << cached;
    const auto primary = page_item("page_token");
    ASSERT_TRUE(primary);
    EXPECT_EQ(json::parse(*primary)["page_id"], "P2");
    if (c.fresh) {
        EXPECT_EQ(switcher["value"], json::array());
        EXPECT_TRUE(cached["value"].is_null()) << cached;
        EXPECT_FALSE(page_item("page_token:P1"));
        EXPECT_FALSE(data_holds(kOldCorrespondent));
        EXPECT_FALSE(data_holds("Page One"));
    } else {
        // The user no longer manages P1: its record stays, marked revoked, with its token and
        // the inbox cache.
        ASSERT_EQ(switcher["value"].size(), 1u) << switcher;
        EXPECT_EQ(switcher["value"][0]["pageId"], "P1");
        const auto cache = json::parse(driver::read_file(data() / "facebook_cache.json"));
        EXPECT_EQ(cache["accounts"]["P1"]["syncState"]["state"], "revoked");
        EXPECT_NE(cached.dump().find(kOldCorrespondent), std::string::npos) << cached;
        EXPECT_TRUE(page_item("page_token:P1"));
    }

    // The next renewal asks the cloud for the user signed in, and keeps that user's set.
    const auto renewed = seen(run->call(next_id_++, "facebook_refresh_token"));
    ASSERT_EQ(renewed["ok"], true) << renewed;
    const auto asked = server_.requests_to(kCloudRefresh);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::parse(asked[0].body)["providerAccountId"], c.new_user);
    EXPECT_EQ(stored_token_of("facebook"), std::string("renewed-") + c.new_user);

    // A sync of the old Page uses no token of the old account.
    const std::size_t before = server_.requests_to("/v21.0/P1").size();
    const auto page = seen(run->call(next_id_++, "facebook_sync_page", {{"pageId", "P1"}}));
    if (c.fresh) {
        EXPECT_EQ(page["ok"], false) << page;
        EXPECT_EQ(server_.requests_to("/v21.0/P1").size(), before);
    } else {
        EXPECT_EQ(page["ok"], true) << page;
    }

    brindlecove::testing::expect_no_secret_leaked(
        {.data_dir = data(),
         .secrets = {kCloudSession, kOldUserToken, kNewUserToken, kOldPageToken, kNewPageToken},
         .texts = seen_});
}

// The cloud pull stores the case's user over U1's set, which had expired or which Graph refused
// (the sync then deleted the set and kept the rest).
TEST_P(FacebookAnotherAccountDriverTest, APullOfAnotherUserStartsFromNothing) {
    const SignInCase& c = GetParam();
    // With no pairing, nothing names the old user: a pull of the same user starts from nothing.
    if (c.paired == Paired::FromBeforePairings && !c.fresh)
        GTEST_SKIP() << "no pairing names the old user";
    enum class Old { Expired, Refused };
    for (const Old old : {Old::Expired, Old::Refused}) {
        // U1's own expired set is left to the renewal: nothing is pulled over it.
        if (!c.fresh && old == Old::Expired)
            continue;
        SCOPED_TRACE(old == Old::Expired ? "expired" : "refused");
        refuse_old_user_ = false;
        serve(c);
        cloud_pull_holds(c.new_user);
        auto run = start(Family{});
        old_user_synced(*run, c.paired);
        if (old == Old::Expired) {
            ASSERT_TRUE(keyring_.store({service("facebook"), kAccount},
                                       json{{"access_token", kOldUserToken},
                                            {"expires_at", now_unix() - 60},
                                            {"scope", "granted"}}
                                           .dump()));
        } else {
            refuse_old_user_ = true;
            const auto refused = seen(run->call(next_id_++, "facebook_sync"));
            ASSERT_EQ(refused["ok"], false) << refused;
            ASSERT_EQ(stored_token_of("facebook"), std::nullopt);
        }

        const auto pulled = seen(run->call(next_id_++, "cloud_pull_identities"));
        ASSERT_EQ(pulled["value"]["pulled"].size(), 1u) << pulled;
        EXPECT_EQ(stored_token_of("facebook"), std::string(kNewUserToken));
        EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"),
                  (json{{"facebook", c.new_user}}.dump()));

        // Before the next sync and after it.
        for (const bool synced : {false, true}) {
            SCOPED_TRACE(synced ? "after the sync" : "before the sync");
            if (synced) {
                const auto sync = seen(run->call(next_id_++, "facebook_sync"));
                ASSERT_EQ(sync["ok"], true) << sync;
                EXPECT_EQ(sync["value"]["pageId"], "P2");
            }
            const auto switcher = seen(run->call(next_id_++, "facebook_cached_secondary_pages"));
            const auto cached =
                seen(run->call(next_id_++, "facebook_messenger_cached_conversations"));
            if (!c.fresh) {
                // The same user: the Page it no longer manages, its token and its inbox stay.
                EXPECT_TRUE(page_item("page_token:P1"));
                EXPECT_NE(cached.dump().find(kOldCorrespondent), std::string::npos) << cached;
                continue;
            }
            EXPECT_EQ(switcher["value"], json::array()) << switcher;
            EXPECT_TRUE(cached["value"].is_null()) << cached;
            EXPECT_FALSE(page_item("page_token:P1"));
            const auto primary = page_item("page_token");
            if (primary) {
                EXPECT_EQ(json::parse(*primary)["page_id"], "P2");
            }
            EXPECT_FALSE(data_holds(kOldCorrespondent));
            EXPECT_FALSE(data_holds("Page One"));
        }

        run.reset();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kCloudSession, kOldUserToken, kNewUserToken, kOldPageToken, kNewPageToken},
             .texts = seen_});
        clear_items();
        (void)keyring_.clear({kPageService, "page_token:P2"});
        fs::remove_all(data());
        fs::create_directories(data());
    }
}

INSTANTIATE_TEST_SUITE_P(Users, FacebookAnotherAccountDriverTest,
                         ::testing::Values(SignInCase{"AnotherUser", "U2", true},
                                           SignInCase{"TheSameUserNoLongerManagingP1", "U1", false},
                                           SignInCase{"TheSameUserWithMessengerNeverOpened", "U1",
                                                      false, Paired::NeverAsked},
                                           SignInCase{"TheSameUserOnAnInstallFromBeforePairings",
                                                      "U1", false, Paired::FromBeforePairings},
                                           SignInCase{"AnotherUserOnAnInstallFromBeforePairings",
                                                      "U2", true, Paired::FromBeforePairings}),
                         [](const ::testing::TestParamInfo<SignInCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

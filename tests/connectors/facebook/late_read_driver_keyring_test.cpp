// A read that comes back after the user signed in to another account, end to end through the
// headless driver for Facebook Pages and the Facebook profile (late_flow_fixture.hpp: the real
// keyring of the private session, loopback TLS fakes of the cloud's broker and of
// graph.facebook.com, and the test as the user's browser). A sync made with the old account's
// stored set waits at Graph while the new account signs in; released, it answers the old account
// as it read it, but the keyring, the caches, the Page ledger and the pairing keep what the new
// sign-in stored, the card shows the new account and Messenger acts as its Page.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/late_flow_fixture.hpp"
#include "testing/secrets_scan.hpp"

namespace {

using namespace brindlecove::testing::late_flow;
using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;

// The Page tokens each account's Page list hands out.
constexpr const char* kOldPageToken = "EAAB-old-page-P1-late-read-c40";
constexpr const char* kNewPageToken = "EAAB-new-page-P2-late-read-9d1";

// One Graph read made with the user token: its answer for the old account and for the new one.
struct Read {
    std::string path;
    std::string old_answer;
    std::string new_answer;
};

struct Family {
    std::string key;          // the provider key: the keyring namespace and the commands' prefix
    std::string old_token;    // the stored set of the old account
    std::string new_token;    // the set the sign-in of the new account stores
    std::string new_refresh;  // none: Graph hands out no refresh token
    std::vector<Read> reads;
    std::vector<std::string> held;  // the reads held while made with the old token
    std::string identity;           // the command that reads and pairs the user, if any
    std::string account_member;     // the member of the sync's answer naming the account
    std::string old_account;
    std::string new_account;
    // The keyring items and data files the late reads must leave as the sign-in left them.
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<std::string> files;
};

std::string granted(const std::vector<std::string>& permissions) {
    json data = json::array();
    for (const auto& permission : permissions)
        data.push_back({{"permission", permission}, {"status", "granted"}});
    return json{{"data", data}}.dump();
}

std::string managed_page(const std::string& id, const std::string& name, const std::string& token) {
    return json{{"data",
                 {{{"id", id},
                   {"name", name},
                   {"access_token", token},
                   {"tasks", {"CREATE_CONTENT", "MESSAGING"}}}}}}
        .dump();
}

std::vector<Family> families() {
    const std::string pages_permissions = granted({"pages_show_list", "pages_read_engagement"});
    return {
        {.key = "facebook",
         .old_token = "EAAB-old-user-late-read-a12",
         .new_token = "EAAB-new-user-late-read-e85",
         .reads = {{"/v21.0/me/permissions", pages_permissions, pages_permissions},
                   {"/v21.0/me/accounts", managed_page("P1", "Page One", kOldPageToken),
                    managed_page("P2", "Page Two", kNewPageToken)},
                   {"/v21.0/me", R"({"id":"U1","name":"Ann"})", R"({"id":"U2","name":"Bea"})"}},
         .held = {"/v21.0/me/permissions", "/v21.0/me"},
         .identity = "facebook_user_identity",
         .account_member = "pageId",
         .old_account = "P1",
         .new_account = "P2",
         .items = {{"com.brindlecove.desktop.facebook", kAccount},
                   {kPageService, "page_token"},
                   {kPageService, "page_token:P1"},
                   {kPageService, "page_token:P2"}},
         .files = {"facebook_cache.json", "facebook_pulled_pages.json", "cloud_identity_map.json"}},
        {.key = "facebook_personal",
         .old_token = "EAAP-old-user-late-read-4c9",
         .new_token = "EAAP-new-user-late-read-b36",
         .reads = {{"/v21.0/me", R"({"id":"U1","name":"Ann"})", R"({"id":"U2","name":"Bea"})"},
                   {"/v21.0/me/permissions", R"({"data":[]})", R"({"data":[]})"}},
         .held = {"/v21.0/me"},
         .account_member = "userId",
         .old_account = "U1",
         .new_account = "U2",
         .items = {{"com.brindlecove.desktop.facebook_personal", kAccount}},
         .files = {"facebook_personal_cache.json"}},
    };
}

class FacebookLateReadDriverTest : public LateFlowDriverTest {
  protected:
    void TearDown() override {
        (void)keyring_.clear({kPageService, "page_token:P2"});
        LateFlowDriverTest::TearDown();
    }

    // Graph answers each account's reads (the held ones wait while made with the old token), and
    // each Page's reads with its own token.
    void serve(const Family& family) {
        for (const Read& read : family.reads) {
            const bool held =
                std::find(family.held.begin(), family.held.end(), read.path) != family.held.end();
            server_.on("GET", read.path, [this, &family, read, held](const RecordedRequest& r) {
                if (!made_with(r, family.old_token))
                    return CannedResponse{.body = read.new_answer};
                if (held)
                    gate_.wait();
                return CannedResponse{.body = read.old_answer};
            });
        }
        server_.on("GET", "/v21.0/P1", {.body = R"({"id":"P1","name":"Page One","fan_count":4})"});
        server_.on("GET", "/v21.0/P2", {.body = R"({"id":"P2","name":"Page Two","fan_count":9})"});
        for (const char* empty : {"/v21.0/P1/posts", "/v21.0/P2/posts", "/v21.0/P1/conversations",
                                  "/v21.0/P2/conversations"})
            server_.on("GET", empty, {.body = R"({"data":[]})"});
        serve_sign_in(family);
    }

    void store_old(const Family& family) {
        ASSERT_TRUE(keyring_.store({service(family.key), kAccount},
                                   json{{"access_token", family.old_token},
                                        {"expires_at", now_unix() + 30 * 86'400},
                                        {"scope", "granted"}}
                                       .dump()));
    }
    // The keyring items and data files the late reads must leave alone, as they are now.
    std::vector<std::optional<std::string>> state(const Family& family) {
        std::vector<std::optional<std::string>> now;
        for (const auto& [service, account] : family.items) {
            auto stored = keyring_.lookup({service, account});
            EXPECT_TRUE(stored);
            now.push_back(stored ? *stored : std::nullopt);
        }
        for (const auto& file : family.files)
            now.push_back(driver::read_file(data() / file));
        return now;
    }
    // How many of the held reads came with the old token so far.
    std::size_t held_reads(const Family& family) const {
        std::size_t count = 0;
        for (const auto& path : family.held) {
            for (const auto& request : server_.requests_to(path))
                count += made_with(request, family.old_token) ? 1 : 0;
        }
        return count;
    }
    // Whether every held read of one sync (and identity read) has reached the fake.
    bool held_reads_arrive(const Family& family, std::size_t before) const {
        for (int i = 0; i < 1000 && held_reads(family) < before + family.held.size(); ++i)
            std::this_thread::sleep_for(10ms);
        return held_reads(family) == before + family.held.size();
    }

    // Publishing's and Messenger's Page is the new account's: the inbox is read as P2 with its
    // token.
    void expect_messenger_acts_as_the_new_page(driver::Conversation& run) {
        const auto inbox = seen(run.call(next_id_++, "facebook_messenger_sync_conversations"));
        EXPECT_EQ(inbox["ok"], true) << inbox;
        EXPECT_TRUE(server_.requests_to("/v21.0/P1/conversations").empty());
        const auto read = server_.requests_to("/v21.0/P2/conversations");
        EXPECT_EQ(read.size(), 1u);
        for (const auto& request : read)
            EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kNewPageToken);
        const auto primary = keyring_.lookup({kPageService, "page_token"});
        EXPECT_TRUE(primary && *primary && json::parse(**primary)["page_id"] == "P2");
    }
};

TEST_F(FacebookLateReadDriverTest, AReadOvertakenByAnotherAccountsSignInWritesNothing) {
    std::vector<std::string> secrets = {kCloudSession,  kPageToken,    kCode,        kShortToken,
                                        kProfileSecret, kOldPageToken, kNewPageToken};
    for (const Family& family : families()) {
        SCOPED_TRACE(family.key);
        secrets.insert(secrets.end(), {family.old_token, family.new_token});
        serve(family);
        auto run = start(family);
        const std::string sync = family.key + "_sync";
        const bool identity = !family.identity.empty();

        // The old account, synced (and paired) before anything is held.
        store_old(family);
        gate_.open(true);
        const auto first = seen(run->call(next_id_++, sync));
        ASSERT_EQ(first["ok"], true) << first;
        EXPECT_EQ(first["value"][family.account_member], family.old_account);
        if (identity) {
            EXPECT_EQ(seen(run->call(next_id_++, family.identity))["value"]["id"], "U1");
        }

        // Its next sync (and identity read) waits at Graph while the new account signs in.
        gate_.open(false);
        const std::size_t before = held_reads(family);
        const int held_sync = next_id_++;
        run->send(held_sync, sync);
        const int held_identity = next_id_++;
        if (identity)
            run->send(held_identity, family.identity);
        EXPECT_TRUE(held_reads_arrive(family, before));
        const auto login = seen(run->call(next_id_++, family.key + "_login"));
        ASSERT_EQ(login["ok"], true) << login;
        EXPECT_EQ(login["value"][family.account_member], family.new_account);
        if (identity) {
            EXPECT_EQ(seen(run->call(next_id_++, family.identity))["value"]["id"], "U2");
        }
        const auto signed_in = state(family);

        // Released, the late reads answer the old account as they read it ...
        gate_.open(true);
        const auto late = seen(run->answer(held_sync));
        ASSERT_EQ(late["ok"], true) << late;
        EXPECT_EQ(late["value"][family.account_member], family.old_account);
        if (identity) {
            EXPECT_EQ(seen(run->answer(held_identity))["value"]["id"], "U1");
        }

        // ... and write nothing: the keyring, the caches, the ledger and the pairing are the new
        // sign-in's, which the card shows.
        EXPECT_EQ(state(family), signed_in);
        const auto card = seen(run->call(next_id_++, family.key + "_cached_snapshot"));
        EXPECT_EQ(card["value"][family.account_member], family.new_account) << card;
        if (identity) {
            EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"),
                      R"({"facebook":"U2"})");
            expect_messenger_acts_as_the_new_page(*run);
        }

        collect_verifiers(secrets);
    }

    brindlecove::testing::expect_no_secret_leaked(
        {.data_dir = data(), .secrets = secrets, .texts = seen_});
}

}  // namespace

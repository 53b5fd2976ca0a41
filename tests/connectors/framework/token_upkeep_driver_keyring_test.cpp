// A refusal or a renewal that comes back late, end to end through the headless driver for every
// connector that keeps a token set (YouTube, TikTok, Instagram, Facebook Pages, Spotify, X,
// Threads, the Facebook profile): the real keyring of the private session, one loopback TLS server
// standing in for Brindlecove Cloud (the sign-in broker and the token refresh) and each provider
// under its real host name, and the test as the user's browser. A sync whose first read waits at
// the provider while the user signs in again is refused at last with the old token: the new sign-in
// stays stored and connected, and the next sync uses it. The same refused read without a sign-in
// meanwhile still forgets the stored set. A renewal is held the same way, at the cloud or at the
// provider's token endpoint: a sync that renews an expired set while the user signs in again keeps
// the new sign-in stored, and says in the service's name that the set it renewed was replaced;
// nothing is read with the renewed set. An expired set whose account was never read: the
// families renewed through the cloud say the way out that works (a sign-in, the workspace's
// accounts) and ask the cloud nothing; the others renew at the provider and read.

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

struct Family {
    std::string key;           // the provider key: the keyring namespace and the commands' prefix
    std::vector<Route> reads;  // the sync's reads; the first is the one held and refused
    CannedResponse refusal;    // the provider's refusal of the old token
    std::string stale_token;   // the stored set's access token
    std::string new_token;     // the access token of the sign-in made meanwhile
    std::string new_refresh;   // its refresh token, where the sign-in hands one out
    bool refreshable = true;   // the family's sets hold a refresh token
    bool health = true;        // connector_health answers for it (the profile has no card)
};

std::vector<Family> families() {
    const std::string snippet =
        R"({"etag":"e1","items":[{"id":"UCchan1","snippet":{"title":"Brindle Tests",)"
        R"("description":"A channel","publishedAt":"2020-01-02T03:04:05Z","thumbnails":{}},)"
        R"("contentDetails":{"relatedPlaylists":{"uploads":"UUchan1"}}}]})";
    const std::string statistics =
        R"({"items":[{"statistics":{"subscriberCount":"1","videoCount":"1","viewCount":"2",)"
        R"("hiddenSubscriberCount":false}}]})";
    const std::vector<Family> all = {
        {.key = "youtube",
         .reads = reads({"GET", "/youtube/v3/channels",
                         [snippet, statistics](const RecordedRequest& r, const std::string&) {
                             return r.query().starts_with("part=statistics") ? statistics : snippet;
                         }},
                        further_reads("youtube")),
         .refusal = {.status = 401},
         .stale_token = "ya29.stale-late-0c1",
         .new_token = "ya29.signed-in-again-5e8",
         .new_refresh = "1//signed-in-again-refresh-93a"},
        {.key = "tiktok",
         .reads = reads(route("GET", "/v2/user/info/",
                              R"({"data":{"user":{"open_id":"OID1","display_name":"Maker"}},)"
                              R"("error":{"code":"ok","message":""}})"),
                        further_reads("tiktok")),
         .refusal = {.status = 401, .body = "<html>", .content_type = "text/html"},
         .stale_token = "act.stale-late-6b3",
         .new_token = "act.signed-in-again-d70",
         .new_refresh = "rft.signed-in-again-1f4"},
        {.key = "instagram",
         .reads = {route("GET", "/v21.0/me/accounts",
                         R"({"data":[{"id":"P1","instagram_business_account":{"id":"IG1"}}]})"),
                   route("GET", "/v21.0/IG1", R"({"id":"IG1","username":"maker"})"),
                   route("GET", "/v21.0/IG1/media", R"({"data":[]})")},
         .refusal = {.status = 401,
                     .body = R"({"error":{"message":"Session expired","code":190}})"},
         .stale_token = "IGQV-stale-late-8d2",
         .new_token = "IGQV-signed-in-again-4a6",
         .new_refresh = "IGQV-signed-in-again-refresh-b07",
         .refreshable = false},
        {.key = "facebook",
         .reads = {route("GET", "/v21.0/me/permissions",
                         R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
                         R"({"permission":"pages_read_engagement","status":"granted"}]})"),
                   route("GET", "/v21.0/me/accounts",
                         json{{"data",
                               {{{"id", "P1"},
                                 {"name", "Page One"},
                                 {"access_token", kPageToken},
                                 {"tasks", {"CREATE_CONTENT"}}}}}}
                             .dump()),
                   route("GET", "/v21.0/P1", R"({"id":"P1","name":"Page One","fan_count":4})"),
                   route("GET", "/v21.0/P1/posts", R"({"data":[]})")},
         .refusal = {.status = 401},
         .stale_token = "EAAB-stale-user-late-5c0",
         .new_token = "EAAB-signed-in-again-user-a3e",
         .refreshable = false},
        {.key = "spotify",
         .reads = reads(route("GET", "/v1/me", R"({"id":"u1","display_name":"Listener"})"),
                        further_reads("spotify")),
         .refusal = {.status = 401},
         .stale_token = "BQ-stale-late-3e9",
         .new_token = "BQ-signed-in-again-7c2",
         .new_refresh = "AQ-signed-in-again-refresh-51d"},
        {.key = "x",
         .reads = {route("GET", "/2/users/me",
                         R"({"data":{"id":"2244994945","name":"The Maker","username":"maker"}})"),
                   route("GET", "/2/users/2244994945/tweets", R"({"meta":{"result_count":0}})")},
         .refusal = {.status = 401, .body = R"({"title":"Unauthorized"})"},
         .stale_token = "X-stale-late-a18",
         .new_token = "X-signed-in-again-2b5",
         .new_refresh = "X-signed-in-again-refresh-e63"},
        {.key = "threads",
         .reads = reads(route("GET", "/v1.0/me", R"({"id":"17841400","username":"maker"})"),
                        further_reads("threads")),
         .refusal = {.status = 401, .body = R"({"error":{"message":"expired","code":190}})"},
         .stale_token = "THAA-stale-late-9f0",
         .new_token = "THAA-signed-in-again-c37",
         .refreshable = false},
        {.key = "facebook_personal",
         .reads = {route("GET", "/v21.0/me", R"({"id":"U1","name":"Ann"})"),
                   route("GET", "/v21.0/me/permissions", R"({"data":[]})")},
         .refusal = {.status = 401, .body = R"({"error":{"message":"expired","code":190}})"},
         .stale_token = "EAAP-stale-late-6b1",
         .new_token = "EAAP-signed-in-again-d84",
         .refreshable = false,
         .health = false},
    };
    return all;
}

class LateRefusalDriverTest : public LateFlowDriverTest {
  protected:
    // The provider's reads; the first one is held while it carries the stale token, then
    // refused.
    void serve(const Family& family) {
        for (std::size_t i = 0; i < family.reads.size(); ++i) {
            const Route& read = family.reads[i];
            server_.on(read.method, read.path, [this, &family, &read, i](const RecordedRequest& r) {
                if (made_with(r, family.stale_token)) {
                    if (i == 0)
                        gate_.wait();
                    return family.refusal;
                }
                return CannedResponse{.body = read.body(r, family.key)};
            });
        }
        serve_sign_in(family);
    }

    // The old sign-in's set, valid for the family's lifetime or expiring at `expires_at`.
    void store_stale(const Family& family, std::optional<std::int64_t> expires_at = {}) {
        json set = {
            {"access_token", family.stale_token},
            {"expires_at", expires_at.value_or(now_unix() + connector_of(family.key).lifetime)},
            {"scope", "granted"}};
        if (family.refreshable)
            set["refresh_token"] = "stale-refresh-of-" + family.key;
        ASSERT_TRUE(keyring_.store({service(family.key), kAccount}, set.dump()));
    }
    // How many of the first reads came with `token` so far.
    std::size_t reads_with(const Family& family, const std::string& token) const {
        std::size_t count = 0;
        for (const auto& request : server_.requests_to(family.reads[0].path))
            count += made_with(request, token) ? 1 : 0;
        return count;
    }
    std::size_t stale_reads(const Family& family) const {
        return reads_with(family, family.stale_token);
    }
    bool stale_read_arrives(const Family& family, std::size_t before) const {
        return arrives([&] { return stale_reads(family); }, before);
    }

    // The connector's card shows it connected (a connector without a card has only its stored
    // set and its next sync to show it).
    void expect_connected(driver::Conversation& run, const Family& family) {
        if (!family.health)
            return;
        auto health = seen(run.call(next_id_++, "connector_health", {{"connectorId", family.key}}));
        EXPECT_EQ(health["value"]["connectionState"], "connected") << health;
    }
};

TEST_F(LateRefusalDriverTest, ARefusalOvertakenByASignInKeepsTheNewSignIn) {
    const std::vector<Family> all = families();
    std::vector<std::string> secrets = {kCloudSession, kPageToken,     kCode,
                                        kShortToken,   kThreadsSecret, kProfileSecret};
    for (const Family& family : all) {
        SCOPED_TRACE(family.key);
        secrets.insert(secrets.end(), {family.stale_token, family.new_token});
        if (!family.new_refresh.empty())
            secrets.push_back(family.new_refresh);
        if (family.refreshable)
            secrets.push_back("stale-refresh-of-" + family.key);
        serve(family);
        auto run = start(family);
        const std::string sync = family.key + "_sync";

        // Refused without a sign-in meanwhile: the refused set is forgotten.
        store_stale(family);
        gate_.open(true);
        const auto forgotten = seen(run->call(next_id_++, sync));
        EXPECT_EQ(forgotten["error"]["kind"], "AuthorizationRequired") << forgotten;
        EXPECT_EQ(stored_token(family), std::nullopt);

        // The same read held at the provider while the user signs in again.
        store_stale(family);
        gate_.open(false);
        const std::size_t before = stale_reads(family);
        const int held = next_id_++;
        run->send(held, sync);
        EXPECT_TRUE(stale_read_arrives(family, before));
        const auto login = seen(run->call(next_id_++, family.key + "_login"));
        gate_.open(true);
        EXPECT_EQ(login["ok"], true) << login;
        const auto refused = seen(run->answer(held));
        EXPECT_EQ(refused["error"], forgotten["error"]) << refused;

        // The new sign-in stays stored and connected, and the next sync reads with it.
        EXPECT_EQ(stored_token(family), family.new_token);
        expect_connected(*run, family);
        const auto again = seen(run->call(next_id_++, sync));
        EXPECT_EQ(again["ok"], true) << again;
        EXPECT_EQ(stored_token(family), family.new_token);

        // The code exchanges of X and Graph carry the PKCE verifier: a secret of the run too.
        collect_verifiers(secrets);
    }

    brindlecove::testing::expect_no_secret_leaked(
        {.data_dir = data(), .secrets = secrets, .texts = seen_});
}

TEST_F(LateRefusalDriverTest, ARenewalOvertakenByASignInKeepsTheNewSignIn) {
    const std::vector<Family> all = families();
    // The services as the page names them.
    const std::map<std::string, std::string, std::less<>> service_names = {
        {"youtube", "YouTube"},     {"tiktok", "TikTok"},
        {"instagram", "Instagram"}, {"facebook", "Facebook"},
        {"spotify", "Spotify"},     {"x", "X"},
        {"threads", "Threads"},     {"facebook_personal", "Facebook profile"}};
    std::vector<std::string> secrets = {kCloudSession,  kPageToken,      kCode,         kShortToken,
                                        kThreadsSecret, kRenewedRefresh, kProfileSecret};
    for (const Family& family : all) {
        SCOPED_TRACE(family.key);
        secrets.insert(secrets.end(),
                       {family.stale_token, family.new_token, renewed_token(family)});
        if (!family.new_refresh.empty())
            secrets.push_back(family.new_refresh);
        if (family.refreshable)
            secrets.push_back("stale-refresh-of-" + family.key);
        serve(family);
        auto run = start(family);
        const std::string sync = family.key + "_sync";

        // A sync renewing the expired set, its renewal held until the user has signed in again.
        store_stale(family, now_unix() - 60);
        // The cloud renews the stale set's own account, as its first read paired it.
        const bool cloud_first = connector_of(family.key).sign_in == SignIn::Broker;
        if (cloud_first) {
            fs::create_directories(data());
            std::ofstream(data() / "cloud_identity_map.json")
                << json{{family.key, "acct-1"}}.dump();
        }
        gate_.open(false);
        const std::size_t before = renewals(family);
        const int held = next_id_++;
        run->send(held, sync);
        EXPECT_TRUE(arrives([&] { return renewals(family); }, before));
        const auto login = seen(run->call(next_id_++, family.key + "_login"));
        gate_.open(true);
        EXPECT_EQ(login["ok"], true) << login;

        // The new sign-in stays stored. The renewal, in every family, says that the set it
        // renewed was replaced, in the service's name, and nothing is read with the old
        // account's renewed set.
        const auto renewed = seen(run->answer(held));
        EXPECT_EQ(renewed["ok"], false) << renewed;
        EXPECT_EQ(renewed["error"]["message"],
                  "The " + service_names.at(family.key) +
                      " sign-in was replaced or removed while its session was being refreshed; "
                      "the refreshed session was not kept. Try again.")
            << renewed;
        EXPECT_EQ(reads_with(family, renewed_token(family)), 0u);
        EXPECT_EQ(stored_token(family), family.new_token);

        // Connected, and the next sync reads with the new sign-in without renewing.
        expect_connected(*run, family);
        const std::size_t signed_in_reads = reads_with(family, family.new_token);
        const auto again = seen(run->call(next_id_++, sync));
        EXPECT_EQ(again["ok"], true) << again;
        EXPECT_GT(reads_with(family, family.new_token), signed_in_reads);
        EXPECT_EQ(renewals(family), before + 1);
        EXPECT_EQ(stored_token(family), family.new_token);

        collect_verifiers(secrets);
    }

    brindlecove::testing::expect_no_secret_leaked(
        {.data_dir = data(), .secrets = secrets, .texts = seen_});
}

TEST_F(LateRefusalDriverTest, AnExpiredSetNeverReadSaysTheWayOut) {
    // The services as the page names them.
    const std::map<std::string, std::string, std::less<>> cloud_renewed = {
        {"youtube", "YouTube"},
        {"tiktok", "TikTok"},
        {"instagram", "Instagram"},
        {"spotify", "Spotify"},
        {"facebook", "Facebook"}};
    std::vector<std::string> secrets = {kCloudSession,  kPageToken,      kCode,         kShortToken,
                                        kThreadsSecret, kRenewedRefresh, kProfileSecret};
    for (const Family& family : families()) {
        SCOPED_TRACE(family.key);
        secrets.insert(secrets.end(), {family.stale_token, renewed_token(family)});
        if (family.refreshable)
            secrets.push_back("stale-refresh-of-" + family.key);
        serve(family);
        auto run = start(family);
        // Signed in, its first read failed, and its set expired since (the program closed).
        store_stale(family, now_unix() - 60);
        fs::create_directories(data());
        std::ofstream(data() / "cloud_identity_map.json") << json{{family.key, ""}}.dump();
        const std::size_t cloud_renewals = server_.requests_to(kCloudRefresh).size();

        const auto synced = seen(run->call(next_id_++, family.key + "_sync"));
        if (const auto found = cloud_renewed.find(family.key); found != cloud_renewed.end()) {
            const std::string& name = found->second;
            EXPECT_EQ(synced["error"]["message"],
                      "The " + name +
                          " sign-in on this computer expired before it was read which account it "
                          "belongs to, so the Brindlecove cloud cannot refresh it. Sign in to " +
                          name +
                          " again, or use \"Bring my accounts\" if your workspace holds this "
                          "account.")
                << synced;
            EXPECT_EQ(server_.requests_to(kCloudRefresh).size(), cloud_renewals);
        } else {
            EXPECT_EQ(synced["ok"], true) << synced;
            EXPECT_GT(reads_with(family, renewed_token(family)), 0u);
        }
        collect_verifiers(secrets);
    }

    brindlecove::testing::expect_no_secret_leaked(
        {.data_dir = data(), .secrets = secrets, .texts = seen_});
}

}  // namespace

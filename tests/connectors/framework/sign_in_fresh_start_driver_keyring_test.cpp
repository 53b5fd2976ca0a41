// A sign-in to another account starts the connector from nothing, end to end through the
// headless driver for YouTube, TikTok, Spotify, Instagram, Threads, X and the Facebook profile:
// the real keyring of the private session and loopback TLS fakes of the cloud and each provider
// (late_flow_fixture.hpp). Account A is signed in and synced; then the user signs in as B. Whether
// B's first read succeeds or fails, nothing of A is shown, paired or renewed afterwards: the
// cloud is never asked for A in place of B's set, and the keyring keeps B's set. A sign-in to the
// same account keeps what stays fresh across it (YouTube's lists). While B's first read is
// under way, nothing of A is answered either. A set of B that the cloud pull stores over A's
// expired or refused one starts from nothing in the same way.

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/late_flow_fixture.hpp"
#include "testing/request_gate.hpp"

namespace {

using namespace brindlecove::testing::late_flow;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;

struct Family {
    std::string key;           // the provider key: the keyring namespace and the commands' prefix
    std::vector<Route> reads;  // the sync's reads; the first names the account
    std::string old_token;     // A's stored set
    std::string new_token;     // the set the sign-in hands out
    std::string new_refresh;   // its refresh token, where the sign-in hands one out
    std::string old_account;   // A
    std::string new_account;   // B
    bool refreshable = true;   // the family's sets hold a refresh token
    bool cloud_first = true;   // it renews through the cloud and pairs its account
};

const Family& youtube() {
    static const Family family{.key = "youtube",
                               .reads = sync_reads("youtube"),
                               .old_token = "ya29.old-account-fresh-start-2b1",
                               .new_token = "ya29.new-account-fresh-start-c47",
                               .new_refresh = "1//new-account-fresh-start-refresh-90e",
                               .old_account = "UCchannelofann",
                               .new_account = "UCchannelofbea"};
    return family;
}

const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        youtube(),
        {.key = "tiktok",
         .reads = sync_reads("tiktok"),
         .old_token = "act.old-account-fresh-start-5d0",
         .new_token = "act.new-account-fresh-start-e83",
         .new_refresh = "rft.new-account-fresh-start-11a",
         .old_account = "OID-maker-ann",
         .new_account = "OID-maker-bea"},
        {.key = "spotify",
         .reads = sync_reads("spotify"),
         .old_token = "BQ-old-account-fresh-start-7c3",
         .new_token = "BQ-new-account-fresh-start-4f6",
         .new_refresh = "AQ-new-account-fresh-start-refresh-a09",
         .old_account = "listener-ann",
         .new_account = "listener-bea"},
        {.key = "instagram",
         .reads = sync_reads("instagram"),
         .old_token = "IGQV-old-account-fresh-start-3e2",
         .new_token = "IGQV-new-account-fresh-start-d75",
         .new_refresh = "IGQV-new-account-fresh-start-refresh-61b",
         .old_account = "1784ann",
         .new_account = "1784bea",
         .refreshable = false},
        {.key = "threads",
         .reads = sync_reads("threads"),
         .old_token = "THAA-old-account-fresh-start-8a4",
         .new_token = "THAA-new-account-fresh-start-0c9",
         .old_account = "threads-maker-ann",
         .new_account = "threads-maker-bea",
         .refreshable = false,
         .cloud_first = false},
        {.key = "x",
         .reads = sync_reads("x"),
         .old_token = "X-old-account-fresh-start-6b7",
         .new_token = "X-new-account-fresh-start-f12",
         .new_refresh = "X-new-account-fresh-start-refresh-3d8",
         .old_account = "1100220044",
         .new_account = "4400550077",
         .cloud_first = false},
        {.key = "facebook_personal",
         .reads = sync_reads("facebook_personal"),
         .old_token = "EAAP-old-person-fresh-start-9e5",
         .new_token = "EAAP-new-person-fresh-start-27c",
         .old_account = "person-ann",
         .new_account = "person-bea",
         .refreshable = false,
         .cloud_first = false},
    };
    return all;
}

class SignInFreshStartDriverTest : public LateFlowDriverTest {
  protected:
    // The provider's reads answer the account of the token they were made with (`accounts_`); the
    // read that names the account answers 503 to a token in `failing_`. The cloud's workspace
    // holds `cloud_accounts`.
    void serve(const Family& family, const std::vector<std::string>& cloud_accounts) {
        accounts_[family.old_token] = family.old_account;
        accounts_[family.new_token] = family.new_account;
        for (std::size_t i = 0; i < family.reads.size(); ++i) {
            const Route& r = family.reads[i];
            const auto answer = [this, &r, i, &family](const RecordedRequest& request) {
                for (const auto& [token, account] : accounts_) {
                    if (!made_with(request, token))
                        continue;
                    if (i == 0 && failing_.contains(token))
                        return CannedResponse{.status = 503, .body = "{}"};
                    if (i == 0 && holding_ != nullptr && token == family.new_token)
                        holding_->hold();
                    return CannedResponse{.body = r.body(request, account)};
                }
                return CannedResponse{.status = 401, .body = "{}"};
            };
            if (r.path.find("{id}") == std::string::npos) {
                server_.on(r.method, r.path, answer);
                continue;
            }
            for (const std::string& account : {family.old_account, family.new_account})
                server_.on(r.method, with_account(r.path, account), answer);
        }
        serve_sign_in(family, cloud_accounts);
    }

    // A is stored and synced: its cache names it and, for a cloud-first family, the identity map
    // pairs it.
    void sign_in_as_old(driver::Conversation& run, const Family& family) {
        (void)keyring_.clear({service(family.key), kAccount});
        json set = {{"access_token", family.old_token},
                    {"expires_at", now_unix() + connector_of(family.key).lifetime},
                    {"scope", "granted"}};
        if (family.refreshable)
            set["refresh_token"] = "old-account-refresh-of-" + family.key;
        ASSERT_TRUE(keyring_.store({service(family.key), kAccount}, set.dump()));
        const auto synced = run.call(next_id_++, family.key + "_sync");
        ASSERT_EQ(synced["ok"], true) << synced;
        ASSERT_NE(cache_text(family).find(family.old_account), std::string::npos);
        if (family.cloud_first) {
            ASSERT_EQ(paired_account(family), family.old_account);
        }
    }

    std::string cache_text(const Family& family) const {
        std::ifstream in(data() / (family.key + "_cache.json"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::optional<std::string> paired_account(const Family& family) const {
        std::ifstream in(data() / "cloud_identity_map.json");
        const json map = json::parse(in, nullptr, false);
        if (!map.is_object() || !map.contains(family.key))
            return std::nullopt;
        return map[family.key].get<std::string>();
    }

    // The cloud renewals that asked for `account`.
    std::size_t cloud_renewals_for(const std::string& account) const {
        std::size_t count = 0;
        for (const auto& request : server_.requests_to(kCloudRefresh))
            count += json::parse(request.body)["providerAccountId"] == account ? 1 : 0;
        return count;
    }

    // The cloud's workspace as the pull reads it: one identity of `account`, whose download hands
    // out the family's new set.
    void cloud_pull_holds(const Family& family, const std::string& account) {
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   CannedResponse{.body = json::array({{{"id", "pi-new"},
                                                        {"provider", family.key},
                                                        {"providerAccountId", account},
                                                        {"identityType", "account"}}})
                                              .dump()});
        json tokens = json::array({{{"tokenKind", "access"},
                                    {"token", family.new_token},
                                    {"expiresAtIso", "2099-01-01T00:00:00Z"}}});
        if (!family.new_refresh.empty())
            tokens.push_back({{"tokenKind", "refresh"}, {"token", family.new_refresh}});
        server_.on("GET", "/api/v1/platform-identities/pi-new/tokens",
                   CannedResponse{.body = json{{"tokens", tokens}}.dump()});
    }

    std::map<std::string, std::string> accounts_;           // token → the account it reads
    std::set<std::string> failing_;                         // tokens whose first read answers 503
    brindlecove::testing::RequestGate* holding_ = nullptr;  // holds the new set's first read
};

// A's YouTube playlists, or B's: each token reads its own account's.
void serve_playlists(brindlecove::testing::FakeServer& server,
                     const std::map<std::string, std::string>& accounts) {
    server.on("GET", "/youtube/v3/playlists", [&accounts](const RecordedRequest& request) {
        for (const auto& [token, account] : accounts) {
            if (made_with(request, token))
                return CannedResponse{.body = with_account(R"({"items":[{"id":"PL-{id}","snippet":)"
                                                           R"({"title":"Mix of {id}"},)"
                                                           R"("contentDetails":{"itemCount":3}}]})",
                                                           account)};
        }
        return CannedResponse{.status = 401, .body = "{}"};
    });
}

TEST_F(SignInFreshStartDriverTest, ASignInToAnAccountTheCloudDoesNotHoldIsNotRenewedAsTheOldOne) {
    for (const Family& family : families()) {
        if (!family.cloud_first)
            continue;
        SCOPED_TRACE(family.key);
        // The workspace holds A only, as after adding A to it.
        serve(family, {family.old_account});
        auto run = start(family);
        sign_in_as_old(*run, family);

        const auto login = run->call(next_id_++, family.key + "_login");
        EXPECT_EQ(login["ok"], true) << login;
        EXPECT_EQ(paired_account(family), family.new_account);

        // The cloud holds no B: the renewal asks it for no other account and keeps B's set.
        const auto renewed = run->call(next_id_++, family.key + "_refresh_token");
        EXPECT_EQ(renewed["ok"], false) << renewed;
        EXPECT_EQ(cloud_renewals_for(family.old_account), 0u);
        EXPECT_EQ(stored_token(family), family.new_token);
        const auto synced = run->call(next_id_++, family.key + "_sync");
        EXPECT_EQ(synced.dump().find(family.old_account), std::string::npos) << synced;
    }
}

TEST_F(SignInFreshStartDriverTest, ASignInWhoseFirstReadFailsLeavesNothingOfTheOldAccount) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.key);
        failing_ = {family.new_token};
        serve(family, {family.old_account});
        auto run = start(family);
        sign_in_as_old(*run, family);

        // The new set is kept, but neither the answer, the card nor the pairing names A.
        const auto login = run->call(next_id_++, family.key + "_login");
        EXPECT_EQ(login.dump().find(family.old_account), std::string::npos) << login;
        EXPECT_EQ(stored_token(family), family.new_token);
        EXPECT_EQ(cache_text(family).find(family.old_account), std::string::npos)
            << cache_text(family);
        EXPECT_NE(paired_account(family), family.old_account);
        if (!family.cloud_first)
            continue;

        // The next renewal does not take A back.
        const auto renewed = run->call(next_id_++, family.key + "_refresh_token");
        EXPECT_EQ(renewed["ok"], false) << renewed;
        EXPECT_EQ(cloud_renewals_for(family.old_account), 0u);
        EXPECT_EQ(stored_token(family), family.new_token);
    }
}

TEST_F(SignInFreshStartDriverTest,
       APullOfAnotherAccountOverAnExpiredOrRefusedSetStartsFromNothing) {
    enum class Old { Expired, Refused };
    for (const Family& family : families()) {
        if (!family.cloud_first)
            continue;
        for (const Old old : {Old::Expired, Old::Refused}) {
            SCOPED_TRACE(family.key + (old == Old::Expired ? ", expired" : ", refused"));
            accounts_.clear();
            failing_.clear();
            (void)std::filesystem::remove(data() / "youtube_extras_cache.json");
            serve(family, {family.new_account});
            cloud_pull_holds(family, family.new_account);
            serve_playlists(server_, accounts_);
            auto run = start(family);
            sign_in_as_old(*run, family);
            if (family.key == "youtube") {
                const auto lists = run->call(next_id_++, "youtube_get_playlists");
                ASSERT_NE(lists.dump().find("PL-" + family.old_account), std::string::npos)
                    << lists;
            }

            if (old == Old::Expired) {
                json set = {{"access_token", family.old_token},
                            {"expires_at", now_unix() - 60},
                            {"scope", "granted"}};
                if (family.refreshable)
                    set["refresh_token"] = nullptr;
                ASSERT_TRUE(keyring_.store({service(family.key), kAccount}, set.dump()));
            } else {
                // The provider refuses A's set: the sync deletes it and keeps A's card.
                accounts_.erase(family.old_token);
                const auto refused = run->call(next_id_++, family.key + "_sync");
                ASSERT_EQ(refused["ok"], false) << refused;
                ASSERT_EQ(stored_token(family), std::nullopt);
            }

            const auto pulled = run->call(next_id_++, "cloud_pull_identities");
            ASSERT_EQ(pulled["value"]["pulled"].size(), 1u) << pulled;
            EXPECT_EQ(stored_token(family), family.new_token);
            EXPECT_EQ(paired_account(family), family.new_account);
            EXPECT_EQ(cache_text(family).find(family.old_account), std::string::npos)
                << cache_text(family);
            const auto card = run->call(next_id_++, family.key + "_cached_snapshot");
            EXPECT_EQ(card.dump().find(family.old_account), std::string::npos) << card;
            if (family.key == "youtube") {
                const auto lists = run->call(next_id_++, "youtube_get_playlists");
                EXPECT_EQ(lists.dump().find("PL-" + family.old_account), std::string::npos)
                    << lists;
            }
            const auto synced = run->call(next_id_++, family.key + "_sync");
            EXPECT_EQ(synced["ok"], true) << synced;
            EXPECT_EQ(synced.dump().find(family.old_account), std::string::npos) << synced;
            EXPECT_EQ(paired_account(family), family.new_account);
        }
    }
}

TEST_F(SignInFreshStartDriverTest, YoutubeListsOfTheOldAccountAreNotAnsweredAfterTheSignIn) {
    const Family& family = youtube();
    struct Case {
        std::string name;
        std::string signs_in_as;  // the account the new set reads
        bool first_read_fails;
        bool old_lists_kept;
    };
    const std::vector<Case> cases = {
        {"another account", family.new_account, false, false},
        {"an account whose first read fails", family.new_account, true, false},
        {"the same account", family.old_account, false, true},
    };
    serve_playlists(server_, accounts_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)std::filesystem::remove(data() / "youtube_extras_cache.json");
        failing_.clear();
        if (c.first_read_fails)
            failing_.insert(family.new_token);
        serve(family, {family.old_account, family.new_account});
        accounts_[family.new_token] = c.signs_in_as;
        auto run = start(family);
        sign_in_as_old(*run, family);
        const auto old_lists = run->call(next_id_++, "youtube_get_playlists");
        ASSERT_NE(old_lists.dump().find("PL-" + family.old_account), std::string::npos)
            << old_lists;

        (void)run->call(next_id_++, "youtube_login");
        const std::size_t before = server_.requests_to("/youtube/v3/playlists").size();
        const auto lists = run->call(next_id_++, "youtube_get_playlists");
        EXPECT_EQ(lists["ok"], true) << lists;
        if (c.old_lists_kept) {
            // Still fresh, and still the same account's: served from the cache.
            EXPECT_NE(lists.dump().find("PL-" + family.old_account), std::string::npos) << lists;
            EXPECT_EQ(server_.requests_to("/youtube/v3/playlists").size(), before);
            continue;
        }
        EXPECT_EQ(lists.dump().find("PL-" + family.old_account), std::string::npos) << lists;
        const auto asked = server_.requests_to("/youtube/v3/playlists");
        ASSERT_EQ(asked.size(), before + 1);
        EXPECT_TRUE(made_with(asked.back(), family.new_token));
    }
}

TEST_F(SignInFreshStartDriverTest, WhileTheFirstReadRunsNothingOfTheOldAccountIsAnswered) {
    // What the page reads of the family while the sign-in's first read waits at the provider.
    struct Window {
        const Family* family;
        std::string command;   // the read made meanwhile
        std::string old_mark;  // what of A it must not answer
    };
    const Family& profile = families().back();
    ASSERT_EQ(profile.key, "facebook_personal");
    serve_playlists(server_, accounts_);
    const std::vector<Window> windows = {
        {&youtube(), "youtube_get_playlists", "PL-" + youtube().old_account},
        {&profile, "facebook_personal_cached_snapshot", profile.old_account},
    };
    for (const Window& w : windows) {
        const Family& family = *w.family;
        SCOPED_TRACE(family.key);
        serve(family, {family.old_account, family.new_account});
        auto run = start(family);
        sign_in_as_old(*run, family);
        const auto before = run->call(next_id_++, w.command);
        ASSERT_NE(before.dump().find(w.old_mark), std::string::npos) << before;

        brindlecove::testing::RequestGate gate;
        holding_ = &gate;
        const int login = next_id_++;
        run->send(login, family.key + "_login");
        // The driver's lines are read only during a call: the address the sign-in opens reaches
        // the test's browser through the calls made until the first read is held.
        for (int i = 0; i < 300 && !gate.wait_held(std::chrono::milliseconds(100)); ++i)
            (void)run->call(next_id_++, "facebook_personal_cached_snapshot");
        ASSERT_TRUE(gate.wait_held(std::chrono::milliseconds(0)));
        const auto meanwhile = run->call(next_id_++, w.command);
        gate.release();
        EXPECT_EQ(meanwhile["ok"], true) << meanwhile;
        EXPECT_EQ(meanwhile.dump().find(w.old_mark), std::string::npos) << meanwhile;

        const auto signed_in = run->answer(login);
        holding_ = nullptr;
        EXPECT_EQ(signed_in["ok"], true) << signed_in;
        EXPECT_EQ(run->call(next_id_++, w.command).dump().find(w.old_mark), std::string::npos);
    }
}

}  // namespace

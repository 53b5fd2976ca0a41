// A successful read that comes back late, end to end through the headless driver for the
// connectors YouTube, TikTok, Spotify, Instagram, Threads and X: the real keyring of the private
// session and loopback TLS fakes of the cloud and each provider (late_flow_fixture.hpp). A sync
// made with the stored set of one account waits at the provider while the user signs in to
// another account; released, it answers the old account's data, but writes nothing: the cache,
// the identity-map pairing and the secret store keep the new account, and the next renewal is
// asked for the new account (at the cloud, which the identity map steers, or at the provider with
// the new sign-in's token).

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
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
    std::vector<Route> reads;  // the sync's reads; the first is the one held
    std::string old_token;     // the stored set's access token
    std::string new_token;     // the access token of the sign-in made meanwhile
    std::string new_refresh;   // its refresh token, where the sign-in hands one out
    std::string old_account;   // the account the old set reads
    std::string new_account;   // the account the new sign-in reads
    bool refreshable = true;   // the family's sets hold a refresh token
    bool paired = true;        // its cache pairs the account in the identity map
};

std::vector<Family> families() {
    return {
        {.key = "youtube",
         .reads = sync_reads("youtube"),
         .old_token = "ya29.old-account-late-read-31c",
         .new_token = "ya29.new-account-late-read-8a0",
         .new_refresh = "1//new-account-late-read-refresh-c55",
         .old_account = "UColdchannel",
         .new_account = "UCnewchannel"},
        {.key = "tiktok",
         .reads = sync_reads("tiktok"),
         .old_token = "act.old-account-late-read-e17",
         .new_token = "act.new-account-late-read-46b",
         .new_refresh = "rft.new-account-late-read-9d3",
         .old_account = "OID-old-maker",
         .new_account = "OID-new-maker"},
        {.key = "spotify",
         .reads = sync_reads("spotify"),
         .old_token = "BQ-old-account-late-read-a62",
         .new_token = "BQ-new-account-late-read-f08",
         .new_refresh = "AQ-new-account-late-read-refresh-2c7",
         .old_account = "old-listener",
         .new_account = "new-listener"},
        {.key = "instagram",
         .reads = sync_reads("instagram"),
         .old_token = "IGQV-old-account-late-read-7b9",
         .new_token = "IGQV-new-account-late-read-13e",
         .new_refresh = "IGQV-new-account-late-read-refresh-d41",
         .old_account = "1784old",
         .new_account = "1784new",
         .refreshable = false},
        {.key = "threads",
         .reads = sync_reads("threads"),
         .old_token = "THAA-old-account-late-read-5a8",
         .new_token = "THAA-new-account-late-read-c90",
         .old_account = "threads-old-maker",
         .new_account = "threads-new-maker",
         .refreshable = false,
         .paired = false},
        {.key = "x",
         .reads = sync_reads("x"),
         .old_token = "X-old-account-late-read-0e6",
         .new_token = "X-new-account-late-read-b2f",
         .new_refresh = "X-new-account-late-read-refresh-64a",
         .old_account = "1100220033",
         .new_account = "4400550066",
         .paired = false},
    };
}

class LateReadDriverTest : public LateFlowDriverTest {
  protected:
    // The provider's reads, each answering the account of the token it was made with (the old
    // set's or the new sign-in's); the first one waits at the gate while it carries the old
    // token. The cloud holds both accounts.
    void serve(const Family& family) {
        for (std::size_t i = 0; i < family.reads.size(); ++i) {
            const Route& r = family.reads[i];
            const auto answer = [this, &family, &r, i](const RecordedRequest& request) {
                const bool old = made_with(request, family.old_token);
                if (old && i == 0)
                    gate_.wait();
                return CannedResponse{
                    .body = r.body(request, old ? family.old_account : family.new_account)};
            };
            if (r.path.find("{id}") == std::string::npos) {
                server_.on(r.method, r.path, answer);
                continue;
            }
            for (const std::string& account : {family.old_account, family.new_account})
                server_.on(r.method, with_account(r.path, account), answer);
        }
        serve_sign_in(family, {family.old_account, family.new_account});
    }

    void store_old(const Family& family) {
        json set = {{"access_token", family.old_token},
                    {"expires_at", now_unix() + connector_of(family.key).lifetime},
                    {"scope", "granted"}};
        if (family.refreshable)
            set["refresh_token"] = old_refresh(family);
        ASSERT_TRUE(keyring_.store({service(family.key), kAccount}, set.dump()));
    }
    static std::string old_refresh(const Family& family) {
        return "old-account-refresh-of-" + family.key;
    }

    std::size_t old_reads(const Family& family) const {
        std::size_t count = 0;
        for (const auto& request : server_.requests_to(family.reads[0].path))
            count += made_with(request, family.old_token) ? 1 : 0;
        return count;
    }

    // The connector's cache file, whole.
    std::string cache_text(const Family& family) const {
        std::ifstream in(data() / (family.key + "_cache.json"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The account the identity map pairs with the family; none without a pairing.
    std::optional<std::string> paired_account(const Family& family) const {
        std::ifstream in(data() / "cloud_identity_map.json");
        const json map = json::parse(in, nullptr, false);
        if (!map.is_object() || !map.contains(family.key))
            return std::nullopt;
        return map[family.key].get<std::string>();
    }

    // The cache, the pairing and the secret store all name `account`, signed in with `token`.
    void expect_kept(const Family& family, const std::string& account, const std::string& token,
                     const std::string& other_account) {
        const std::string cache = cache_text(family);
        EXPECT_NE(cache.find(account), std::string::npos) << cache;
        EXPECT_EQ(cache.find(other_account), std::string::npos) << cache;
        EXPECT_EQ(paired_account(family),
                  family.paired ? std::optional<std::string>(account) : std::nullopt);
        EXPECT_EQ(stored_token(family), token);
    }

    // Whether the last renewal was asked for the new account: the cloud by its id, the provider
    // with the new sign-in's refresh or access token.
    bool renewed_for_new_account(const Family& family) const {
        const auto requests = server_.requests_to(renewal_path(family));
        if (requests.empty())
            return false;
        const RecordedRequest& last = requests.back();
        if (connector_of(family.key).sign_in == SignIn::Broker)
            return json::parse(last.body)["providerAccountId"] == family.new_account;
        return made_with(last, family.refreshable ? family.new_refresh : family.new_token);
    }
};

TEST_F(LateReadDriverTest, AReadOvertakenByASignInWritesNothingOfTheOldAccount) {
    const std::vector<Family> all = families();
    std::vector<std::string> secrets = {kCloudSession,   kCode,      kShortToken,
                                        kRenewedRefresh, kPageToken, kThreadsSecret};
    for (const Family& family : all) {
        SCOPED_TRACE(family.key);
        secrets.insert(secrets.end(), {family.old_token, family.new_token, renewed_token(family)});
        if (!family.new_refresh.empty())
            secrets.push_back(family.new_refresh);
        if (family.refreshable)
            secrets.push_back(old_refresh(family));
        serve(family);
        auto run = start(family);
        const std::string sync = family.key + "_sync";

        // Signed in to the old account: a sync caches and pairs it.
        store_old(family);
        gate_.open(true);
        const auto synced = seen(run->call(next_id_++, sync));
        EXPECT_EQ(synced["ok"], true) << synced;
        expect_kept(family, family.old_account, family.old_token, family.new_account);

        // A sync held at the provider while the user signs in to another account.
        gate_.open(false);
        const std::size_t before = old_reads(family);
        const int held = next_id_++;
        run->send(held, sync);
        EXPECT_TRUE(arrives([&] { return old_reads(family); }, before));
        const auto login = seen(run->call(next_id_++, family.key + "_login"));
        EXPECT_EQ(login["ok"], true) << login;
        expect_kept(family, family.new_account, family.new_token, family.old_account);

        // Released, it answers what it read, the old account, and writes none of it.
        gate_.open(true);
        const auto late = seen(run->answer(held));
        EXPECT_EQ(late["ok"], true) << late;
        EXPECT_NE(late.dump().find(family.old_account), std::string::npos) << late;
        expect_kept(family, family.new_account, family.new_token, family.old_account);

        // The next renewal is asked for the new account and stores over the new sign-in.
        const auto renewed = seen(run->call(next_id_++, family.key + "_refresh_token"));
        EXPECT_EQ(renewed["ok"], true) << renewed;
        EXPECT_TRUE(renewed_for_new_account(family));
        EXPECT_EQ(stored_token(family), renewed_token(family));

        collect_verifiers(secrets);
    }

    brindlecove::testing::expect_no_secret_leaked(
        {.data_dir = data(), .secrets = secrets, .texts = seen_});
}

}  // namespace

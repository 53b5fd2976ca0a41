// The identity pull against a loopback fake of the cloud, on an in-memory secret store and a
// fixed clock: how one slot decides between the local credential and the downloaded ones, the
// download failures, the reasons that stop the pull and its log lines.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/identity_map.hpp"
#include "connectors/all.hpp"
#include "connectors/commands/local_account_clear.hpp"
#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/framework/registry.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "migration/cloud_identity_pull.hpp"
#include "migration/credential_bridge.hpp"
#include "runtime/local_store.hpp"
#include "runtime/services.hpp"
#include "support/time.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::migration::cloud_identity_pull {

// Failures print the report as the page receives it.
void PrintTo(const CloudIdentityPullReport& report, std::ostream* out) {
    // gtest finds this printer by argument-dependent lookup, so it has to stand in the report's
    // own namespace and outside the unnamed one below. The ordered JSON keeps the keys in the
    // order `to_json` writes them.
    nlohmann::ordered_json text;
    to_json(text, report);
    *out << text.dump();
}

namespace {

using nlohmann::json;
using testing::CannedResponse;

// The fake clock stands at this second, and the tests write their expiries as offsets from it: a
// token ending at `kNow + 1` is still usable, one ending at `kNow` itself is already expired.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kYoutube = "com.brindlecove.desktop.youtube";

// The cloud's form of a time: RFC 3339 in UTC, whole seconds.
std::string iso(std::int64_t unix_seconds) {
    // For `kNow` this gives 2023-11-14T22:13:20Z.
    return support::time::format_rfc3339(unix_seconds);
}

// A tokens answer: the access token (with its expiry unless none) and, when given, a refresh
// token with its expiry.
std::string tokens(const std::string& access, std::optional<std::int64_t> access_expiry,
                   std::optional<std::string> refresh = std::nullopt,
                   std::optional<std::int64_t> refresh_expiry = std::nullopt) {
    // An absent expiry leaves the key out instead of sending null, so `tokens("a", std::nullopt)`
    // gives {"tokens":[{"token":"a","tokenKind":"access"}]}. A refresh expiry passed without a
    // refresh token has no effect.
    json list = json::array();
    json entry = {{"tokenKind", "access"}, {"token", access}};
    if (access_expiry)
        entry["expiresAtIso"] = iso(*access_expiry);
    list.push_back(entry);
    if (refresh) {
        json r = {{"tokenKind", "refresh"}, {"token", *refresh}};
        if (refresh_expiry)
            r["expiresAtIso"] = iso(*refresh_expiry);
        list.push_back(r);
    }
    return json{{"tokens", list}}.dump();
}

// Serves both for the identities a pull stored and for those it left alone, since the report lists
// them in the same type.
PulledIdentity youtube(const std::string& account) {
    return {"youtube", "channel", account};
}
FailedIdentity youtube_failed(const std::string& reason) {
    return {"youtube", "channel", reason};
}

// The pull takes the directory and the client factory as arguments but gets the secret store and
// the clock through the services in scope, so those have to stand before `pull` is called.
class CloudIdentityPullTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("CLOUD_API_URL", "https://api.brindlecove.com", 1);
        services_.emplace(
            runtime::Services{.secrets = secrets_, .clock = &clock_, .data_dir = dir_.path()});
        sign_in("session-1");
        // The log capture is shared by the whole process. What the setup or an earlier test logged
        // is dropped here, so that a test finds its own lines.
        testing::LogCapture::get().take();
    }
    void TearDown() override {
        // The services are taken down while the members they refer to are still alive, and the
        // address is then removed so that it does not reach other tests of the process.
        services_.reset();
        ::unsetenv("CLOUD_API_URL");
    }

    // Called again during a pull, this plays the part of another cloud session. A failed assertion
    // leaves this helper and not the test that called it.
    void sign_in(const std::string& token) {
        ASSERT_TRUE(runtime::local_store::save(dir_.path(), "cloud_auth_session",
                                               json{{"token", token}}.dump()));
    }

    // One workspace listing `rows`.
    void list_identities(const json& rows) {
        // Two requests lead to the rows: the workspace list, then the identities of that
        // workspace. Tests that count requests rely on these two. Registering a route again
        // replaces its earlier answer, which tests with several rounds need.
        server_.on("GET", "/api/v1/workspaces", {.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities", {.body = rows.dump()});
    }

    void store_youtube(std::int64_t expires_at) {
        // The refresh token is null, so the expiry of the access token is what the cases vary.
        secrets_->put(kYoutube, "oauth_tokens",
                      json{{"access_token", "local-access"},
                           {"refresh_token", nullptr},
                           {"expires_at", expires_at},
                           {"scope", "s"}}
                          .dump());
    }
    // The token text tells who holds the slot: `local-access` is the credential stored before the
    // pull, `access-a` or `access-b` a downloaded one.
    std::optional<std::string> stored_youtube_access() {
        auto stored = secrets_->get(kYoutube, "oauth_tokens");
        if (!stored)
            return std::nullopt;
        return json::parse(*stored)["access_token"].get<std::string>();
    }

    CloudIdentityPullReport pull() {
        return pull_blocking(connectors::all(), dir_.path(), server_.client_factory());
    }

    testing::TempDir dir_{"brindlecove-pull"};
    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    // Declared before the services, which hold a plain pointer to it.
    testing::FakeClock clock_{kNow};
    std::optional<runtime::ScopedServices> services_;
    testing::FakeServer server_;
};

// One YouTube slot of two channels A and B: what is stored locally, what the identity map
// pairs, what each download answers, and what the pull decides.
struct SlotCase {
    // Also becomes the suffix of the gtest name, so it has to be unique and made of letters and
    // digits.
    std::string name;
    std::optional<std::int64_t> local_expiry;  // none: nothing stored
    // The account the identity map holds for YouTube before the pull; it says whose credential the
    // local one is.
    std::optional<std::string> paired;
    CannedResponse a;
    CannedResponse b;
    CloudIdentityPullReport report;
    std::optional<std::string> stored_access;  // afterwards
    std::optional<std::string> paired_after;
    // Both candidates are downloaded unless the local credential settles the slot without them, in
    // which case this is 0.
    std::size_t token_requests = 2;

    friend void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.name; }
};

class CloudIdentityPullSlotTest : public CloudIdentityPullTest,
                                  public ::testing::WithParamInterface<SlotCase> {};

TEST_P(CloudIdentityPullSlotTest, DecidesTheSlot) {
    const SlotCase& c = GetParam();
    // Both rows share provider and identity type, so they compete for one slot. A is listed first,
    // which settles a tie.
    list_identities(json::array({{{"id", "id-a"},
                                  {"provider", "youtube"},
                                  {"providerAccountId", "A"},
                                  {"identityType", "channel"}},
                                 {{"id", "id-b"},
                                  {"provider", "youtube"},
                                  {"providerAccountId", "B"},
                                  {"identityType", "channel"}}}));
    server_.on("GET", "/api/v1/platform-identities/id-a/tokens", c.a);
    server_.on("GET", "/api/v1/platform-identities/id-b/tokens", c.b);
    // The stored credential and the pairing are set independently: a case may have an expired
    // local credential that nothing says the owner of.
    if (c.local_expiry)
        store_youtube(*c.local_expiry);
    if (c.paired)
        cloud::identity_map::record(dir_.path(), "youtube", *c.paired);

    // The report alone would not show a wrong write, so the stored token and the pairing are read
    // back as well.
    EXPECT_EQ(pull(), c.report);
    EXPECT_EQ(stored_youtube_access(), c.stored_access);
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "youtube"), c.paired_after);
    // The counts are summed, so a case pins how many downloads took place and not which of the two
    // was asked for.
    EXPECT_EQ(server_.requests_to("/api/v1/platform-identities/id-a/tokens").size() +
                  server_.requests_to("/api/v1/platform-identities/id-b/tokens").size(),
              c.token_requests);
}

// Neither body names an account, so a test can serve either of them for whichever identity it
// lists.
const CannedResponse kLiveLater{.body = tokens("access-b", kNow + 7200)};
const CannedResponse kLiveSooner{.body = tokens("access-a", kNow + 3600)};

// An expiry equal to the clock is over: `kNow` fails as `expired_token`, while `kNow + 1` keeps a
// local credential without a download. Among live candidates 7200 beats 3600, and a tie goes to
// the first listed. A token without an expiry loses to an access token 10 seconds past its end
// whose refresh token has 10 seconds left, and does not replace an expired local credential. An
// expired local credential also stays when its paired account A is live in the cloud, though B
// lasts longer; once A is dead, B replaces it.
INSTANTIATE_TEST_SUITE_P(
    Rules, CloudIdentityPullSlotTest,
    ::testing::Values(
        SlotCase{"LaterExpiryWins",
                 std::nullopt,
                 std::nullopt,
                 kLiveSooner,
                 kLiveLater,
                 {{youtube("B")}, {youtube("A")}, {}, std::nullopt},
                 "access-b",
                 "B"},
        SlotCase{"EqualExpiriesKeepTheFirst",
                 std::nullopt,
                 std::nullopt,
                 kLiveSooner,
                 {.body = tokens("access-b", kNow + 3600)},
                 {{youtube("A")}, {youtube("B")}, {}, std::nullopt},
                 "access-a",
                 "A"},
        SlotCase{"NoExpiryRanksBelowAnExpiredAccessWithALiveRefresh",
                 std::nullopt,
                 std::nullopt,
                 {.body = tokens("access-a", std::nullopt)},
                 {.body = tokens("access-b", kNow - 10, "refresh-b", kNow + 10)},
                 {{youtube("B")}, {youtube("A")}, {}, std::nullopt},
                 "access-b",
                 "B"},
        SlotCase{"NothingLiveFailsEveryCandidate",
                 std::nullopt,
                 std::nullopt,
                 {.body = tokens("access-a", kNow)},
                 {.body = tokens("access-b", kNow - 1, "refresh-b", kNow)},
                 {{},
                  {},
                  {youtube_failed("expired_token"), youtube_failed("expired_token")},
                  std::nullopt},
                 std::nullopt,
                 std::nullopt},
        SlotCase{"DownloadFailures",
                 std::nullopt,
                 std::nullopt,
                 {.status = 403},
                 {.status = 404},
                 {{},
                  {},
                  {youtube_failed("device_not_verified"), youtube_failed("download_rejected")},
                  std::nullopt},
                 std::nullopt,
                 std::nullopt},
        SlotCase{"UnreadableAnswers",
                 std::nullopt,
                 std::nullopt,
                 {.body = R"({"tokens":[]} x)"},
                 {.body = R"({"tokens":[{"tokenKind":"access","token":""}]})"},
                 {{},
                  {},
                  {youtube_failed("bad_response"), youtube_failed("no_access_token")},
                  std::nullopt},
                 std::nullopt,
                 std::nullopt},
        SlotCase{
            "AnExpiryThatIsNotRfc3339CountsAsNone",
            std::nullopt,
            std::nullopt,
            {.body =
                 R"({"tokens":[{"tokenKind":"access","token":"access-a","expiresAtIso":"soon"}]})"},
            {.status = 500},
            {{youtube("A")}, {}, {youtube_failed("download_rejected")}, std::nullopt},
            "access-a",
            "A"},
        SlotCase{"AUsableLocalCredentialStays",
                 kNow + 1,
                 std::nullopt,
                 kLiveSooner,
                 kLiveLater,
                 {{}, {youtube("A"), youtube("B")}, {}, std::nullopt},
                 "local-access",
                 std::nullopt,
                 0},
        SlotCase{"ExpiredLocalPairedWithALiveCandidateStays",
                 kNow,
                 "A",
                 kLiveSooner,
                 kLiveLater,
                 {{}, {youtube("A"), youtube("B")}, {}, std::nullopt},
                 "local-access",
                 "A"},
        SlotCase{"ExpiredLocalPairedWithADeadCandidateIsReplaced",
                 kNow - 5,
                 "A",
                 {.body = tokens("access-a", kNow - 1)},
                 kLiveLater,
                 {{youtube("B")}, {youtube("A")}, {}, std::nullopt},
                 "access-b",
                 "B"},
        SlotCase{"ExpiredLocalKeptWhenTheBestHasNoExpiry",
                 kNow - 5,
                 std::nullopt,
                 {.body = tokens("access-a", std::nullopt)},
                 {.status = 401},
                 {{}, {youtube("A")}, {youtube_failed("download_rejected")}, std::nullopt},
                 "local-access",
                 std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(CloudIdentityPullTest, TheSinglePairedIdentityOfAnExpiredSlotIsNotDownloaded) {
    list_identities(json::array({{{"id", "id-a"},
                                  {"provider", "youtube"},
                                  {"providerAccountId", "A"},
                                  {"identityType", "channel"}}}));
    // The local token ended a second ago and belongs to A, the one candidate of the slot. With no
    // other candidate to weigh against it, the pull leaves the credential alone.
    store_youtube(kNow - 1);
    cloud::identity_map::record(dir_.path(), "youtube", "A");
    EXPECT_EQ(pull(), (CloudIdentityPullReport{{}, {youtube("A")}, {}, std::nullopt}));
    // These are the workspace list and the identity list. With a second candidate the same local
    // state does lead to downloads, as the case ExpiredLocalPairedWithALiveCandidateStays shows.
    EXPECT_EQ(server_.request_count(), 2u);
    EXPECT_NE(testing::LogCapture::get().take().find(
                  "identity pull: expired local credential of the paired account, left to the "
                  "refresh"),
              std::string::npos);
}

TEST_F(CloudIdentityPullTest, StopsBeforeAnyRequestWithoutASessionOrAddress) {
    // A token made of blanks counts as no session.
    sign_in("   ");
    EXPECT_EQ(pull(), (CloudIdentityPullReport{{}, {}, {}, "no_cloud_session"}));
    // The session is made good again so that the second refusal can come from the address alone,
    // which is http instead of https. Both refusals give the same reason.
    sign_in("session-1");
    ::setenv("CLOUD_API_URL", "http://api.brindlecove.com", 1);
    EXPECT_EQ(pull(), (CloudIdentityPullReport{{}, {}, {}, "no_cloud_session"}));
    // The count covers both pulls, so neither of them got as far as the workspace list.
    EXPECT_EQ(server_.request_count(), 0u);
}

// The pull stops, and says in the failure's own words why the list failed.
TEST_F(CloudIdentityPullTest, AFailedWorkspaceListStopsThePull) {
    // A refused request keeps the HTTP status in its detail, while an object in place of the list
    // and a numeric id share this one sentence.
    const std::string unreadable = "Brindlecove Cloud answered something this computer cannot read";
    for (const auto& [answer, detail] :
         {std::pair{CannedResponse{.status = 401},
                    std::string("Cloud API returned HTTP 401 Unauthorized")},
          std::pair{CannedResponse{.body = R"({"id":"ws"})"}, unreadable},
          std::pair{CannedResponse{.body = R"([{"id":7}])"}, unreadable}}) {
        server_.on("GET", "/api/v1/workspaces", answer);
        EXPECT_EQ(pull(), (CloudIdentityPullReport{{}, {}, {}, "workspace_list_failed", detail}));
    }
    nlohmann::ordered_json out;
    // This pull still meets the last answer of the loop, the numeric id, so its detail is the
    // sentence for unreadable answers.
    to_json(out, pull());
    EXPECT_EQ(
        out.dump(),
        R"({"pulled":[],"skippedExisting":[],"failed":[],"skippedReason":"workspace_list_failed","skippedDetail":")" +
            unreadable + "\"}");
}

TEST_F(CloudIdentityPullTest, EveryRequestCarriesTheSessionAndTheVersion) {
    // The id holds a slash and a dot, and both must be escaped in the path: `id/a.1` becomes
    // `id%2Fa%2E1`. Left as it is, the slash would add a path segment.
    list_identities(json::array({{{"id", "id/a.1"},
                                  {"provider", "spotify"},
                                  {"providerAccountId", "u"},
                                  {"identityType", "account"}}}));
    server_.on("GET", "/api/v1/platform-identities/id/a.1/tokens", {.status = 500});
    pull();
    const auto requests = server_.requests();
    // The three are the workspace list, the identity list and one download. The download may fail
    // with a 500, since the requests are examined here and not the report.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/api/v1/platform-identities/id%2Fa%2E1/tokens");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer session-1");
        // The version is spelled out, so this expectation has to change together with the value
        // the header carries.
        EXPECT_EQ(request.header("X-BCV-App-Version"), "1.0.6");
    }
}

TEST_F(CloudIdentityPullTest, ASessionChangedDuringTheDownloadsWritesNothingOfTheSlot) {
    list_identities(json::array({{{"id", "id-s"},
                                  {"provider", "spotify"},
                                  {"providerAccountId", "u1"},
                                  {"identityType", "account"}},
                                 {{"id", "id-a"},
                                  {"provider", "youtube"},
                                  {"providerAccountId", "A"},
                                  {"identityType", "channel"}}}));
    // The session changes while the Spotify download is under way, and the answer itself is good.
    // What has to prevent the write is therefore a look at the session after the download, not
    // only before it.
    server_.on("GET", "/api/v1/platform-identities/id-s/tokens", [this](const auto&) {
        sign_in("session-2");
        return CannedResponse{.body = tokens("spotify-access", kNow + 60)};
    });
    server_.on("GET", "/api/v1/platform-identities/id-a/tokens", kLiveLater);
    // The Spotify identity appears in none of the three lists: the reason speaks for the pull as a
    // whole and not for one slot.
    EXPECT_EQ(pull(), (CloudIdentityPullReport{{}, {}, {}, "session_changed"}));
    EXPECT_EQ(secrets_->get("com.brindlecove.desktop.spotify", "oauth_tokens"), std::nullopt);
    // Spotify is listed first and slots are worked through in turn, so the YouTube download must
    // not begin once the first slot has stopped the pull.
    EXPECT_TRUE(server_.requests_to("/api/v1/platform-identities/id-a/tokens").empty());
    EXPECT_NE(testing::LogCapture::get().take().find(
                  "identity pull: the session changed while pulling, nothing more is saved"),
              std::string::npos);
}

// Local account data cleared while the pull waits for a download: the pull stores no token and
// no pairing afterwards, and stops there.
TEST_F(CloudIdentityPullTest, AClearingOfLocalAccountDataDuringTheDownloadsStoresNothing) {
    list_identities(json::array({{{"id", "id-s"},
                                  {"provider", "spotify"},
                                  {"providerAccountId", "u1"},
                                  {"identityType", "account"}},
                                 {{"id", "id-a"},
                                  {"provider", "youtube"},
                                  {"providerAccountId", "A"},
                                  {"identityType", "channel"}}}));
    // Starts with a made-up failure, so that finding the list empty later proves both that the
    // clearing ran and that it reported no failure.
    std::vector<connectors::commands::LocalAccountClearFailure> cleared = {{"not", "run"}};
    server_.on("GET", "/api/v1/platform-identities/id-s/tokens", [&](const auto&) {
        cleared = connectors::commands::clear_local_account_data(
            nullptr, {}, connectors::framework::registry::ConnectorRegistry{}, dir_.path(),
            connectors::commands::process_account_data_services({}));
        return CannedResponse{.body = tokens("spotify-access", kNow + 60)};
    });
    server_.on("GET", "/api/v1/platform-identities/id-a/tokens", kLiveLater);
    // The report gives the same reason as for a changed cloud session; the log line checked below
    // is what tells the two apart.
    EXPECT_EQ(pull(), (CloudIdentityPullReport{{}, {}, {}, "session_changed"}));
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(secrets_->get("com.brindlecove.desktop.spotify", "oauth_tokens"), std::nullopt);
    // Checked as a file and not through a lookup, so that even a map without a Spotify entry,
    // written after the clearing, would show.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / cloud::identity_map::kFileName));
    EXPECT_TRUE(server_.requests_to("/api/v1/platform-identities/id-a/tokens").empty());
    EXPECT_NE(testing::LogCapture::get().take().find(
                  "identity pull: local account data was cleared while pulling, nothing more is "
                  "saved"),
              std::string::npos);

    // A pull that starts after the clearing stores as before.
    server_.on("GET", "/api/v1/platform-identities/id-s/tokens",
               {.body = tokens("spotify-access", kNow + 60)});
    // Both slots are pulled without signing in again, so the clearing left the cloud session in
    // place. The plain answer registered above replaces the handler that clears; with that one
    // still there, this pull would stop as well.
    EXPECT_EQ(pull().pulled.size(), 2u);
    EXPECT_NE(secrets_->get("com.brindlecove.desktop.spotify", "oauth_tokens"), std::nullopt);
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "spotify"), "u1");
}

TEST_F(CloudIdentityPullTest, APageWhoseLedgerCannotBeWrittenIsAFailureWithItsTokenStored) {
    list_identities(json::array({{{"id", "id-p"},
                                  {"provider", "facebook"},
                                  {"providerAccountId", "P1"},
                                  {"identityType", "page"}}}));
    // The Page token has no expiry, which does not keep it from being stored when the slot holds
    // nothing.
    server_.on("GET", "/api/v1/platform-identities/id-p/tokens",
               {.body = tokens("page-access", std::nullopt)});
    // A directory under the ledger's file name makes writing the ledger fail while the secret
    // store goes on working.
    std::filesystem::create_directory(dir_.path() / "facebook_pulled_pages.json");
    // The identity counts as failed although its token is in the store, so an entry under `failed`
    // with this reason does not mean that nothing was written.
    EXPECT_EQ(pull(), (CloudIdentityPullReport{
                          {}, {}, {{"facebook", "page", "keychain_write_failed"}}, std::nullopt}));
    EXPECT_EQ(secrets_->get("com.brindlecove.desktop.facebook_page", "page_token:P1"),
              R"({"page_id":"P1","access_token":"page-access"})");
}

// A Facebook user set of another user than the paired one starts the connector from nothing,
// which removes every Page token it holds; the Pages the same pull brings are stored after it,
// wherever the cloud lists them.
TEST_F(CloudIdentityPullTest, AnotherFacebookUserIsStoredBeforeThePagesOfThePull) {
    constexpr const char* kPages = "com.brindlecove.desktop.facebook_page";
    // U1 is the user paired before the pull, and P1 is a Page of that time with both a token and a
    // ledger entry. Bringing U2 has to clear both.
    cloud::identity_map::record(dir_.path(), "facebook", "U1");
    secrets_->put(kPages, "page_token:P1", R"({"page_id":"P1","access_token":"old-page"})");
    ASSERT_TRUE(connectors::facebook::pulled_pages::record(dir_.path(), "P1"));
    // The Page is listed before the user on purpose. Stored in that order, the fresh start for U2
    // would remove the token of P2 together with that of P1.
    list_identities(json::array({{{"id", "id-p"},
                                  {"provider", "facebook"},
                                  {"providerAccountId", "P2"},
                                  {"identityType", "page"}},
                                 {{"id", "id-u"},
                                  {"provider", "facebook"},
                                  {"providerAccountId", "U2"},
                                  {"identityType", "account"}}}));
    server_.on("GET", "/api/v1/platform-identities/id-p/tokens",
               {.body = tokens("page-access", std::nullopt)});
    server_.on("GET", "/api/v1/platform-identities/id-u/tokens",
               {.body = tokens("user-access", kNow + 3600)});

    // The report follows the order of storing, so the user comes first here although the cloud
    // listed the Page first.
    EXPECT_EQ(
        pull(),
        (CloudIdentityPullReport{
            {{"facebook", "account", "U2"}, {"facebook", "page", "P2"}}, {}, {}, std::nullopt}));
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "facebook"), "U2");
    EXPECT_EQ(secrets_->get(kPages, "page_token:P1"), std::nullopt);
    EXPECT_EQ(secrets_->get(kPages, "page_token:P2"),
              R"({"page_id":"P2","access_token":"page-access"})");
    // The ledger starts over together with the connector: P1 must be gone from it as well as from
    // the secret store, and P2 must be entered afterwards.
    EXPECT_EQ(connectors::facebook::pulled_pages::load(dir_.path()).value(),
              std::vector<std::string>{"P2"});
}

TEST_F(CloudIdentityPullTest, LogsEachDecisionWithoutTokensOrTheSession) {
    list_identities(json::array({{{"id", "id-a"},
                                  {"provider", "youtube"},
                                  {"providerAccountId", "A"},
                                  {"identityType", "channel"}},
                                 {{"id", "id-t"},
                                  {"provider", "tiktok"},
                                  {"providerAccountId", "T"},
                                  {"identityType", "account"}}}));
    // The token texts are distinctive, so finding one of them in the log can only mean that the
    // token itself was written there.
    server_.on("GET", "/api/v1/platform-identities/id-a/tokens",
               {.body = tokens("access-secret-1", kNow + 60, "refresh-secret-1")});
    server_.on("GET", "/api/v1/platform-identities/id-t/tokens", {.status = 403});
    pull();
    // `take` empties the capture, so the text is taken once and kept for all the checks below.
    const std::string logged = testing::LogCapture::get().take();
    EXPECT_NE(logged.find("identity pull: credential saved"), std::string::npos);
    // The YouTube slot was empty before the pull, so there was no expired credential to replace.
    EXPECT_NE(logged.find("replaced_expired_local=false"), std::string::npos) << logged;
    // The one TikTok candidate cannot be downloaded, so two lines are due: one for the failed
    // download with its reason, and one for the slot that is left without a live credential.
    EXPECT_NE(logged.find("identity pull: a cloud identity could not be downloaded"),
              std::string::npos);
    EXPECT_NE(logged.find("reason=device_not_verified"), std::string::npos);
    EXPECT_NE(logged.find("identity pull: no live cloud credential for this slot"),
              std::string::npos);
    // The session token is searched for too, since it travels in the header of the requests and
    // could slip into a line about them.
    for (const char* secret : {"access-secret-1", "refresh-secret-1", "session-1"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

// Every kind of slot goes through the generation of the connector that keeps it: a sign-in (a new
// generation begun, as storing a set does) or a disconnect (the generation ended) while the slot's
// token is downloaded keeps the slot as it leaves it; the identity is reported as left alone
// and the pull stops with the reason. Undisturbed, the pull's own store begins a new generation of
// that connector, so that a flow started before it writes nothing afterwards.
TEST_F(CloudIdentityPullTest, ASignInOrADisconnectMeanwhileKeepsTheSlotAsItLeavesIt) {
    // Facebook appears with three identity types, because accounts, Pages and personal profiles
    // are separate slots and each has to respect the generation.
    const struct {
        std::string provider;
        std::string identity_type;
    } slots[] = {{"youtube", "channel"},          {"tiktok", "account"},   {"spotify", "account"},
                 {"instagram", "business"},       {"facebook", "account"}, {"facebook", "page"},
                 {"facebook", "personal_profile"}};
    // The trace shows these as numbers: 0 for nothing, 1 for a sign-in, 2 for a disconnect.
    enum class Meanwhile { Nothing, SignIn, Disconnect };
    for (const auto& slot : slots) {
        for (const Meanwhile meanwhile :
             {Meanwhile::Nothing, Meanwhile::SignIn, Meanwhile::Disconnect}) {
            SCOPED_TRACE(slot.provider + "/" + slot.identity_type + " " +
                         std::to_string(static_cast<int>(meanwhile)));
            connectors::framework::SignInGeneration& session =
                *connector_generation(connectors::all(), slot.provider, slot.identity_type);
            // The generation lives on through all the rounds, so a round compares with the number
            // it began with and not with a fixed one.
            const std::uint64_t before = session.current();
            // Nothing stored, nothing paired.
            services_.reset();
            // A new store for the round, so that a token pulled in the round before cannot make
            // this slot look occupied. The services have to be built again because they hold the
            // old one.
            secrets_ = std::make_shared<testing::MemorySecretBackend>();
            services_.emplace(
                runtime::Services{.secrets = secrets_, .clock = &clock_, .data_dir = dir_.path()});
            // The directory is kept through the rounds, so files a former round wrote have to be
            // removed by hand; `remove_all` accepts a path that does not exist.
            std::filesystem::remove_all(dir_.path() / cloud::identity_map::kFileName);
            std::filesystem::remove_all(dir_.path() / "facebook_pulled_pages.json");
            sign_in("session-1");
            // Counted after the sign-in, so that anything saving the session may put into the
            // store is not taken for a pulled token.
            const std::size_t items = secrets_->item_count();
            list_identities(json::array({{{"id", "id-1"},
                                          {"provider", slot.provider},
                                          {"providerAccountId", "P9"},
                                          {"identityType", slot.identity_type}}}));
            // The handler runs between the pull's first look at the slot and its write, which is
            // the gap the generation has to guard. It is registered in each round because it holds
            // that round's variables by reference.
            server_.on("GET", "/api/v1/platform-identities/id-1/tokens", [&](const auto&) {
                if (meanwhile == Meanwhile::SignIn) {
                    std::uint64_t signed_in = session.current();
                    (void)session.begin_generation(signed_in, [] { return true; });
                } else if (meanwhile == Meanwhile::Disconnect) {
                    session.end_generation([] {});
                }
                // The answer is a live token in all three cases, so a slot left empty is due to
                // the generation and not to the download.
                return CannedResponse{.body = tokens("pulled-access", kNow + 3600)};
            });

            const CloudIdentityPullReport report = pull();

            const PulledIdentity identity{slot.provider, slot.identity_type, "P9"};
            if (meanwhile == Meanwhile::Nothing) {
                EXPECT_EQ(report, (CloudIdentityPullReport{{identity}, {}, {}, std::nullopt}));
                // The pull's own store moves the generation by exactly one, just as a sign-in by
                // the user would.
                EXPECT_EQ(session.current(), before + 1);
                EXPECT_GT(secrets_->item_count(), items);
                continue;
            }
            // The identity is listed as skipped, unlike after a change of the cloud session, where
            // it appears in no list.
            EXPECT_EQ(report, (CloudIdentityPullReport{{},
                                                       {identity},
                                                       {},
                                                       meanwhile == Meanwhile::SignIn
                                                           ? "signed_in_meanwhile"
                                                           : "disconnected_meanwhile"}));
            // Token, pairing and Page ledger are checked separately, because storing a slot can
            // touch more than one of them and none may be left half done.
            EXPECT_EQ(secrets_->item_count(), items);
            EXPECT_FALSE(std::filesystem::exists(dir_.path() / cloud::identity_map::kFileName));
            EXPECT_FALSE(std::filesystem::exists(dir_.path() / "facebook_pulled_pages.json"));
            EXPECT_EQ(session.current(), before + 1);  // only the user's own act
        }
    }
    // Looked for once after all the rounds. The capture has gathered their lines together, so this
    // shows that the line was logged but not for which slot.
    EXPECT_NE(testing::LogCapture::get().take().find(
                  "identity pull: the account was disconnected on this desktop while pulling"),
              std::string::npos);
}

// A keyring that cannot be read says nothing about what a slot holds: the slot is left as it is,
// nothing of it is downloaded or stored, and the failure says whether the keyring is locked: as
// the secret store's kind says, whatever its words.
TEST_F(CloudIdentityPullTest, AKeyringThatCannotBeReadLeavesTheSlotAsItIs) {
    const struct {
        std::string provider;
        std::string identity_type;
    } slots[] = {{"youtube", "channel"},    {"tiktok", "account"},   {"spotify", "account"},
                 {"instagram", "business"}, {"facebook", "account"}, {"facebook", "page"}};
    // The texts are chosen to mislead a search for words: the last one says the collection is
    // locked but has the kind NoAccess, and must come out as `keyring_unreadable`.
    const struct {
        platform::SecretFailureKind kind;
        const char* description;
        const char* reason;
    } failures[] = {
        {platform::SecretFailureKind::Locked, "the keyring collection holding the item is locked",
         "keyring_locked"},
        {platform::SecretFailureKind::Locked, "unlock the login keyring first", "keyring_locked"},
        {platform::SecretFailureKind::NoAccess, "no Secret Service is running on the session bus",
         "keyring_unreadable"},
        {platform::SecretFailureKind::NoAccess, "the bus said the keyring collection is locked",
         "keyring_unreadable"},
    };
    for (const auto& slot : slots) {
        for (const auto& failure : failures) {
            SCOPED_TRACE(slot.provider + "/" + slot.identity_type + ", " + failure.description);
            services_.reset();
            secrets_ = std::make_shared<testing::MemorySecretBackend>();
            services_.emplace(
                runtime::Services{.secrets = secrets_, .clock = &clock_, .data_dir = dir_.path()});
            std::filesystem::remove_all(dir_.path() / cloud::identity_map::kFileName);
            sign_in("session-1");
            // Taken while lookups still work and after the session is saved, so a later difference
            // could only come from the pull.
            const std::size_t items = secrets_->item_count();
            // The keyring locks once the pull has read its cloud session.
            server_.on("GET", "/api/v1/workspaces", [&](const auto&) {
                // The workspace list is the first request of a pull, so lookups fail from before
                // the first slot is looked at.
                secrets_->fail_lookup(platform::SecretFailure{failure.kind, failure.description});
                return CannedResponse{.body = R"([{"id":"ws-1"}])"};
            });
            server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                       {.body = json::array({{{"id", "id-1"},
                                              {"provider", slot.provider},
                                              {"providerAccountId", "P9"},
                                              {"identityType", slot.identity_type}}})
                                    .dump()});
            // The download would succeed if it were asked for, so its absence below is the pull's
            // own decision.
            server_.on("GET", "/api/v1/platform-identities/id-1/tokens",
                       {.body = tokens("pulled-access", kNow + 3600)});
            // The server keeps its record of requests through all the rounds, so the check
            // compares with the count from before this pull.
            const std::size_t downloads =
                server_.requests_to("/api/v1/platform-identities/id-1/tokens").size();

            const CloudIdentityPullReport report = pull();

            // The empty last member is the reason for stopping: an unreadable keyring fails the
            // slot but does not end the pull as a whole.
            EXPECT_EQ(report,
                      (CloudIdentityPullReport{
                          {}, {}, {{slot.provider, slot.identity_type, failure.reason}}, {}}));
            EXPECT_EQ(server_.requests_to("/api/v1/platform-identities/id-1/tokens").size(),
                      downloads);
            EXPECT_EQ(secrets_->item_count(), items);
            EXPECT_FALSE(std::filesystem::exists(dir_.path() / cloud::identity_map::kFileName));
            secrets_->fail_lookup(std::nullopt);
        }
    }
}

TEST_F(CloudIdentityPullTest, TheReportLeavesOutTheReasonOfACompletePull) {
    nlohmann::ordered_json out;
    // Without a reason the key is left out and not written as null, while empty lists are still
    // written.
    to_json(out, CloudIdentityPullReport{{youtube("A")}, {}, {}, std::nullopt});
    EXPECT_EQ(
        out.dump(),
        R"({"pulled":[{"provider":"youtube","identityType":"channel","providerAccountId":"A"}],)"
        R"("skippedExisting":[],"failed":[]})");
    // The same `out` is used again and must be replaced as a whole: channel A of the first report
    // no longer appears. A reason without a detail leaves `skippedDetail` out.
    to_json(out, CloudIdentityPullReport{{}, {}, {}, "session_changed"});
    EXPECT_EQ(
        out.dump(),
        R"({"pulled":[],"skippedExisting":[],"failed":[],"skippedReason":"session_changed"})");
}

}  // namespace
}  // namespace brindlecove::migration::cloud_identity_pull

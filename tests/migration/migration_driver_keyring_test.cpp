// End-to-end checks of the cloud identity migration through the headless command driver: the
// real Secret Service of the private generation holding the connectors' token sets as they store
// them, the cloud session saved by the page, and one loopback TLS server standing in for
// Brindlecove Cloud under its real host name.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::RecordedRequest;
using brindlecove::testing::driver::read_file;
using brindlecove::testing::driver::TempDir;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kCloud = "https://api.brindlecove.com";
// The pull test expects exactly this text in the set it finds stored, although the served token
// download carries no scope. The order and the single spaces between the three scopes therefore
// matter.
constexpr const char* kYoutubeScope =
    "https://www.googleapis.com/auth/youtube.readonly "
    "https://www.googleapis.com/auth/yt-analytics.readonly "
    "https://www.googleapis.com/auth/youtube.upload";

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kStoredSession = "cloud-session-7d21";
// The session a call brings in its own arguments. Upsert and upload must send this one, while the
// pull takes no arguments and must send kStoredSession; two different values let the Authorization
// checks tell which was used.
constexpr const char* kPageSession = "page-session-4a90";
constexpr const char* kChangedSession = "cloud-session-changed-1b3";
constexpr const char* kYoutubeAccess = "ya29.stored-access-5e1";
constexpr const char* kYoutubeRefresh = "1//stored-refresh-c08";
constexpr const char* kInstagramAccess = "IGQstored-access-77f";
constexpr const char* kSpotifyAccess = "BQstored-spotify-2aa";
constexpr const char* kPageOneAccess = "EAAstored-page-one-9c3";
constexpr const char* kPulledYoutubeSooner = "ya29.pulled-sooner-0d4";
constexpr const char* kPulledYoutubeLater = "ya29.pulled-later-e62";
constexpr const char* kPulledYoutubeRefresh = "1//pulled-refresh-31b";
constexpr const char* kPulledPageTwo = "EAApulled-page-two-8f0";
constexpr const char* kPulledSpotify = "BQpulled-spotify-61d";

// The token items the tests write, as (namespace, account).
const std::vector<std::pair<std::string, std::string>> kItems = {
    {"youtube", "oauth_tokens"},       {"instagram", "oauth_tokens"},
    {"spotify", "oauth_tokens"},       {"tiktok", "oauth_tokens"},
    {"facebook_page", "page_token"},   {"facebook_page", "page_token:P1"},
    {"facebook_page", "page_token:P2"}};

// Builds the keyring address the tests share with the driver: ("youtube", "oauth_tokens") becomes
// the service "com.brindlecove.desktop.youtube" with the account "oauth_tokens". If the prefix
// differed from the driver's, stored sets would not be found and the pull's results would look
// missing.
brindlecove::platform::SecretEntry entry(const std::string& name_space,
                                         const std::string& account) {
    return {"com.brindlecove.desktop." + name_space, account};
}

// One driver process; calls are sent and their answers awaited separately, so that a call can
// be answered while an earlier one still runs.
class Driver {
  public:
    Driver(const std::vector<std::string>& flags, const std::vector<std::string>& env)
        : driver_(flags, env) {}
    // The process is ended here, so an unclean end is reported as a failure of whichever test
    // drops the driver. Resetting the owning pointer is how the tests make sure that nothing more
    // is logged.
    ~Driver() { EXPECT_TRUE(driver_.finish()); }

    // Ids count up from 0 in each driver. start_driver spends 0 on saving the session, so the
    // first call a test makes has id 1, which the tests comparing a whole answer line rely on.
    int send(const std::string& command, json args = json::object()) {
        const int id = next_id_++;
        driver_.send(id, command, std::move(args));
        return id;
    }

    // Reads lines until the answer with this id turns up and parks the answers to other calls in
    // pending_, so answers may be awaited in any order. A parked answer stays there and can be
    // asked for again; one returned straight from the stream cannot.
    ordered_json answer(int id) {
        if (auto kept = pending_.find(id); kept != pending_.end())
            return kept->second;
        for (;;) {
            // The 60 seconds apply to each line, not to the whole wait: an unrelated line starts
            // the time again.
            const auto line = driver_.read_line(std::chrono::seconds(60));
            if (!line) {
                ADD_FAILURE() << "no answer to call " << id;
                return {};
            }
            // Parsing without exceptions turns a malformed line into a discarded value, which is
            // no object and is skipped like a line without an id. The ordered type keeps the keys
            // as the driver wrote them, so the tests can compare dump() with literal text.
            auto object = ordered_json::parse(*line, nullptr, false);
            if (!object.is_object() || !object.contains("id"))
                continue;
            // Recorded before the id is compared, so parked answers also reach the leak check.
            answers.push_back(object);
            if (object["id"] == id)
                return object;
            pending_[object["id"].get<int>()] = object;
        }
    }

    ordered_json call(const std::string& command, json args = json::object()) {
        return answer(send(command, std::move(args)));
    }

    std::vector<ordered_json> answers;

  private:
    brindlecove::testing::driver::Session driver_;
    std::map<int, ordered_json> pending_;
    int next_id_ = 0;
};

// The driver is a local of each test, while the directory, the server and the keyring belong to
// the fixture and outlive it. A test stores its items, registers the cloud's answers, starts the
// driver, and at the end hands it to expect_no_secret_leaked.
class MigrationDriverTest : public ::testing::Test {
  protected:
    // Items are cleared before the test as well as after it, because the keyring outlives the
    // process and a run that broke off may have left some behind.
    void SetUp() override {
        fs::create_directory(data());
        clear_items();
    }
    void TearDown() override { clear_items(); }

    // Only the items in kItems are removed. A test that makes the driver write another slot has to
    // add it there, or the item is still stored when the next test starts. The results are ignored
    // because a test normally fills just some of the slots.
    void clear_items() {
        for (const auto& [name_space, account] : kItems)
            (void)keyring_.clear(entry(name_space, account));
    }

    fs::path data() const { return dir_ / "data"; }

    // Trace logging is switched on so that the leak check reads the most detailed log the driver
    // can write. Calling this again within a test starts a new process on the same data directory.
    std::unique_ptr<Driver> start_driver() {
        auto driver = std::make_unique<Driver>(
            brindlecove::testing::driver::route_to(
                server_,
                {"--data-dir", data().string(), "--config-dir", (dir_ / "config").string()}),
            brindlecove::testing::driver::environment({"CLOUD_API_URL", "BRINDLECOVE_LOG"},
                                                      {{"BRINDLECOVE_LOG", "trace"}}));
        save_session(*driver, kStoredSession);
        return driver;
    }

    // The stored value is JSON text inside a JSON string, hence the inner dump(). Saving over an
    // existing session is also how a test plays a change of account in mid-pull.
    static void save_session(Driver& driver, const std::string& token) {
        const auto saved = driver.call(
            "secure_local_store_save",
            {{"namespace", "cloud_auth_session"}, {"value", json{{"token", token}}.dump()}});
        EXPECT_EQ(saved["ok"], true) << saved;
    }

    // ASSERT_TRUE leaves only this helper when it fails; the calling test is marked failed but
    // runs on.
    void store(const std::string& name_space, const std::string& account, const json& value) {
        ASSERT_TRUE(keyring_.store(entry(name_space, account), value.dump()));
    }
    // Two levels are told apart: a lookup that fails is a test failure, while a lookup that works
    // and finds no item gives nullopt quietly. A comparison with nullopt therefore cannot pass
    // unnoticed on a broken keyring.
    std::optional<json> stored(const std::string& name_space, const std::string& account) {
        auto item = keyring_.lookup(entry(name_space, account));
        EXPECT_TRUE(item);
        if (!item || !*item)
            return std::nullopt;
        return json::parse(**item);
    }

    static json upsert_args(const std::string& provider, const std::string& account,
                            const std::string& identity_type) {
        // The trailing slash is deliberate input: the request targets checked later still begin
        // with a single slash, so the driver has to accept both this form and the bare origin the
        // upload test sends.
        return {{"cloudApiUrl", std::string(kCloud) + "/"},
                {"sessionToken", kPageSession},
                {"workspaceId", "ws-1"},
                {"provider", provider},
                {"providerAccountId", account},
                {"identityType", identity_type},
                {"displayName", "My account"}};
    }

    // No secret of the run in the log files or in any answer's error. Called once the driver
    // has ended, so that its logs are complete.
    void expect_no_secret_leaked(std::unique_ptr<Driver> driver) {
        // Copied first, because the list lives in the Driver that the next line destroys.
        const std::vector<ordered_json> answers = driver->answers;
        driver.reset();
        brindlecove::testing::SecretScan scan{.data_dir = data()};
        for (const auto& answer : answers)
            if (answer.contains("error"))
                scan.texts.push_back(answer["error"].dump());
        // The list covers the secrets of all the tests, whichever one is running. A new secret
        // constant has to be added here, or the scan will not look for it.
        scan.secrets = {kStoredSession,      kPageSession,          kChangedSession,
                        kYoutubeAccess,      kYoutubeRefresh,       kInstagramAccess,
                        kSpotifyAccess,      kPageOneAccess,        kPulledYoutubeSooner,
                        kPulledYoutubeLater, kPulledYoutubeRefresh, kPulledPageTwo,
                        kPulledSpotify};
        brindlecove::testing::expect_no_secret_leaked(scan);
    }

    TempDir dir_{"brindlecove-migration-e2e"};
    FakeServer server_;
    brindlecove::platform::linux_layer::SecretServiceBackend keyring_{
        brindlecove::testing::kKeyringLimit};
};

TEST_F(MigrationDriverTest, UpsertRegistersTheAccountWithItsTokensAndPairsIt) {
    // The expiry 1'900'000'000 is 21990 whole days and 64000 seconds after the epoch, which is the
    // 2030-03-17T17:46:40Z expected in the upload below.
    store("youtube", "oauth_tokens",
          {{"access_token", kYoutubeAccess},
           {"refresh_token", kYoutubeRefresh},
           {"expires_at", 1'900'000'000},
           {"scope", kYoutubeScope}});
    store("instagram", "oauth_tokens",
          {{"access_token", kInstagramAccess}, {"expires_at", 1'900'000'000}, {"scope", "s"}});
    server_.on("POST", "/api/v1/workspaces/ws-1/platform-identities",
               CannedResponse{.status = 201, .body = R"({"id":"pi-1"})"});
    server_.on("PUT", "/api/v1/platform-identities/pi-1/tokens", CannedResponse{.status = 204});
    auto driver = start_driver();

    const auto youtube =
        driver->call("cloud_upsert_account", upsert_args("youtube", "UCchan1", "channel"));
    // The whole line is compared, so the id, the order of the keys and the absence of further
    // fields are all part of the check.
    EXPECT_EQ(youtube.dump(),
              R"({"id":1,"ok":true,"value":{"identityId":"pi-1","uploaded":true}})");
    const auto requests = server_.requests();
    // An ASSERT, since the indexing below would run past the end if a request were missing. The
    // three are the registration, the access token and the refresh token, in that order; the id
    // from the first answer forms the path of the uploads.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/workspaces/ws-1/platform-identities");
    EXPECT_EQ(requests[0].body,
              R"({"displayName":"My account","identityType":"channel","provider":"youtube",)"
              R"("providerAccountId":"UCchan1"})");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].target, "/api/v1/platform-identities/pi-1/tokens");
    EXPECT_EQ(requests[1].body, std::string(R"({"expiresAtIso":"2030-03-17T17:46:40Z","token":")") +
                                    kYoutubeAccess + R"(","tokenKind":"access"})");
    // The expiry belongs to the access token alone, so the refresh token goes up with an explicit
    // null instead of the set's expires_at.
    EXPECT_EQ(requests[2].body, std::string(R"({"expiresAtIso":null,"token":")") + kYoutubeRefresh +
                                    R"(","tokenKind":"refresh"})");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kPageSession);
        EXPECT_EQ(request.header("X-BCV-App-Version"), "1.0.6");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(json::parse(read_file(data() / "cloud_identity_map.json")),
              (json{{"youtube", "UCchan1"}}));

    // Instagram keeps no refresh token: two requests.
    const auto instagram =
        driver->call("cloud_upsert_account", upsert_args("instagram", "IG1", "business"));
    EXPECT_EQ(instagram["ok"], true) << instagram;
    EXPECT_EQ(server_.request_count(), 5u);

    // Nothing stored for Spotify: nothing is sent.
    const auto spotify =
        driver->call("cloud_upsert_account", upsert_args("spotify", "u1", "account"));
    // The id is 3 because the session save took 0 and the YouTube and Instagram calls took 1 and
    // 2.
    EXPECT_EQ(spotify.dump(),
              R"({"id":3,"ok":false,"error":{"kind":"NoLocalCredential","message":"No local )"
              R"(credential stored for provider=spotify identityType=account"}})");
    EXPECT_EQ(server_.request_count(), 5u);

    // The cloud already holds the identity; then it refuses a token upload.
    server_.on("POST", "/api/v1/workspaces/ws-1/platform-identities",
               CannedResponse{.status = 409, .body = R"({"error":{"message":"exists"}})"});
    // A 409 on the registration is reported as Conflict with the cloud's own message. The same
    // status on a token upload further down becomes Rejected with a general message, so the step
    // decides the kind, not the status alone.
    const auto conflict =
        driver->call("cloud_upsert_account", upsert_args("youtube", "UCchan1", "channel"));
    EXPECT_EQ(conflict["error"].dump(), R"({"kind":"Conflict","message":"exists"})");
    server_.on("POST", "/api/v1/workspaces/ws-1/platform-identities",
               CannedResponse{.body = R"({"id":"pi-1"})"});
    server_.on("PUT", "/api/v1/platform-identities/pi-1/tokens", CannedResponse{.status = 409});
    // A different account id is used here on purpose: if a refused upload still wrote its pairing,
    // the map below would show UC2 in place of UCchan1.
    const auto refused =
        driver->call("cloud_upsert_account", upsert_args("youtube", "UC2", "channel"));
    EXPECT_EQ(refused["error"].dump(),
              R"({"kind":"Rejected","message":"Cloud API returned HTTP 409 Conflict"})");
    EXPECT_EQ(json::parse(read_file(data() / "cloud_identity_map.json")),
              (json{{"instagram", "IG1"}, {"youtube", "UCchan1"}}));

    // An address of another origin is refused before anything runs.
    json foreign = upsert_args("youtube", "UCchan1", "channel");
    foreign["cloudApiUrl"] = "https://elsewhere.example";
    const auto other = driver->call("cloud_upsert_account", foreign);
    EXPECT_EQ(other["error"]["kind"], "Other");
    // Five requests so far, one for the conflict, and two for the refused upload, whose refresh
    // token is not sent once the access token is turned down: 5 + 1 + 2 = 8. The foreign address
    // adds none.
    EXPECT_EQ(server_.request_count(), 8u);
    expect_no_secret_leaked(std::move(driver));
}

TEST_F(MigrationDriverTest, UploadSendsTheCredentialWithItsFingerprint) {
    // An expiry of 258 seconds after the epoch is 4 minutes and 18 seconds, giving
    // 1970-01-01T00:04:18Z in the body. The null refresh token has to be sent as null, not left
    // out.
    store("spotify", "oauth_tokens",
          {{"access_token", kSpotifyAccess},
           {"refresh_token", nullptr},
           {"expires_at", 258},
           {"scope", "user-read-email"}});
    server_.on("PUT", "/api/v1/migration/items/item-1/credential", CannedResponse{.body = "{}"});
    auto driver = start_driver();
    const json args = {{"cloudApiUrl", kCloud},     {"sessionToken", kPageSession},
                       {"itemId", "item-1"},        {"provider", "spotify"},
                       {"identityType", "account"}, {"displayName", "Listening"}};

    const auto uploaded = driver->call("migration_upload_credential", args);
    // The cloud answered with an empty object, so there is no identity id to pass on and the field
    // is null rather than missing.
    EXPECT_EQ(uploaded["value"].dump(), R"({"uploaded":true,"platformIdentityId":null})");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    // Unlike the upsert, everything travels in one request. The fingerprint is a fixed literal, so
    // a change in how it is computed shows up here even if the driver agrees with itself.
    EXPECT_EQ(
        requests[0].body,
        std::string(R"({"accessToken":")") + kSpotifyAccess +
            R"(","displayName":"Listening","expiresAtIso":"1970-01-01T00:04:18Z",)"
            R"("fingerprint":"45cf3046f04c4a3397398328ab21620ee9e50bc96c2e283920534e3a2b8f7021",)"
            R"("identityType":"account","refreshToken":null})");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kPageSession);

    // An empty body differs from the empty object accepted above: it is no JSON, and the call
    // fails as Network although the request itself was answered.
    server_.on("PUT", "/api/v1/migration/items/item-1/credential", CannedResponse{.body = ""});
    const auto empty = driver->call("migration_upload_credential", args);
    EXPECT_EQ(empty["error"]["kind"], "Network") << empty;

    // Nothing is stored for YouTube in this test. The upload answers that with uploaded false and
    // sends nothing, where the upsert reports the NoLocalCredential error; the request count stays
    // at two.
    json youtube = args;
    youtube["provider"] = "youtube";
    EXPECT_EQ(driver->call("migration_upload_credential", youtube)["value"].dump(),
              R"({"uploaded":false,"platformIdentityId":null})");
    EXPECT_EQ(server_.request_count(), 2u);
    expect_no_secret_leaked(std::move(driver));
}

TEST_F(MigrationDriverTest, PullWritesTheBestCredentialOfEachSlot) {
    // Page P1 sits under the plain account "page_token", without its id in the name. The pull has
    // to recognise it by the page_id inside the set to leave fb-p1 alone.
    store("facebook_page", "page_token", {{"page_id", "P1"}, {"access_token", kPageOneAccess}});
    server_.on("GET", "/api/v1/workspaces",
               CannedResponse{.body = R"([{"id":"ws-1"},{"id":"ws-2"},{"id":"ws-3"}])"});
    // yt-1 and yt-2 compete for the single YouTube slot, while each Facebook page has a slot of
    // its own. tt-1 lacks an identity type and fb-g has one that is not supported, so both are
    // expected under "failed". x-1 belongs to a provider that appears nowhere in the result.
    server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
               CannedResponse{.body = json::array({
                                                      {{"id", "yt-1"},
                                                       {"provider", "youtube"},
                                                       {"providerAccountId", "UC1"},
                                                       {"identityType", "channel"}},
                                                      {{"id", "yt-2"},
                                                       {"provider", "youtube"},
                                                       {"providerAccountId", "UC2"},
                                                       {"identityType", "channel"}},
                                                      {{"id", "fb-p1"},
                                                       {"provider", "facebook"},
                                                       {"providerAccountId", "P1"},
                                                       {"identityType", "page"}},
                                                      {{"id", "fb-p2"},
                                                       {"provider", "facebook"},
                                                       {"providerAccountId", "P2"},
                                                       {"identityType", "page"}},
                                                      {{"id", "tt-1"},
                                                       {"provider", "tiktok"},
                                                       {"providerAccountId", "T1"}},
                                                      {{"id", "fb-g"},
                                                       {"provider", "facebook"},
                                                       {"providerAccountId", "G1"},
                                                       {"identityType", "group"}},
                                                      {{"id", "x-1"},
                                                       {"provider", "x"},
                                                       {"providerAccountId", "X1"},
                                                       {"identityType", "account"}},
                                                  })
                                          .dump()});
    // One workspace that cannot be listed must not end the pull; the identities of the other two
    // are still handled.
    server_.on("GET", "/api/v1/workspaces/ws-2/platform-identities", CannedResponse{.status = 500});
    // The id yt-1 comes back with another account. The first listing counts: UCdup appears nowhere
    // in the result, and the tokens of yt-1 are downloaded once.
    server_.on(
        "GET", "/api/v1/workspaces/ws-3/platform-identities",
        CannedResponse{
            .body =
                R"([{"id":"yt-1","provider":"youtube","providerAccountId":"UCdup","identityType":"channel"}])"});
    server_.on("GET", "/api/v1/platform-identities/yt-1/tokens",
               CannedResponse{.body = json{{"tokens",
                                            {{{"tokenKind", "access"},
                                              {"token", kPulledYoutubeSooner},
                                              {"expiresAtIso", "2096-10-02T07:06:40Z"}}}}}
                                          .dump()});
    // The refresh token is listed ahead of the access token, so the driver has to go by tokenKind
    // and not by position. This access token expires in 2099, later than the 2096 of yt-1, which
    // makes yt-2 the one to be stored.
    server_.on(
        "GET", "/api/v1/platform-identities/yt-2/tokens",
        CannedResponse{.body = json{{"tokens",
                                     {{{"tokenKind", "refresh"}, {"token", kPulledYoutubeRefresh}},
                                      {{"tokenKind", "access"},
                                       {"token", kPulledYoutubeLater},
                                       {"expiresAtIso", "2099-12-03T16:53:20Z"}}}}}
                                   .dump()});
    server_.on(
        "GET", "/api/v1/platform-identities/fb-p2/tokens",
        CannedResponse{
            .body =
                json{{"tokens", {{{"tokenKind", "access"}, {"token", kPulledPageTwo}}}}}.dump()});
    auto driver = start_driver();

    const auto pulled = driver->call("cloud_pull_identities");
    // The identity that lost the slot, UC1, is listed under skippedExisting beside the page
    // already stored. A pull that ran to its end has no skippedReason field at all.
    EXPECT_EQ(
        pulled["value"].dump(),
        R"({"pulled":[{"provider":"youtube","identityType":"channel","providerAccountId":"UC2"},)"
        R"({"provider":"facebook","identityType":"page","providerAccountId":"P2"}],)"
        R"("skippedExisting":[{"provider":"youtube","identityType":"channel","providerAccountId":"UC1"},)"
        R"({"provider":"facebook","identityType":"page","providerAccountId":"P1"}],)"
        R"("failed":[{"provider":"tiktok","identityType":"unknown","reason":"missing_identity_type"},)"
        R"({"provider":"facebook","identityType":"group","reason":"unsupported_identity_type"}]})");

    // 2099-12-03T16:53:20Z is stored as the Unix time 4'100'000'000, and the scope is filled in by
    // the driver.
    EXPECT_EQ(stored("youtube", "oauth_tokens"), (json{{"access_token", kPulledYoutubeLater},
                                                       {"refresh_token", kPulledYoutubeRefresh},
                                                       {"expires_at", 4'100'000'000},
                                                       {"scope", kYoutubeScope}}));
    EXPECT_EQ(stored("facebook_page", "page_token:P2"),
              (json{{"page_id", "P2"}, {"access_token", kPulledPageTwo}}));
    EXPECT_EQ(stored("facebook_page", "page_token"),
              (json{{"page_id", "P1"}, {"access_token", kPageOneAccess}}));
    EXPECT_EQ(stored("tiktok", "oauth_tokens"), std::nullopt);
    // Pulled pages are not paired in this map; they are listed in facebook_pulled_pages.json,
    // which names P2 only, as P1 was there before.
    EXPECT_EQ(json::parse(read_file(data() / "cloud_identity_map.json")),
              (json{{"youtube", "UC2"}}));
    EXPECT_EQ(read_file(data() / "facebook_pulled_pages.json"), R"(["P2"])");
    EXPECT_TRUE(server_.requests_to("/api/v1/platform-identities/fb-p1/tokens").empty());
    EXPECT_EQ(server_.requests_to("/api/v1/platform-identities/yt-1/tokens").size(), 1u);
    for (const auto& request : server_.requests())
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kStoredSession);

    // The process has to end before its log is read, or the last lines might still be missing.
    driver.reset();
    const std::string logs = brindlecove::testing::driver::log_text(data());
    EXPECT_NE(logs.find("identity pull finished"), std::string::npos);
    EXPECT_NE(logs.find("skipped_reason=none"), std::string::npos);
    // The leak check takes over a driver and ends it, so it needs a new one on the same data
    // directory.
    driver = start_driver();
    expect_no_secret_leaked(std::move(driver));
}

TEST_F(MigrationDriverTest, ASessionChangedDuringASlotsDownloadsStopsThePull) {
    server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
    server_.on(
        "GET", "/api/v1/workspaces/ws-1/platform-identities",
        CannedResponse{
            .body =
                R"([{"id":"sp-1","provider":"spotify","providerAccountId":"u1","identityType":"account"}])"});
    // One condition variable serves both directions: `asked` tells the test that the download has
    // reached the server, `released` lets the handler answer. Each side waits on its own flag, so
    // a wake-up meant for the other does no harm.
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool released = false;
    server_.on("GET", "/api/v1/platform-identities/sp-1/tokens", [&](const RecordedRequest&) {
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        // The bound lets the server answer in the end even if the test stops before it releases
        // the handler.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        return CannedResponse{
            .body =
                json{{"tokens", {{{"tokenKind", "access"}, {"token", kPulledSpotify}}}}}.dump()};
    });
    auto driver = start_driver();

    // Sent without waiting, since the answer cannot come while the download is held; the session
    // is changed between this and answer(pull).
    const int pull = driver->send("cloud_pull_identities");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return asked; }));
    }
    // The user signs in to another cloud account while the pull downloads.
    save_session(*driver, kChangedSession);
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // The download itself succeeds after the release, so the empty lists can only come from the
    // driver noticing the new session before it stores anything.
    EXPECT_EQ(
        driver->answer(pull)["value"].dump(),
        R"({"pulled":[],"skippedExisting":[],"failed":[],"skippedReason":"session_changed"})");
    EXPECT_EQ(stored("spotify", "oauth_tokens"), std::nullopt);
    EXPECT_FALSE(fs::exists(data() / "cloud_identity_map.json"));

    // Signed out: nothing is asked.
    const auto cleared =
        driver->call("secure_local_store_clear", {{"namespace", "cloud_auth_session"}});
    EXPECT_EQ(cleared["ok"], true) << cleared;
    // Requests of the first pull are already counted, so the check is against this number and not
    // against zero.
    const std::size_t before = server_.request_count();
    EXPECT_EQ(
        driver->call("cloud_pull_identities")["value"].dump(),
        R"({"pulled":[],"skippedExisting":[],"failed":[],"skippedReason":"no_cloud_session"})");
    EXPECT_EQ(server_.request_count(), before);
    expect_no_secret_leaked(std::move(driver));
}

}  // namespace

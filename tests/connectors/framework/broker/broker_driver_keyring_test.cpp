// A brokered sign-in end to end through the headless command driver, with the real Secret
// Service of the private session and a loopback TLS fake standing in for Brindlecove Cloud and
// Google under their real addresses. The test plays the user: it reads the address the driver
// would open in the browser, and only then lets the fake cloud hand over the tokens (or cancels
// through the page). The waits are the real ones, so each sign-in takes a few seconds.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/secrets_scan.hpp"

namespace {

using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;
using brindlecove::testing::driver::TempDir;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kAuthorizeUrl = "https://api.brindlecove.com/oauth/consent/e2e-1";
constexpr const char* kClaimPath = "/api/v1/oauth-broker/requests/e2e-1/claim";
constexpr const char* kYoutubeService = "com.brindlecove.desktop.youtube";

// One running driver, fed and read a line at a time. The cloud is reached at its built-in
// address, whatever the calling shell set.
class Driver {
  public:
    explicit Driver(const std::vector<std::string>& flags)
        : driver_(flags, brindlecove::testing::driver::environment({"CLOUD_API_URL"})) {}

    void send(int id, std::string command, json args = json::object()) {
        driver_.send(id, std::move(command), std::move(args));
    }

    // The next output line that has `key`; every line read on the way is kept in `lines()`.
    // Nothing when none comes within `limit` or the driver ends first.
    std::optional<json> next_with(std::string_view key, std::chrono::milliseconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (consumed_ < lines_.size()) {
                const json& line = lines_[consumed_++];
                if (line.contains(key))
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= 0ms || !read_line(left))
                return std::nullopt;
        }
    }

    // The answer to call `id`, waiting for it.
    std::optional<json> answer(int id) {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].contains("id") && lines_[i]["id"] == id)
                return lines_[i];
        }
        for (;;) {
            auto line = next_with("id");
            if (!line || (*line)["id"] == id)
                return line;
        }
    }

    const std::vector<json>& lines() const { return lines_; }

    // Closes the input, reads what is left and answers whether the driver exited with 0.
    bool finish() {
        driver_.close_input();
        while (read_line(30s)) {
        }
        return driver_.wait();
    }

  private:
    // Reads one line within `limit` and keeps it; false at the end of output or when none came.
    bool read_line(std::chrono::milliseconds limit) {
        const auto line = driver_.read_line(limit);
        if (!line)
            return false;
        auto parsed = json::parse(*line, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << *line;
        lines_.push_back(std::move(parsed));
        return true;
    }

    brindlecove::testing::driver::Session driver_;
    std::vector<json> lines_;
    std::size_t consumed_ = 0;
};

class BrokerDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)keyring_.clear({kYoutubeService, "oauth_tokens"});

        cloud_.on("POST", "/api/v1/oauth-broker/requests",
                  CannedResponse{.status = 201,
                                 .body = R"({"requestId":"e2e-1","authorizeUrl":")" +
                                         std::string(kAuthorizeUrl) +
                                         R"(","expiresAtIso":"2030-01-01T00:00:00Z"})"});
        // Pending until the user has completed the consent at the cloud.
        cloud_.on("POST", kClaimPath, [this](const RecordedRequest&) {
            if (!consented_.load())
                return CannedResponse{.status = 202};
            return CannedResponse{
                .status = 200,
                .body = R"({"provider":"youtube","tokenSet":{"accessToken":"yt-access",)"
                        R"("refreshToken":"yt-refresh","expiresAtUnix":1900000000,)"
                        R"("scope":"https://www.googleapis.com/auth/youtube.readonly"}})"};
        });
        // The channel sync that follows a YouTube sign-in.
        cloud_.on("GET", "/youtube/v3/channels", [](const RecordedRequest& r) {
            if (r.query().find("statistics") != std::string::npos)
                return CannedResponse{.body =
                                          R"({"items":[{"statistics":{"subscriberCount":"12"}}]})"};
            return CannedResponse{
                .body = R"({"etag":"e","items":[{"id":"UC-e2e","snippet":{"title":"E2E"}}]})"};
        });
    }
    void TearDown() override { (void)keyring_.clear({kYoutubeService, "oauth_tokens"}); }

    std::vector<std::string> flags() const {
        return brindlecove::testing::driver::route_to(
            cloud_,
            {"--data-dir", (dir_ / "data").string(), "--config-dir", (dir_ / "config").string()});
    }

    // The session token and the token set the fake cloud handed out: in no log file, no
    // diagnostics export and no error the page received. Once the driver has ended.
    void expect_no_secret_leaked(const Driver& driver, std::vector<std::string> texts = {}) const {
        brindlecove::testing::SecretScan scan{.data_dir = dir_ / "data",
                                              .secrets = {"cloud-s", "yt-access", "yt-refresh"},
                                              .texts = std::move(texts)};
        for (const auto& line : driver.lines())
            if (line.contains("error"))
                scan.texts.push_back(line["error"].dump());
        brindlecove::testing::expect_no_secret_leaked(scan);
    }

    TempDir dir_{"brindlecove-broker-e2e"};
    brindlecove::testing::FakeServer cloud_;
    std::atomic<bool> consented_{false};
    brindlecove::platform::linux_layer::SecretServiceBackend keyring_{
        brindlecove::testing::kKeyringLimit};
};

TEST_F(BrokerDriverTest, UserConsentsAtTheCloudThenCancelsTheNextSignIn) {
    Driver driver(flags());

    // The page stores the cloud session, asks whether the broker is there, and a cancel given
    // while no brokered sign-in runs is forgotten.
    driver.send(0, "secure_local_store_save",
                {{"namespace", "cloud_auth_session"}, {"value", R"({"token":"cloud-s"})"}});
    driver.send(1, "oauth_broker_available");
    driver.send(2, "oauth_broker_cancel");
    ASSERT_EQ(driver.answer(0), json::parse(R"({"id":0,"ok":true,"value":null})"));
    ASSERT_EQ(driver.answer(1), json::parse(R"({"id":1,"ok":true,"value":true})"));
    ASSERT_EQ(driver.answer(2), json::parse(R"({"id":2,"ok":true,"value":null})"));

    driver.send(3, "youtube_login");
    const auto opened = driver.next_with("openUrl");
    ASSERT_TRUE(opened) << "the driver opened no address";
    EXPECT_EQ((*opened)["openUrl"], kAuthorizeUrl);
    // The first claim goes out at once and stays pending while the user is at the browser.
    EXPECT_EQ(driver.next_with("id", 500ms), std::nullopt);
    const auto opening = cloud_.requests_to("/api/v1/oauth-broker/requests");
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0].body, R"({"provider":"youtube"})");

    consented_.store(true);
    const auto signed_in = driver.answer(3);
    ASSERT_TRUE(signed_in) << "youtube_login was not answered";
    ASSERT_EQ((*signed_in)["ok"], true) << *signed_in;
    EXPECT_EQ((*signed_in)["value"]["channelId"], "UC-e2e");
    EXPECT_EQ((*signed_in)["value"]["subscriberCount"], 12);

    const auto claims = cloud_.requests_to(kClaimPath);
    ASSERT_GE(claims.size(), 2u);
    for (const auto& r : cloud_.requests_to("/api/v1/oauth-broker/requests")) {
        EXPECT_EQ(r.header("Authorization"), "Bearer cloud-s");
        EXPECT_EQ(r.header("X-BCV-App-Version"), "1.0.6");
    }
    for (const auto& r : claims) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body_size, 0u);
        EXPECT_EQ(r.header("Authorization"), "Bearer cloud-s");
        EXPECT_EQ(r.header("X-BCV-App-Version"), "1.0.6");
    }
    // The tokens the cloud handed over are kept as they came, with the cloud's expiry.
    auto stored = keyring_.lookup({kYoutubeService, "oauth_tokens"});
    ASSERT_TRUE(stored) << stored.error().description;
    ASSERT_TRUE(stored->has_value());
    const json tokens = json::parse(**stored);
    EXPECT_EQ(tokens["access_token"], "yt-access");
    EXPECT_EQ(tokens["refresh_token"], "yt-refresh");
    EXPECT_EQ(tokens["expires_at"], 1900000000);
    for (const auto& r : cloud_.requests_to("/youtube/v3/channels"))
        EXPECT_EQ(r.header("Authorization"), "Bearer yt-access");

    // The next time the user gives up at the browser and cancels in the page.
    consented_.store(false);
    const std::size_t claims_before = cloud_.requests_to(kClaimPath).size();
    driver.send(4, "youtube_login");
    const auto opened_again = driver.next_with("openUrl");
    ASSERT_TRUE(opened_again);
    EXPECT_EQ((*opened_again)["openUrl"], kAuthorizeUrl);
    // The user cancels once the first claim was answered as pending.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (cloud_.requests_to(kClaimPath).size() == claims_before &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(cloud_.requests_to(kClaimPath).size(), claims_before + 1);
    driver.send(5, "oauth_broker_cancel");
    ASSERT_EQ(driver.answer(5), json::parse(R"({"id":5,"ok":true,"value":null})"));
    const auto cancelled = driver.answer(4);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["ok"], false);
    EXPECT_EQ((*cancelled)["error"]["message"], "Sign-in was cancelled.") << *cancelled;
    // The cancel came during the wait after the first pending claim: no further claim.
    EXPECT_EQ(cloud_.requests_to(kClaimPath).size(), claims_before + 1);

    driver.send(6, "connector_diagnostics");
    const auto diagnostics = driver.answer(6);
    ASSERT_TRUE(diagnostics);
    ASSERT_TRUE(driver.finish());
    const std::string log = brindlecove::testing::driver::log_text(dir_ / "data");
    EXPECT_THAT(log, HasSubstr("ERROR brindlecove_desktop_lib::connector_core::broker: oauth "
                               "broker: sign-in via Brindlecove Cloud failed: Sign-in was "
                               "cancelled. connector=youtube kind=Cancelled"));
    expect_no_secret_leaked(driver, {diagnostics->dump()});
}

// A sign-in address that names someone at a host, or no host at all, is not opened: the page
// gets the broker's error and no claim is sent.
TEST_F(BrokerDriverTest, AnUnsafeSignInAddressIsNotOpened) {
    const std::vector<std::string> addresses = {"https://user:pw@x.example/", "https:///nohost"};
    std::atomic<std::size_t> opened{0};
    cloud_.on("POST", "/api/v1/oauth-broker/requests", [&](const RecordedRequest&) {
        const std::string& address = addresses.at(opened++ % addresses.size());
        return CannedResponse{.status = 201,
                              .body = R"({"requestId":"e2e-1","authorizeUrl":")" + address +
                                      R"(","expiresAtIso":"2030-01-01T00:00:00Z"})"};
    });
    Driver driver(flags());
    driver.send(0, "secure_local_store_save",
                {{"namespace", "cloud_auth_session"}, {"value", R"({"token":"cloud-s"})"}});
    ASSERT_TRUE(driver.answer(0));

    const std::vector<std::string> messages = {
        "Brindlecove Cloud sent a sign-in address with a user name or password in it.",
        "Brindlecove Cloud sent a sign-in address without a host."};
    for (int i = 0; i < 2; ++i) {
        driver.send(i + 1, "youtube_login");
        const auto answer = driver.answer(i + 1);
        ASSERT_TRUE(answer) << addresses[i];
        EXPECT_EQ((*answer)["ok"], false) << *answer;
        EXPECT_EQ((*answer)["error"]["message"], messages[i]) << *answer;
    }
    ASSERT_TRUE(driver.finish());
    for (const auto& line : driver.lines())
        EXPECT_FALSE(line.contains("openUrl")) << line;
    EXPECT_EQ(cloud_.requests_to("/api/v1/oauth-broker/requests").size(), 2u);
    EXPECT_TRUE(cloud_.requests_to(kClaimPath).empty());
}

// What the page shows as the cloud sign-in state: not signed in on a fresh start, signed in
// once a generation is stored, not signed in after signing out.
TEST_F(BrokerDriverTest, AvailableFollowsTheStoredSession) {
    Driver driver(flags());
    driver.send(0, "oauth_broker_available");
    driver.send(1, "secure_local_store_save",
                {{"namespace", "cloud_auth_session"}, {"value", R"({"token":"cloud-s"})"}});
    driver.send(2, "oauth_broker_available");
    driver.send(3, "secure_local_store_save",
                {{"namespace", "cloud_auth_session"}, {"value", R"({"token":"  "})"}});
    driver.send(4, "oauth_broker_available");
    driver.send(5, "secure_local_store_save",
                {{"namespace", "cloud_auth_session"}, {"value", R"({"token":"cloud-s"})"}});
    driver.send(6, "secure_local_store_clear", {{"namespace", "cloud_auth_session"}});
    driver.send(7, "oauth_broker_available");

    const std::vector<std::pair<int, json>> expected = {{0, false},   {1, nullptr}, {2, true},
                                                        {3, nullptr}, {4, false},   {5, nullptr},
                                                        {6, nullptr}, {7, false}};
    for (const auto& [id, value] : expected) {
        const auto answer = driver.answer(id);
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(*answer, (json{{"id", id}, {"ok", true}, {"value", value}})) << id;
    }
    ASSERT_TRUE(driver.finish());
    EXPECT_EQ(cloud_.request_count(), 0u);
    expect_no_secret_leaked(driver);
}

TEST_F(BrokerDriverTest, WithoutAStoredSessionNothingReachesTheCloud) {
    Driver driver(flags());
    driver.send(0, "secure_local_store_save",
                {{"namespace", "cloud_auth_session"}, {"value", R"({"token":" \t "})"}});
    driver.send(1, "youtube_login");

    const auto answer = driver.answer(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], false);
    EXPECT_EQ((*answer)["error"]["message"], "Sign in to your Brindlecove account first");
    ASSERT_TRUE(driver.finish());
    for (const auto& line : driver.lines())
        EXPECT_FALSE(line.contains("openUrl")) << line;
    EXPECT_EQ(cloud_.request_count(), 0u);
    expect_no_secret_leaked(driver);
}

// A keyring that is locked, with no sign-in in it yet: a brokered Connect answers that it is
// locked, as a browser sign-in does, instead of asking the person to sign in to Brindlecove
// Cloud (the locked keyring hides the cloud session too). Nothing reaches the cloud and nothing
// is opened. The driver runs in a headless session of its own, whose keyring is locked before it
// starts.
TEST_F(BrokerDriverTest, ConnectWithTheKeyringLockedAsksNothingOfTheCloudAndOpensNothing) {
    json connect =
        brindlecove::testing::driver::call("connector_connect", {{"connectorId", "youtube"}});
    connect["id"] = 1;
    const auto output = brindlecove::testing::driver::run(
        flags(), connect.dump() + "\n",
        brindlecove::testing::driver::environment({"CLOUD_API_URL"}), {},
        brindlecove::testing::driver::locked_keyring_session(dir_.path()));
    EXPECT_TRUE(brindlecove::testing::driver::exited_cleanly(output.status)) << output.status;
    const std::optional<json> answer =
        brindlecove::testing::driver::answer_opening_nothing(output, 1);
    ASSERT_TRUE(answer.has_value()) << ::testing::PrintToString(output.lines);
    EXPECT_EQ(answer->value("ok", true), false) << *answer;
    // The kind and words of X's, Threads' and the Facebook profile's answer.
    EXPECT_EQ((*answer)["error"]["kind"], "Internal") << *answer;
    EXPECT_EQ((*answer)["error"]["message"],
              "secure storage write failed: the default keyring collection is locked");
    EXPECT_EQ((*answer)["error"].value("locked", false), true) << *answer;
    EXPECT_THAT(answer->dump(), Not(HasSubstr("Brindlecove account")));
    EXPECT_EQ(cloud_.request_count(), 0u);
}

}  // namespace

// The Threads flow with an in-memory secret store and a loopback graph.threads.net: the sign-in
// with the test as the browser, the renewal window, what deletes the stored set, the disconnect,
// and a disconnect that lands while a sync or renewal is still on the network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connectors/framework/loopback.hpp"
#include "connectors/threads/cache.hpp"
#include "connectors/threads/config.hpp"
#include "connectors/threads/flow.hpp"
#include "connectors/threads/oauth.hpp"
#include "threads_fixture.hpp"

namespace brindlecove::connectors::threads::flow {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using types::ThreadsErrorKind;

// Runs the sign-in, sync, renewal and disconnect functions against canned HTTP answers, a secret
// store whose operations can be made to fail, and a clock fixed at this time. The tests then look
// at what is left behind: the stored token set, the cache file, the pages opened and the requests
// made. Expiries are written as offsets from this constant so that the renewal edge can be hit to
// the second. The last two tests run a flow on a second thread and disconnect while its answer is
// held back.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string k190 = R"({"error":{"message":"Session has expired","code":190}})";

class ThreadsFlowTest : public ThreadsFixture {
  protected:
    // Sets up both steps of the token exchange, the code for short-1 and then short-1's
    // replacement long-1, followed by the account reads. Neither token answer carries expires_in,
    // so the flow has to fall back on its own lifetime.
    void serve_sign_in() {
        server_.on("POST", "/oauth/access_token", {.body = R"({"access_token":"short-1"})"});
        server_.on("GET", "/access_token", {.body = R"({"access_token":"long-1"})"});
        serve_account();
    }
    // Looks at the disk directly, so the answer does not depend on how cache::load treats a
    // missing file.
    bool cache_exists() const { return std::filesystem::exists(dir() / "threads_cache.json"); }

    // Waits until the fake has seen a request for `path`.
    void wait_for_request(const char* path) {
        // Polls up to 500 times at 10 ms, so it gives up after about five seconds.
        for (int i = 0; i < 500 && server_.requests_to(path).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        // A fatal assertion leaves only this helper; the calling test carries on with a recorded
        // failure.
        ASSERT_FALSE(server_.requests_to(path).empty()) << path;
    }
};

TEST_F(ThreadsFlowTest, SignInStoresTheLongLivedSetAndCachesTheSnapshot) {
    serve_sign_in();
    // Has to be arranged before the login, because that call returns only once the sign-in has
    // ended.
    play_browser("code=code-1");
    auto details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_TRUE(details) << details.error().message;

    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_TRUE(opened_[0].starts_with(
        "https://threads.net/oauth/authorize?client_id=app-1&redirect_uri=http%3A%2F%2Flocalhost"
        "%3A" +
        std::to_string(port_) + "%2Fcallback&response_type=code&scope=threads_basic&state="))
        << opened_[0];
    // Subtracting the position of "state=" and its 6 characters leaves the length of what follows.
    // Exactly 32 also means that no parameter comes after the state.
    EXPECT_EQ(opened_[0].size() - opened_[0].find("state=") - 6, 32u);
    // 5,183,940 is 60 days (5,184,000 seconds) less 60 seconds, the lifetime used when the answer
    // gives none.
    EXPECT_EQ(stored_tokens(),
              (types::ThreadsTokenSet{"long-1", kNow + 5'183'940, "threads_basic"}));
    // The profile is read with the long-lived token, not with short-1.
    EXPECT_EQ(server_.requests_to("/v1.0/me").at(0).header("Authorization"), "Bearer long-1");
    EXPECT_TRUE(server_.requests_to("/oauth/access_token").at(0).body.ends_with("&code=code-1"));

    EXPECT_EQ(details->profile.username, "maker");
    EXPECT_EQ(details->insights_notice, std::string(types::kInsightsNotice));
    EXPECT_EQ(details->cached_at_unix, kNow);
    // The cache must hold the same details that the caller received, including the time stamp.
    EXPECT_EQ(cache::load(dir()).value(), *details);
}

TEST_F(ThreadsFlowTest, AFailedFirstReadKeepsTheNewSignIn) {
    serve_sign_in();
    // Registered after serve_sign_in() so that it takes the place of the good profile answer.
    server_.on("GET", "/v1.0/me", {.status = 400, .body = k190});
    play_browser("code=code-1");
    auto details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().kind, ThreadsErrorKind::AuthorizationRequired);
    // The error kind is AuthorizationRequired, yet the set stays. It is a refused renewal that
    // deletes it, as a later test shows, not a refused read.
    EXPECT_TRUE(stored_tokens());
    EXPECT_FALSE(cache_exists());
}

TEST_F(ThreadsFlowTest, ASignInCancelledInTheBrowserStoresNothing) {
    serve_sign_in();
    play_browser("error=access_denied");
    auto details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error(), (types::ThreadsError{ThreadsErrorKind::Cancelled,
                                                    "Threads sign-in was not completed "
                                                    "(access_denied)."}));
    EXPECT_FALSE(stored_tokens());
    // The refusal comes back through the redirect, so neither token exchange is attempted.
    EXPECT_EQ(server_.request_count(), 0u);
}

// A keyring locked with nothing in it yet could keep no sign-in: that is answered before the
// callback port is tried (it is held here) or Threads' page opened.
TEST_F(ThreadsFlowTest, ASignInWithTheKeyringLockedOpensNoPageAndTriesNoPort) {
    ::setenv("THREADS_OAUTH_REDIRECT_PORT", std::to_string(port_).c_str(), 1);
    auto settings = config::load_config();
    ASSERT_TRUE(settings);
    // With the port occupied by the test, a flow that tried to bind first would answer with a port
    // error instead of the storage message expected below.
    auto held = framework::loopback::bind_loopback(settings->redirect(), oauth::kLoopbackWords);
    ASSERT_TRUE(held);
    play_browser("code=never-used");
    // The refusal has to appear on a write. A lookup in an empty store would not reveal that
    // nothing can be kept.
    backend_->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess,
                                                 "the default keyring collection is locked"});
    auto details = login_with_browser(dir(), server_.client_factory(), clock_);
    // Lifts the failure again before the checks.
    backend_->fail_store(std::nullopt);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().message,
              "secure storage write failed: the default keyring collection is locked");
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ThreadsFlowTest, WithoutABrowserTheSignInEndsAndReleasesThePort) {
    ::setenv("THREADS_OAUTH_REDIRECT_PORT", std::to_string(port_).c_str(), 1);
    // No play_browser() call was made, so opening the page is expected to fail.
    auto details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().kind, ThreadsErrorKind::Other);
    EXPECT_TRUE(details.error().message.starts_with("failed to open the system browser: "))
        << details.error().message;
    auto settings = config::load_config();
    ASSERT_TRUE(settings);
    // Binding the same port again succeeds only if the flow has already closed its listener.
    EXPECT_TRUE(framework::loopback::bind_loopback(settings->redirect(), oauth::kLoopbackWords));

    ::unsetenv("THREADS_APP_SECRET");
    // There is still no browser, but the kind changes from Other to ConfigMissing, so the settings
    // are checked before a page is opened.
    details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().kind, ThreadsErrorKind::ConfigMissing);
}

TEST_F(ThreadsFlowTest, RenewsFromThreeDaysBeforeTheExpiryOn) {
    serve_account();
    server_.on("GET", "/refresh_access_token",
               {.body = R"({"access_token":"renewed","expires_in":5184000})"});
    // Three days are 259,200 seconds. With exactly that much left the token is renewed, with one
    // second more it is not. A token five seconds past its expiry is still renewed, not turned
    // away.
    struct {
        std::int64_t left;
        bool renewed;
    } cases[] = {{259'201, false}, {4 * 86'400, false}, {259'200, true}, {-5, true}};
    for (const auto& c : cases) {
        // Stored anew each round, because a renewing round replaces the set with "renewed".
        store_tokens("stored", kNow + c.left);
        // The server's record grows over all rounds, so only the difference belongs to this one.
        const std::size_t before = server_.requests_to("/refresh_access_token").size();
        auto details = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
        ASSERT_TRUE(details) << details.error().message;
        EXPECT_EQ(server_.requests_to("/refresh_access_token").size() - before, c.renewed ? 1u : 0u)
            << c.left;
        EXPECT_EQ(stored_tokens()->access_token, c.renewed ? "renewed" : "stored") << c.left;
        // The last request is an account read, and it must already carry the token that the
        // renewal returned.
        EXPECT_EQ(server_.requests().back().header("Authorization"),
                  c.renewed ? "Bearer renewed" : "Bearer stored");
    }
    EXPECT_EQ(server_.requests_to("/refresh_access_token").back().query(),
              "grant_type=th_refresh_token&access_token=stored");
    // An absurd stored expiry neither wraps nor renews.
    store_tokens("stored", std::numeric_limits<std::int64_t>::min());
    // The smallest value counts as due and the largest does not. Taking the three-day window off
    // the smallest would leave the 64-bit range, so the comparison has to avoid that step.
    EXPECT_TRUE(renewal_due(std::numeric_limits<std::int64_t>::min(), 0));
    EXPECT_FALSE(renewal_due(std::numeric_limits<std::int64_t>::max(), kNow));
}

TEST_F(ThreadsFlowTest, ARefusedRenewalForgetsTheSetAndTheNextSyncIsNotConnected) {
    // 100 seconds left is inside the renewal window, so the sync has to renew before it reads
    // anything.
    store_tokens("stored", kNow + 100);
    server_.on("GET", "/refresh_access_token", {.status = 400, .body = k190});
    auto details = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error(),
              (types::ThreadsError{ThreadsErrorKind::AuthorizationRequired,
                                   "Your Threads authorization has expired or was revoked. Please "
                                   "reconnect."}));
    EXPECT_FALSE(stored_tokens());
    // With the set gone, the second sync must answer not_connected() from the store alone, and the
    // unchanged count proves that it sent nothing.
    const std::size_t requests = server_.request_count();
    details = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error(), types::not_connected());
    EXPECT_EQ(server_.request_count(), requests);
}

TEST_F(ThreadsFlowTest, AFailedDeletionAnswersTheStoresText) {
    store_tokens("stored", kNow + 100);
    server_.on("GET", "/refresh_access_token", {.status = 400, .body = k190});
    // The renewal is refused as in the test above, but now the deletion that follows fails too.
    backend_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto details = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    // The storage failure takes precedence over AuthorizationRequired, because the set is still
    // there and the caller should not be told otherwise.
    EXPECT_EQ(details.error().kind, ThreadsErrorKind::Other);
    EXPECT_TRUE(stored_tokens());
}

TEST_F(ThreadsFlowTest, ForcedRenewalRenewsAFarExpiryAndFetchesNothing) {
    // With 50 days left the window alone would never ask for a renewal, so one that happens is due
    // to force_refresh().
    store_tokens("stored", kNow + 50 * 86'400);
    server_.on("GET", "/refresh_access_token", {.body = R"({"access_token":"renewed"})"});
    ASSERT_TRUE(force_refresh(server_.client_factory(), clock_));
    EXPECT_EQ(stored_tokens(),
              (types::ThreadsTokenSet{"renewed", kNow + 5'183'940, "threads_basic"}));
    // The one request is the renewal itself; no profile or threads are read, hence no cache file
    // either.
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_FALSE(cache_exists());

    ASSERT_TRUE(disconnect(dir()));
    auto none = force_refresh(server_.client_factory(), clock_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), types::not_connected());
}

TEST_F(ThreadsFlowTest, DisconnectForgetsTheSetAndTheCacheAndMayRunTwice) {
    serve_account();
    store_tokens("stored", kNow + 10 * 86'400);
    ASSERT_TRUE(fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_));
    ASSERT_TRUE(cache_exists());
    // The second round finds neither set nor cache and must still succeed.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(disconnect(dir())) << round;
        EXPECT_FALSE(stored_tokens());
        EXPECT_FALSE(cache_exists());
    }
}

TEST_F(ThreadsFlowTest, ASyncStillReadingWhenTheUserDisconnectsWritesNothing) {
    serve_account();
    // Replaces the immediate answer with one held back for 500 ms, which leaves room for the
    // disconnect while the sync waits.
    server_.on("GET", "/v1.0/me/threads", {.body = kThreadsBody, .delay = 500ms});
    store_tokens("stored", kNow + 10 * 86'400);
    // If an assertion below ends the test early, the future's destructor waits for the thread, so
    // the fixture outlives the running sync.
    auto sync = std::async(std::launch::async, [&] {
        return fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    });
    // Disconnecting any sooner could remove the set before the sync had read it, and the test
    // would pass without covering the overlap.
    wait_for_request("/v1.0/me/threads");
    ASSERT_TRUE(disconnect(dir()));
    auto details = sync.get();
    ASSERT_FALSE(details);
    // Both reads were answered well, so this error can only come from the flow noticing, after the
    // network, that its set is gone.
    EXPECT_EQ(details.error(), types::not_connected());
    EXPECT_FALSE(stored_tokens());
    EXPECT_FALSE(cache_exists());
}

TEST_F(ThreadsFlowTest, ARenewalStillRunningWhenTheUserDisconnectsStoresNothing) {
    server_.on("GET", "/refresh_access_token",
               {.body = R"({"access_token":"renewed"})", .delay = 500ms});
    store_tokens("stored", kNow + 100);
    // force_refresh() has already read the old set when its request arrives, so it holds a usable
    // token throughout the disconnect.
    auto renewal = std::async(std::launch::async,
                              [&] { return force_refresh(server_.client_factory(), clock_); });
    wait_for_request("/refresh_access_token");
    ASSERT_TRUE(disconnect(dir()));
    auto renewed = renewal.get();
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error(), types::not_connected());
    // Writing the renewed token without looking again would bring back a connection that the user
    // had just ended.
    EXPECT_FALSE(stored_tokens());
}

}  // namespace
}  // namespace brindlecove::connectors::threads::flow

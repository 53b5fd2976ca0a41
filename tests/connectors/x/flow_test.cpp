// The X flow with an in-memory secret store and a loopback api.x.com: the PKCE sign-in with the
// test as the browser, renewal once the expiry is reached, what deletes the stored set, two
// renewals at once against a token endpoint that accepts each refresh token once, a renewal
// whose renewed set the locked store cannot take, and a disconnect that lands while a sync is
// still on the network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connectors/framework/pkce.hpp"
#include "connectors/x/cache.hpp"
#include "connectors/x/flow.hpp"
#include "support/url.hpp"
#include "x_fixture.hpp"

namespace brindlecove::connectors::x::flow {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::RecordedRequest;
using types::XError;
using types::XErrorKind;

// Drives the sign-in, the sync, the forced renewal and the disconnect from end to end, and judges
// them by what they leave behind: the stored token set, the cache file, the requests the fake
// server recorded and the pages opened. A test sets up the server's answers, and for a sync also a
// stored set, before the call, because the flow reads them while it runs. Times count from kNow,
// which clock_ also gives, so an expected expiry is an exact number.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kInvalidGrant =
    R"({"error":"invalid_grant","error_description":"Value passed for the token was invalid."})";

// The value of `name` in a form-encoded text.
std::string form_value(const std::string& form, const std::string& name) {
    // The first pair with the name wins. A missing name gives an empty string, just as a pair with
    // an empty value does, so callers compare the result with the text they expect.
    for (const auto& [key, value] : support::url::form_decode(form))
        if (key == name)
            return value;
    return {};
}

class XFlowTest : public XFixture {
  protected:
    void serve_token(std::string body) {
        server_.on("POST", "/2/oauth2/token", CannedResponse{.body = std::move(body)});
    }
    void write_cache(const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the flow looks at the file. Binary mode here and in cache_text keeps the
        // comparison byte for byte.
        std::ofstream(cache_file(), std::ios::binary) << text;
    }
    std::string cache_text() const {
        std::ifstream in(cache_file(), std::ios::binary);
        // Stream-buffer iterators keep white space, which reading with >> would skip. A missing
        // file reads as an empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Waits until the fake has seen a request for `path`.
    void wait_for_request(const char* path) {
        // Polls up to 500 times with 10 ms between, so it gives up after about 5 seconds instead
        // of hanging the run.
        for (int i = 0; i < 500 && server_.requests_to(path).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        // A fatal assertion needs a function returning void, and it leaves only this helper, not
        // the test that called it.
        ASSERT_FALSE(server_.requests_to(path).empty()) << path;
    }
};

TEST_F(XFlowTest, SignInSendsTheVerifierOfThePrintedChallengeAndCachesTheSnapshot) {
    serve_token(R"({"token_type":"bearer","expires_in":7200,"access_token":"at-1",)"
                R"("refresh_token":"rt-1"})");
    serve_account();
    // The browser's answer is arranged first, because login_with_browser returns only when the
    // whole sign-in is over.
    play_browser("code=code-1");
    auto details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_TRUE(details) << details.error().message;

    ASSERT_EQ(opened_.size(), 1u);
    const std::string& url = opened_[0];
    // The prefix stops at "state=" because the state and the challenge after it are not known in
    // advance. It fixes the order of the first four pairs and the port in the redirect address.
    const std::string prefix =
        "https://x.com/i/oauth2/authorize?client_id=client-1&redirect_uri=https%3A%2F%2F"
        "localhost%3A" +
        std::to_string(port_) +
        "%2Fcallback&response_type=code&scope=tweet.read+users.read+offline.access&state=";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const auto query = support::url::form_decode(url.substr(url.find('?') + 1));
    // Guards the indexing below: counting from 0, state is pair 4, the challenge pair 5 and its
    // method pair 6.
    ASSERT_EQ(query.size(), 7u);
    EXPECT_EQ(query[5].first, "code_challenge");
    EXPECT_EQ(query[6], (std::pair<std::string, std::string>{"code_challenge_method", "S256"}));

    const auto exchange = server_.requests_to("/2/oauth2/token");
    ASSERT_EQ(exchange.size(), 1u);
    const std::string verifier = form_value(exchange[0].body, "code_verifier");
    // 43 characters is the shortest verifier that PKCE allows.
    EXPECT_EQ(verifier.size(), 43u);
    // The challenge went out in the page's address and the verifier in the later exchange. Hashing
    // the second must give the first, or the token endpoint could not match the two halves of the
    // sign-in.
    EXPECT_EQ(query[5].second, framework::pkce::challenge_of(verifier));
    EXPECT_EQ(form_value(exchange[0].body, "code"), "code-1");

    // The scope X left out is the requested one; the expiry a minute early.
    EXPECT_EQ(stored_tokens(), (types::XTokenSet{"at-1", "rt-1", kNow + 7140, kScope}));
    EXPECT_EQ(server_.requests_to("/2/users/me").at(0).header("Authorization"), "Bearer at-1");
    EXPECT_EQ(details->profile.username, "maker");
    EXPECT_EQ(details->recent_posts.size(), 2u);
    EXPECT_EQ(details->cached_at_unix, kNow);
    // What the caller gets and what a later start would load from disk have to be the same
    // snapshot.
    EXPECT_EQ(cache::load(dir()).value(), *details);
}

TEST_F(XFlowTest, AFailedFirstReadKeepsTheNewSignIn) {
    // With neither a refresh token nor a scope in the answer, the stored set has an empty refresh
    // token and the requested scope.
    serve_token(R"({"expires_in":7200,"access_token":"at-1"})");
    server_.on("GET", "/2/users/me", {.status = 401});
    play_browser("code=code-1");
    auto details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().kind, XErrorKind::AuthorizationRequired);
    // A 401 during a sync deletes the stored set, but here the set has only just been issued and
    // stays. Its expiry is kNow + 7200 - 60 = kNow + 7140.
    EXPECT_EQ(stored_tokens(), (types::XTokenSet{"at-1", std::nullopt, kNow + 7140, kScope}));
    EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(XFlowTest, ASignInCancelledInTheBrowserStoresNothing) {
    play_browser("error=access_denied");
    auto details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error(),
              (XError{XErrorKind::Cancelled, "X sign-in was not completed (access_denied)."}));
    EXPECT_FALSE(stored_tokens());
    // Without a code there is nothing to exchange, so the token endpoint is not called.
    EXPECT_EQ(server_.request_count(), 0u);

    ::unsetenv("X_CLIENT_ID");
    details = login_with_browser(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().kind, XErrorKind::ConfigMissing);
    // The one page is from the first attempt. The missing client id is reported before a second
    // page could open.
    EXPECT_EQ(opened_.size(), 1u);
}

// A keyring that could keep no sign-in answers so before X's page is opened: one whose stored set
// cannot be read, and one locked with nothing stored in it yet, which a read finds empty. The
// answer keeps the keyring's locked state beside its text.
TEST_F(XFlowTest, ASignInWithTheKeyringLockedOpensNoPage) {
    const platform::SecretFailure held{platform::SecretFailureKind::Locked,
                                       "the keyring collection holding the item is locked"};
    const platform::SecretFailure fresh{platform::SecretFailureKind::Locked,
                                        "the default keyring collection is locked"};
    // The member pointer picks which store operation fails, so one loop body serves both cases.
    // The failure is held by reference, and the two constants above outlive the loop.
    struct Case {
        const char* name;
        void (testing::MemorySecretBackend::*fail)(std::optional<platform::SecretFailure>);
        const platform::SecretFailure& failure;
    };
    for (const Case& c :
         {Case{"a stored set unreadable", &testing::MemorySecretBackend::fail_lookup, held},
          Case{"nothing stored yet", &testing::MemorySecretBackend::fail_store, fresh}}) {
        SCOPED_TRACE(c.name);
        // Should a page be opened after all, the browser would answer it, and the checks below
        // would fail on opened_.
        play_browser("code=never-used");
        ((*backend_).*c.fail)(c.failure);
        // The failure is lifted before the checks and before the next case. A lookup failure left
        // in place would answer the second case with the first one's text.
        auto details = login_with_browser(dir(), server_.client_factory(), clock_);
        ((*backend_).*c.fail)(std::nullopt);
        ASSERT_FALSE(details);
        EXPECT_NE(details.error().message.find(c.failure.description), std::string::npos)
            << details.error().message;
        EXPECT_TRUE(details.error().locked);
        // opened_ and the request count add up over both cases, so they must still be empty after
        // the second.
        EXPECT_TRUE(opened_.empty());
        EXPECT_EQ(server_.request_count(), 0u);
    }
}

TEST_F(XFlowTest, RenewsOnceTheExpiryIsReachedKeepingWhatXLeavesOut) {
    serve_account();
    // The answer leaves out the refresh token and the scope, so a renewed set must carry over
    // refresh-1 and kScope from the stored one.
    serve_token(R"({"access_token":"renewed","expires_in":7200})");
    // Seconds left until the expiry, on both sides of the limit. With 1 second left the token is
    // still used; at 0 the clock equals expires_at and that already counts as expired.
    struct {
        std::int64_t left;
        bool renewed;
    } cases[] = {{1, false}, {0, true}, {-5, true}};
    for (const auto& c : cases) {
        store_tokens("stored", kNow + c.left);
        // The server's record keeps growing through the loop, so each case looks at the
        // difference: 0 or 1 new renewals.
        const std::size_t before = server_.requests_to("/2/oauth2/token").size();
        auto details = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
        ASSERT_TRUE(details) << details.error().message;
        EXPECT_EQ(server_.requests_to("/2/oauth2/token").size() - before, c.renewed ? 1u : 0u)
            << c.left;
        const types::XTokenSet expected =
            c.renewed ? types::XTokenSet{"renewed", "refresh-1", kNow + 7140, kScope}
                      : types::XTokenSet{"stored", "refresh-1", kNow + c.left, kScope};
        EXPECT_EQ(stored_tokens(), expected) << c.left;
        // The last request is an API read made after any renewal. It must carry the new token, not
        // the one the sync started with.
        EXPECT_EQ(server_.requests().back().header("Authorization"),
                  c.renewed ? "Bearer renewed" : "Bearer stored");
    }
    EXPECT_EQ(server_.requests_to("/2/oauth2/token").back().body,
              "client_id=client-1&grant_type=refresh_token&refresh_token=refresh-1");
}

TEST_F(XFlowTest, WhatEndsTheStoredSignInAndWhatKeepsTheCache) {
    // Compared only as bytes: a failed sync must neither rewrite nor remove the file.
    const std::string cached = R"({"details":null})";
    // An empty refresh stores a set that cannot be renewed. An empty token or profile registers no
    // answer for that endpoint in this case.
    struct Case {
        const char* name;
        std::optional<std::string> refresh;
        std::optional<CannedResponse> token;
        std::optional<CannedResponse> profile;
        XError error;
    };
    const Case cases[] = {
        {"refused renewal",
         "rt",
         CannedResponse{.status = 400, .body = kInvalidGrant},
         std::nullopt,
         {XErrorKind::AuthorizationRequired,
          "Your X authorization has expired or was revoked. Please reconnect."}},
        {"no refresh token",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {XErrorKind::AuthorizationRequired,
          "Your X session expired and cannot be refreshed. Please reconnect."}},
        {"refused right after the renewal",
         "rt",
         CannedResponse{.body = R"({"access_token":"renewed","expires_in":7200})"},
         CannedResponse{.status = 401},
         {XErrorKind::AuthorizationRequired, "X access was denied. Please reconnect."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_cache(cached);
        // The set expired a second ago, so each case has to go through renewal before it can read
        // anything.
        store_tokens("stored", kNow - 1, c.refresh);
        // Answers stay registered from one case to the next. The second case still does not meet
        // the first one's refusal, since it has no refresh token to send.
        if (c.token)
            server_.on("POST", "/2/oauth2/token", *c.token);
        if (c.profile)
            server_.on("GET", "/2/users/me", *c.profile);
        auto details = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
        ASSERT_FALSE(details);
        EXPECT_EQ(details.error(), c.error);
        EXPECT_FALSE(stored_tokens());
        EXPECT_EQ(cache_text(), cached);
        // The reason for the lost sign-in is told once. With the set gone, the next sync finds
        // nothing stored and says only that X is not connected.
        auto again = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), types::not_connected());
    }
}

TEST_F(XFlowTest, APostsFailureLeavesThePreviousCache) {
    serve_account();
    store_tokens("stored", kNow + 600);
    // A complete sync writes the cache that the failing one must leave alone.
    ASSERT_TRUE(fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_));
    const std::string before = cache_text();
    // Only the posts fail; the profile still answers. The sync therefore breaks off halfway, with
    // a fresh profile in hand that must not reach the file.
    server_.on("GET", "/2/users/2244994945/tweets",
               {.status = 503, .body = "<html>", .content_type = "text/html"});
    // Ten seconds later a rewritten snapshot would carry another cached_at_unix, so even one with
    // the same content would show. The token, good for 600 seconds, is still valid.
    clock_.set_unix_seconds(kNow + 10);
    auto details = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().kind, XErrorKind::Network);
    EXPECT_EQ(cache_text(), before);
    EXPECT_TRUE(stored_tokens());
}

TEST_F(XFlowTest, ForcedRenewalRenewsAValidSetAndNeedsARefreshToken) {
    store_tokens("stored", kNow + 5000);
    // A lifetime of 60 seconds less the one-minute margin gives an expiry of exactly kNow. The
    // refresh token and scope in this answer replace the stored ones.
    serve_token(R"({"access_token":"renewed","expires_in":60,"refresh_token":"rt-2","scope":"s"})");
    ASSERT_TRUE(force_refresh(server_.client_factory(), clock_));
    EXPECT_EQ(stored_tokens(), (types::XTokenSet{"renewed", "rt-2", kNow, "s"}));
    // One request in total: a forced renewal calls the token endpoint and reads neither profile
    // nor posts, so no cache file appears either.
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(cache_file()));

    // The access token still has 5000 seconds to run, yet without a refresh token the forced
    // renewal fails and the set is removed.
    store_tokens("stored", kNow + 5000, std::nullopt);
    auto none = force_refresh(server_.client_factory(), clock_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              (XError{XErrorKind::AuthorizationRequired,
                      "No refresh token is available for this session. Please reconnect."}));
    EXPECT_FALSE(stored_tokens());
    none = force_refresh(server_.client_factory(), clock_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), types::not_connected());
}

TEST_F(XFlowTest, TwoSyncsAtOnceSpendTheRefreshTokenOnce) {
    serve_account();
    // Two syncs may have the handler called at the same time, so the lock covers both the spent
    // tokens and the counter.
    std::mutex mutex;
    std::set<std::string> spent;
    int issued = 0;
    server_.on("POST", "/2/oauth2/token", [&](const RecordedRequest& request) {
        const std::lock_guard lock(mutex);
        const std::string refresh = form_value(request.body, "refresh_token");
        // insert reports false for a token seen before. The refusal is the one that deletes the
        // stored set, so a second renewal with rt-0 would show as a failed sync.
        if (!spent.insert(refresh).second)
            return CannedResponse{.status = 400, .body = kInvalidGrant};
        ++issued;
        // The number makes each issued pair distinct: a second renewal would leave at-2 and rt-2.
        // The delay holds the first renewal open long enough for the other sync to arrive during
        // it.
        return CannedResponse{.body = R"({"access_token":"at-)" + std::to_string(issued) +
                                      R"(","refresh_token":"rt-)" + std::to_string(issued) +
                                      R"(","expires_in":7200})",
                              .delay = 300ms};
    });
    store_tokens("stored", kNow - 1, "rt-0");
    auto sync = [&] {
        return fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    };
    // launch::async forces a thread for each sync. The default policy may put the call off until
    // get(), and the two would then run one after the other.
    auto first = std::async(std::launch::async, sync);
    auto second = std::async(std::launch::async, sync);
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(server_.requests_to("/2/oauth2/token").size(), 1u);
    EXPECT_EQ(stored_tokens(), (types::XTokenSet{"at-1", "rt-1", kNow + 7140, kScope}));
    // The number of profile reads is left open, but none may go out with the expired token.
    for (const auto& read : server_.requests_to("/2/users/me"))
        EXPECT_EQ(read.header("Authorization"), "Bearer at-1");
}

// The keyring locks while X renews: X has rotated the refresh token, the renewed set cannot be
// stored, and the sync fails with the store's error. The next sync stores that set instead of
// sending the spent refresh token, which X would refuse (and the refusal sign the person out).
TEST_F(XFlowTest, ARenewedSetTheLockedStoreRefusedIsStoredByTheNextSync) {
    serve_account();
    std::set<std::string> spent;
    server_.on("POST", "/2/oauth2/token", [&](const RecordedRequest& request) {
        if (!spent.insert(form_value(request.body, "refresh_token")).second)
            return CannedResponse{.status = 400, .body = kInvalidGrant};
        return CannedResponse{.body =
                                  R"({"access_token":"at-locked-1","refresh_token":"rt-locked-1",)"
                                  R"("expires_in":7200})"};
    });
    store_tokens("stored", kNow - 1, "rt-locked-0");
    // Only storing fails. Looking up still works, so the sync can read the expired set and get as
    // far as the renewal.
    backend_->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto locked = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    backend_->fail_store(std::nullopt);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, XErrorKind::Other);
    // The failed write left the old set in place, spent refresh token included, so the store alone
    // cannot tell the next sync about the renewal.
    EXPECT_EQ(stored_tokens(), (types::XTokenSet{"stored", "rt-locked-0", kNow - 1, kScope}));

    auto next = fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    ASSERT_TRUE(next) << next.error().message;
    // Still the one renewal from the failed sync; the second sync sent none.
    EXPECT_EQ(server_.requests_to("/2/oauth2/token").size(), 1u);
    EXPECT_EQ(stored_tokens(),
              (types::XTokenSet{"at-locked-1", "rt-locked-1", kNow + 7140, kScope}));
    EXPECT_EQ(server_.requests_to("/2/users/me").back().header("Authorization"),
              "Bearer at-locked-1");
}

TEST_F(XFlowTest, ASyncStillReadingWhenTheUserDisconnectsWritesNothing) {
    server_.on("GET", "/2/users/me", {.body = kProfileBody});
    // The delay keeps the sync waiting for its last answer, which opens a window of half a second
    // for the disconnect.
    server_.on("GET", "/2/users/2244994945/tweets", {.body = kPostsBody, .delay = 500ms});
    store_tokens("stored", kNow + 600);
    auto sync = std::async(std::launch::async, [&] {
        return fetch_full_details_with_valid_token(dir(), server_.client_factory(), clock_);
    });
    // Once the posts request has been seen, the sync has already read its token and the profile.
    // Disconnecting earlier could end it before it reached the network.
    wait_for_request("/2/users/2244994945/tweets");
    ASSERT_TRUE(disconnect(dir()));
    auto details = sync.get();
    ASSERT_FALSE(details);
    // Both reads succeed, so the error comes from the sync finding its sign-in gone. Writing the
    // snapshot anyway would bring back the cache of an account just disconnected.
    EXPECT_EQ(details.error(), types::not_connected());
    EXPECT_FALSE(stored_tokens());
    EXPECT_FALSE(std::filesystem::exists(cache_file()));
    // A second disconnect with nothing left succeeds too.
    EXPECT_TRUE(disconnect(dir()));
}

}  // namespace
}  // namespace brindlecove::connectors::x::flow

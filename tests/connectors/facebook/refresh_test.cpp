// The full refresh over an in-memory secret store and a loopback graph.facebook.com: what a
// successful refresh stores (Page tokens, ledger, managed Pages, records, threads), how the
// target Page is chosen, the user paired while no pairing names one, and the refusals.

#include "connectors/facebook/refresh.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/identity_map.hpp"
#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/graph_fixture.hpp"
#include "connectors/facebook/pulled_pages.hpp"

namespace brindlecove::connectors::facebook::flow {
namespace {

using testing::CannedResponse;
using types::FacebookErrorKind;
using types::FacebookKind;
using types::FacebookPageKind;

// Its text differs from the Page tokens used below, so the Authorization header of a recorded
// request shows which credential the refresh picked.
constexpr const char* kUserToken = "EAAU-user-token";
// Under this service the target Page's token is expected as "page_token", and a usable Page's
// token also as "page_token:" plus the Page id.
constexpr const char* kRefreshPageService = "com.brindlecove.desktop.facebook_page";
// The first two permissions are needed by any refresh here; business_management matters only once
// the Page list comes back empty and the business route is tried.
constexpr const char* kAllGranted =
    R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
    R"({"permission":"pages_read_engagement","status":"granted"},)"
    R"({"permission":"business_management","status":"granted"}]})";
// These steer which Page becomes the target. They are process-wide, so a value left in the shell
// or by another test would change the outcome.
constexpr const char* kTargetVariables[] = {"FACEBOOK_TARGET_PAGE_ID", "FACEBOOK_TARGET_PAGE_NAME",
                                            "FACEBOOK_TARGET_PAGE_USERNAME"};

// Builds one entry of the /me/accounts list. The token is pasted in unescaped, so a caller may
// pass JSON escapes, and `extra` must bring its own leading comma. account("A", "tokA") gives id
// A, name "Page A", token tokA and one task; with `tasks` false the key is left out, which makes
// the Page unusable as a target even though it has a token.
std::string account(const std::string& id, const std::string& token, bool tasks = true,
                    const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":"Page )" + id + R"(","access_token":")" + token +
           R"(")" + (tasks ? R"(,"tasks":["CREATE_CONTENT"])" : "") + extra + "}";
}

// Runs the real refresh against the fixture's fake server, secret store and clock. Only the
// permissions are served up front, so a test registers the Page list and the Pages it expects to
// be read.
class FullRefreshTest : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        for (const char* name : kTargetVariables)
            ::unsetenv(name);
        server_.on("GET", "/v21.0/me/permissions", {.body = kAllGranted});
    }
    // The variables are cleared again here because setenv outlives the test that called it.
    void TearDown() override {
        for (const char* name : kTargetVariables)
            ::unsetenv(name);
        GraphFixture::TearDown();
    }

    // The profile and posts of Page `id`; `posts` newest first from time 100 down.
    void serve_page(const std::string& id, int posts = 0) {
        server_.on("GET", "/v21.0/" + id,
                   {.body = R"({"id":")" + id + R"(","name":"Page )" + id + R"("})"});
        // Post i gets the id "<page>_p<i>" and the time 100 - i: with four posts, A_p0 has 100 and
        // A_p3 has 97, so the list is already newest first.
        std::string items;
        for (int i = 0; i < posts; ++i) {
            items += std::string(items.empty() ? "" : ",") + R"({"id":")" + id + "_p" +
                     std::to_string(i) + R"(","created_time":)" + std::to_string(100 - i) + "}";
            // One comment per post, so a cached thread of size one proves that this route was
            // read.
            server_.on(
                "GET", "/v21.0/" + id + "_p" + std::to_string(i) + "/comments",
                {.body = R"({"data":[{"id":"c)" + std::to_string(i) + R"(","created_time":1}]})"});
        }
        // Registered even when `posts` is 0, in which case the answer is an empty list.
        server_.on("GET", "/v21.0/" + id + "/posts", {.body = R"({"data":[)" + items + "]}"});
    }
    api::Result<types::FacebookAccountDetails> refresh() {
        return full_refresh_and_cache_details(kUserToken, dir(), server_.client_factory(), clock_);
    }
};

TEST_F(FullRefreshTest, StoresTokensRecordsAndThreadsForTheDiscoveredPages) {
    // The list comes in two parts: the first holds A and B with the cursor cur1, and the second,
    // asked for with that cursor, holds C. A refresh that stopped after the first part would never
    // see C.
    server_.on("GET", "/v21.0/me/accounts", [](const testing::RecordedRequest& r) {
        if (r.query().ends_with("&after=cur1"))
            return CannedResponse{.body = R"({"data":[)" + account("C", "tokC") + "]}"};
        // B's token is two blanks. B must still be listed as a managed Page, but it gets no stored
        // token, no ledger entry and no account record.
        return CannedResponse{.body = R"({"data":[)" + account("A", "tokA") + "," +
                                      account("B", "  ") +
                                      R"(],"paging":{"cursors":)"
                                      R"({"after":"cur1"},"next":"n"}})"};
    });
    // Four posts, one more than the number of threads the refresh reads, so the last one shows
    // where it stops.
    serve_page("A", 4);
    serve_page("C", 1);
    // The state left by an earlier refresh: an account Z that Facebook no longer lists, and a
    // thread for A's oldest post stamped with time 1. Both must survive the new save, Z with a
    // changed sync state.
    types::FacebookCache before;
    types::FacebookAccountRecord gone;
    gone.page_id = "Z";
    before.accounts["Z"] = gone;
    before.post_comments["A_p3"] = {"A_p3", {}, 1, false, std::nullopt};
    ASSERT_TRUE(cache::save(dir(), before));

    auto details = refresh();
    ASSERT_TRUE(details) << details.error().message;
    // With no target variable set, the first usable Page of the list is the target.
    EXPECT_EQ(details->page_id, "A");
    EXPECT_EQ(details->posts.size(), 4u);
    ASSERT_EQ(details->managed_pages.size(), 3u);
    EXPECT_EQ(details->managed_pages[1].page_id, "B");

    // The target's token is written twice, under the plain name and under its own id; C, which is
    // not the target, has only the entry with its id.
    EXPECT_EQ(backend_->get(kRefreshPageService, "page_token"),
              R"({"page_id":"A","access_token":"tokA"})");
    EXPECT_EQ(backend_->get(kRefreshPageService, "page_token:A"),
              R"({"page_id":"A","access_token":"tokA"})");
    EXPECT_EQ(backend_->get(kRefreshPageService, "page_token:C"),
              R"({"page_id":"C","access_token":"tokC"})");
    EXPECT_EQ(backend_->get(kRefreshPageService, "page_token:B"), std::nullopt);
    // The ledger holds just the Pages that had a usable token, in list order.
    EXPECT_EQ(pulled_pages::load(dir()).value(), (std::vector<std::string>{"A", "C"}));

    const auto cache = cache::load(dir()).value();
    // The three records are A, C and the older Z. Z is kept and marked revoked instead of being
    // dropped.
    EXPECT_EQ(cache.accounts.size(), 3u);
    EXPECT_EQ(cache.accounts.at("Z").sync_state, types::AccountSyncState(types::SyncRevoked{}));
    EXPECT_EQ(cache.accounts.at("C").sync_state, types::AccountSyncState(types::SyncOk{}));
    // Only the target's three newest posts have their threads read.
    for (const char* post : {"A_p0", "A_p1", "A_p2"})
        EXPECT_EQ(cache.post_comments.at(post).comments.size(), 1u) << post;
    // The fourth post's thread keeps its old stamp, which shows that it was carried over from the
    // earlier cache and not fetched again.
    EXPECT_EQ(cache.post_comments.at("A_p3").cached_at_unix, 1);
    EXPECT_TRUE(server_.requests_to("/v21.0/A_p3/comments").empty());
    // C is synced too, but threads are read for the target Page alone.
    EXPECT_TRUE(server_.requests_to("/v21.0/C_p0/comments").empty());
    // The user token reads the lists, each Page's own token its profile and posts.
    for (const auto& r : server_.requests()) {
        // The trailing slash in the prefix keeps a path that merely begins with "me" from counting
        // as a read with the user token.
        const bool user = r.path == "/v21.0/me" || r.path.starts_with("/v21.0/me/");
        // Post ids start with their Page's id, so /v21.0/A_p0/comments falls to tokA without a
        // case of its own.
        const std::string expected = user                             ? kUserToken
                                     : r.path.starts_with("/v21.0/C") ? "tokC"
                                                                      : "tokA";
        EXPECT_EQ(r.header("Authorization"), "Bearer " + expected) << r.target;
    }
}

// While no pairing names a user, the refresh pairs the user Graph names for its token; a pairing
// that names one is left as it is and Graph is not asked; a failed read pairs nobody and the
// refresh goes on.
TEST_F(FullRefreshTest, TheUserIsPairedWhileNoPairingNamesOne) {
    struct Case {
        const char* name;
        // Three states are told apart: no entry at all, an entry whose user is still unknown, and
        // a known user. Lookup reports the middle one as an empty string.
        std::optional<std::string> paired;  // before the refresh; "" is "not read yet"
        int me_status;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"no pairing", std::nullopt, 200, "U7"},
        {"not read yet", "", 200, "U7"},
        {"not read yet, Graph failing", "", 503, ""},
        {"paired", "U3", 200, "U3"},
    };
    server_.on("GET", "/v21.0/me/accounts", {.body = R"({"data":[)" + account("A", "tokA") + "]}"});
    serve_page("A");
    server_.on("GET", "/v21.0/A/conversations", {.body = R"({"data":[]})"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one data directory, so the pairing left by the row before has to go
        // first.
        cloud::identity_map::clear_provider(dir(), "facebook");
        if (c.paired && c.paired->empty())
            cloud::identity_map::record_unread(dir(), "facebook");
        else if (c.paired)
            cloud::identity_map::record(dir(), "facebook", *c.paired);
        server_.on("GET", "/v21.0/me",
                   {.status = c.me_status,
                    .body = c.me_status == 200 ? R"({"id":"U7","name":"Ann"})" : "{}"});
        // The server keeps its requests across rows, so each row compares against the count taken
        // just before its refresh.
        const std::size_t asked = server_.requests_to("/v21.0/me").size();

        // This holds for the 503 row as well: failing to learn the user does not fail the refresh.
        ASSERT_TRUE(refresh());
        EXPECT_EQ(cloud::identity_map::lookup(dir(), "facebook"), c.expected);
        // An empty optional and an empty string both differ from "U3", so the first three rows
        // expect one more /me request and the last expects none.
        EXPECT_EQ(server_.requests_to("/v21.0/me").size(), asked + (c.paired == "U3" ? 0 : 1));
    }
}

// A Page token holding a line break is kept as Facebook gave it but never sent: the target's
// sync fails before any request of that Page goes out, and the failure is recorded.
TEST_F(FullRefreshTest, APageTokenWithALineBreakIsStoredButNeverSent) {
    // In the raw string \r\n is four characters. They become a real line break only when the
    // refresh parses the JSON answer.
    server_.on("GET", "/v21.0/me/accounts",
               {.body = R"({"data":[)" + account("A", R"(tokA\r\nX-Injected: 1)") + "]}"});
    // The Page is served normally, so the failure can only come from the token itself.
    serve_page("A");
    auto details = refresh();
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().kind, FacebookErrorKind::Network);
    EXPECT_TRUE(details.error().message.starts_with("failed to reach the Facebook Graph API: "))
        << details.error().message;
    // The expected text has the escapes again, because the stored value is JSON and a line break
    // must be escaped there.
    EXPECT_EQ(backend_->get(kRefreshPageService, "page_token"),
              R"({"page_id":"A","access_token":"tokA\r\nX-Injected: 1"})");
    EXPECT_TRUE(server_.requests_to("/v21.0/A").empty());
    EXPECT_TRUE(server_.requests_to("/v21.0/A/posts").empty());
    const auto cache = cache::load(dir()).value();
    // The failed sync still leaves an account record, with the error kind kept as text.
    EXPECT_EQ(std::get<types::SyncFailed>(cache.accounts.at("A").sync_state).kind, "Network");
}

TEST_F(FullRefreshTest, TheTargetFollowsTheSettingsInTheirOrder) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        std::optional<std::string> target;  // none: refused
        // Read only for rows without a target; for the others the default has no effect.
        FacebookKind refusal = FacebookErrorKind::Other;
    };
    // The rows fix the order id, username, name. An id that matches nothing falls through to the
    // name, and the username "BEE" wins over the name "Page A". Blanks around a value and letter
    // case do not matter: " B " finds B and "page b" finds "Page B". A named Page that exists but
    // is unusable is refused, not replaced by another.
    const Case cases[] = {
        {{}, "A"},
        {{{"FACEBOOK_TARGET_PAGE_ID", " B "}}, "B"},
        {{{"FACEBOOK_TARGET_PAGE_ID", "nomatch"}, {"FACEBOOK_TARGET_PAGE_NAME", "page b"}}, "B"},
        {{{"FACEBOOK_TARGET_PAGE_USERNAME", "BEE"}, {"FACEBOOK_TARGET_PAGE_NAME", "Page A"}}, "B"},
        {{{"FACEBOOK_TARGET_PAGE_NAME", "Page B "}}, "B"},
        {{{"FACEBOOK_TARGET_PAGE_ID", "nomatch"}},
         std::nullopt,
         FacebookPageKind::TargetPageNotFound},
        {{{"FACEBOOK_TARGET_PAGE_NAME", "Page X"}},
         std::nullopt,
         FacebookPageKind::PageTokenUnavailable},
    };
    // X comes first but has no tasks, so the row without settings expects A: the default skips
    // Pages that cannot be used.
    server_.on("GET", "/v21.0/me/accounts",
               {.body = R"({"data":[)" + account("X", "tokX", false) + "," + account("A", "tokA") +
                        "," + account("B", "tokB", true, R"(,"username":"bee")") + "]}"});
    serve_page("A");
    serve_page("B");
    for (const auto& c : cases) {
        // Without this a row would inherit the variables of the row before it.
        for (const char* name : kTargetVariables)
            ::unsetenv(name);
        for (const auto& [name, value] : c.settings)
            ::setenv(name, value, 1);
        auto details = refresh();
        if (c.target) {
            ASSERT_TRUE(details) << details.error().message;
            EXPECT_EQ(details->page_id, *c.target);
        } else {
            ASSERT_FALSE(details);
            EXPECT_EQ(details.error().kind, c.refusal) << details.error().message;
        }
    }
    ::setenv("FACEBOOK_TARGET_PAGE_NAME", "Page X", 1);
    EXPECT_EQ(refresh().error().message,
              "The Brindlecove Page ('Page X', id X) was found but Facebook did not return a "
              "usable Page access token for it. Ask a Page admin to grant this Facebook user a "
              "content-management role on the Page, then reconnect.");
    ::setenv("FACEBOOK_TARGET_PAGE_NAME", "nomatch", 1);
    // No id or username is set at this point, so the unmatched name alone leads to this refusal.
    EXPECT_EQ(refresh().error().message,
              "The Brindlecove Page could not be identified among the managed Pages "
              "('/me/accounts') Facebook returned. Set FACEBOOK_TARGET_PAGE_ID to its exact Page "
              "ID, or verify FACEBOOK_TARGET_PAGE_NAME/FACEBOOK_TARGET_PAGE_USERNAME match it "
              "exactly, then reconnect.");
}

TEST_F(FullRefreshTest, MissingPermissionsRefuseBeforeAnyPageIsRead) {
    // With nothing granted both permissions are absent, and the message must name pages_show_list.
    // Once that one is granted, pages_read_engagement is named.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"data":[]})", "pages_show_list"},
        {R"({"data":[{"permission":"pages_show_list","status":"granted"}]})",
         "pages_read_engagement"},
    };
    for (const auto& [granted, missing] : cases) {
        // A server of its own per row, so the requests checked below belong to this row alone.
        testing::FakeServer server;
        server.on("GET", "/v21.0/me/permissions", {.body = granted});
        auto details =
            full_refresh_and_cache_details(kUserToken, dir(), server.client_factory(), clock_);
        ASSERT_FALSE(details);
        EXPECT_EQ(details.error().kind, FacebookErrorKind::PermissionMissing);
        EXPECT_NE(details.error().message.find(std::string("'") + missing + "'"), std::string::npos)
            << details.error().message;
        // Only the user, unpaired here, and the permissions were asked for.
        for (const auto& r : server.requests())
            EXPECT_TRUE(r.path == "/v21.0/me" || r.path == "/v21.0/me/permissions") << r.target;
        EXPECT_EQ(server.requests_to("/v21.0/me/permissions").size(), 1u);
    }
    // The refusal comes before any token is written, so the secret store is still empty.
    EXPECT_EQ(backend_->item_count(), 0u);
}

// An empty Page list sends the refresh on to the user's businesses and the Pages each of them
// owns.
TEST_F(FullRefreshTest, TheBusinessRouteRefusesWhenNothingIsOwned) {
    server_.on("GET", "/v21.0/me/accounts", {.body = R"({"data":[]})"});
    server_.on("GET", "/v21.0/me/businesses",
               {.body = R"({"data":[{"id":"b1","name":"One"},{"id":"b2","name":"Two"}]})"});
    server_.on("GET", "/v21.0/b1/owned_pages", {.body = R"({"data":[]})"});
    // An answer without "data" counts as owning no Pages, just like the empty list of b1.
    server_.on("GET", "/v21.0/b2/owned_pages", {.body = R"({})"});
    auto details = refresh();
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error(),
              (types::FacebookError{
                  FacebookPageKind::NoManagedPages,
                  "Facebook returned no managed Pages for this account ('/me/accounts'), and none "
                  "of this Facebook user's 2 Meta Business Portfolio(s) ('One' (id b1), 'Two' (id "
                  "b2)) reported any owned Pages via '/owned_pages'. Ask a Business admin to "
                  "confirm the Brindlecove Page is assigned to one of these businesses, then "
                  "reconnect."}));
}

TEST_F(FullRefreshTest, BusinessOwnedPagesCountOnceAsTheFirstBusinessGaveThem) {
    // The id is always P, so Pages built with different names still collide as one Page.
    const auto p = [](const std::string& name) {
        return api::ManagedPage{"P", name, std::nullopt, std::nullopt, std::nullopt, "t", {"x"}};
    };
    // The second argument runs parallel to the first: the list at index 0 belongs to b1 and the
    // one at index 1 to b2. P appears in both, and b1's copy is kept.
    auto pages =
        resolve_business_owned_pages({{"b1", "One"}, {"b2", "Two"}}, {{p("first")}, {p("second")}});
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ(pages->front().name, "first");
    // Having no businesses at all is the same kind of refusal as owning no Pages, but with
    // different text.
    auto none = resolve_business_owned_pages({}, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, FacebookPageKind::NoManagedPages);
    EXPECT_TRUE(none.error().message.find("'/me/businesses' returned none") != std::string::npos);

    // Without business_management the business route is refused with its own text.
    testing::FakeServer server;
    // A separate server is needed because the fixture's own grants business_management.
    server.on("GET", "/v21.0/me/permissions",
              {.body = R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
                       R"({"permission":"pages_read_engagement","status":"granted"}]})"});
    // The empty list matters: only then does the refresh need business_management, so the refusal
    // is not raised for an account that lists its Pages directly.
    server.on("GET", "/v21.0/me/accounts", {.body = R"({"data":[]})"});
    auto refused =
        full_refresh_and_cache_details(kUserToken, dir(), server.client_factory(), clock_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FacebookErrorKind::PermissionMissing);
    EXPECT_NE(refused.error().message.find("'business_management'"), std::string::npos);
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::flow

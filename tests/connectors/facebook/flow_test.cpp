// The Facebook generation flows over an in-memory secret store and a loopback graph.facebook.com:
// a disconnect while a sync (or the user identity) waits on Graph leaves nothing behind once the
// flow goes on, and the sign-in of another account meanwhile keeps what it stored while the flow
// answers what it read; a thread saved while the Page-only refresh reads its conversations stays,
// and the Page-only refresh's edges (nothing held, every Page failing, some failing, an ended
// generation).

#include "connectors/facebook/flow.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/identity_map.hpp"
#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/commands.hpp"
#include "connectors/facebook/graph_fixture.hpp"
#include "connectors/facebook/messenger_cache.hpp"
#include "connectors/facebook/page_sync.hpp"
#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/store.hpp"

namespace brindlecove::connectors::facebook::flow {
namespace {

using testing::CannedResponse;
using testing::RecordedRequest;
using types::FacebookErrorKind;
using types::FacebookPageKind;

constexpr const char* kFlowUserService = "com.brindlecove.desktop.facebook";
constexpr const char* kFlowPageService = "com.brindlecove.desktop.facebook_page";

// Holds one answer back until the test lets it go, and says when the request arrived.
class Gate {
  public:
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void wait_for_arrival() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool released_ = false;
};

class SessionTest : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        serve_graph();
    }

    // Two selectable Pages, P1 (the target) with one post and its comments, and P2.
    void serve_graph() {
        answers_ = {
            {"/v21.0/me/permissions",
             R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
             R"({"permission":"pages_read_engagement","status":"granted"}]})"},
            {"/v21.0/me/accounts",
             R"({"data":[{"id":"P1","name":"One","access_token":"t1","tasks":["CREATE_CONTENT"]},)"
             R"({"id":"P2","name":"Two","access_token":"t2","tasks":["CREATE_CONTENT"]}]})"},
            {"/v21.0/P1", R"({"id":"P1","name":"One"})"},
            {"/v21.0/P1/posts", R"({"data":[{"id":"post1","created_time":1700000000}]})"},
            {"/v21.0/P2", R"({"id":"P2","name":"Two"})"},
            {"/v21.0/P2/posts", R"({"data":[]})"},
            {"/v21.0/post1/comments", R"({"data":[]})"},
        };
    }
    // Every answer, the one for `held` only once the gate opens.
    void route(const std::string& held) {
        for (const auto& [path, body] : answers_) {
            server_.on("GET", path, [this, held, path, body](const RecordedRequest&) {
                if (path == held)
                    gate_.arrive_and_wait();
                return CannedResponse{.body = body};
            });
        }
    }

    void store_user_token() {
        backend_->put(kFlowUserService, "oauth_tokens",
                      R"({"access_token":"u","expires_at":99999999999,"scope":"s"})");
    }
    // A Page held as the full refresh leaves it: in the ledger, with its keyed token.
    void hold_page(const std::string& id) {
        ASSERT_TRUE(pulled_pages::record(dir(), id));
        ASSERT_TRUE(store::save_page_token_for(id, {id, "t-" + id}));
    }
    bool exists(std::string_view file) const { return std::filesystem::exists(dir() / file); }
    // The sign-in of another account (user U9, Page P9) made while a read of the first waits on
    // Graph: it begins its generation and stores what its own refresh stores.
    void sign_in_another_account() {
        auto& generation = sign_in_generation();
        std::uint64_t started = generation.current();
        generation.begin_generation(started, [&] {
            backend_->put(kFlowUserService, "oauth_tokens", kOtherUser);
            return true;
        });
        ASSERT_TRUE(generation.write_if_current(started, [&] {
            ASSERT_TRUE(store::save_page_token({"P9", "t-P9"}));
            ASSERT_TRUE(store::save_page_token_for("P9", {"P9", "t-P9"}));
            ASSERT_TRUE(pulled_pages::replace(dir(), {"P9"}));
            ASSERT_TRUE(cache::apply(dir(), [](types::FacebookCache& cache) {
                cache = {};
                cache.accounts["P9"] = {.page_id = "P9", .name = "Nine"};
                cache.managed_pages = {{.page_id = "P9", .name = "Nine"}};
            }));
        }));
        cache_after_sign_in_ = file_text(cache::kCacheFile);
        keyed_after_sign_in_ = keyed_tokens();
    }
    // The keyed tokens of the first account's Pages.
    std::vector<std::optional<std::string>> keyed_tokens() const {
        return {backend_->get(kFlowPageService, "page_token:P1"),
                backend_->get(kFlowPageService, "page_token:P2")};
    }
    std::string file_text(std::string_view name) const {
        std::ifstream in(dir() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static constexpr const char* kOtherUser =
        R"({"access_token":"u-other","expires_at":99999999999,"scope":"s"})";
    std::string cache_after_sign_in_;
    std::vector<std::optional<std::string>> keyed_after_sign_in_;

    std::vector<std::pair<std::string, std::string>> answers_;
    Gate gate_;
};

struct SlowSyncCase {
    const char* name;
    bool page_only;        // a Page-only session instead of the user token's full refresh
    const char* held;      // the Graph read that waits until the disconnect or sign-in is done
    bool restore = false;  // the restore, whose quick path syncs the primary Page alone
};

class SlowSyncTest : public SessionTest, public ::testing::WithParamInterface<SlowSyncCase> {
  protected:
    // The case's sync (or restore) of the stored account, `meanwhile` run while its read waits.
    api::Result<types::FacebookAccountDetails> sync_holding(
        const std::function<void()>& meanwhile) {
        const SlowSyncCase& c = GetParam();
        if (c.page_only || c.restore) {
            hold_page("P1");
            EXPECT_TRUE(store::save_page_token({"P1", "t-P1"}));
        }
        if (!c.page_only)
            store_user_token();
        route(c.held);

        api::Result<types::FacebookAccountDetails> synced;
        std::thread sync([&] {
            synced = c.restore
                         ? fetch_full_details_with_valid_token(dir(), server_.client_factory())
                         : sync_full_details(dir(), server_.client_factory());
        });
        gate_.wait_for_arrival();
        meanwhile();
        gate_.release();
        sync.join();
        return synced;
    }
};

TEST_P(SlowSyncTest, ADisconnectDuringASlowSyncLeavesNothingBehind) {
    api::Result<void> disconnected;
    const auto synced = sync_holding([&] { disconnected = disconnect(dir()); });

    ASSERT_TRUE(disconnected) << disconnected.error().message;
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().kind, FacebookErrorKind::NotConnected);
    EXPECT_EQ(synced.error().message, "No Facebook session is stored.");
    EXPECT_EQ(backend_->item_count(), 0u);
    EXPECT_FALSE(exists(pulled_pages::kLedgerFile));
    EXPECT_FALSE(exists(cache::kCacheFile));
    EXPECT_FALSE(exists(messenger_cache::kCacheFile));
}

// A read overtaken by the sign-in of another account still answers the Page it read, but writes
// nothing: the user token, the Page tokens, the ledger and the cache stay the new sign-in's.
TEST_P(SlowSyncTest, ASignInDuringASlowSyncKeepsTheNewAccount) {
    const auto synced = sync_holding([&] { sign_in_another_account(); });

    ASSERT_TRUE(synced) << synced.error().message;
    EXPECT_EQ(synced->page_id, "P1");
    EXPECT_EQ(synced->name, "One");
    EXPECT_EQ(backend_->get(kFlowUserService, "oauth_tokens"), kOtherUser);
    EXPECT_EQ(backend_->get(kFlowPageService, "page_token"),
              R"({"page_id":"P9","access_token":"t-P9"})");
    // The first account's keyed tokens are as the sign-in found them: none read since is stored.
    EXPECT_EQ(keyed_tokens(), keyed_after_sign_in_);
    EXPECT_EQ(pulled_pages::load(dir()).value(), (std::vector<std::string>{"P9"}));
    EXPECT_EQ(file_text(cache::kCacheFile), cache_after_sign_in_);
}

INSTANTIATE_TEST_SUITE_P(
    HeldReads, SlowSyncTest,
    ::testing::Values(SlowSyncCase{"Permissions", false, "/v21.0/me/permissions"},
                      SlowSyncCase{"TargetProfile", false, "/v21.0/P1"},
                      SlowSyncCase{"OtherPagePosts", false, "/v21.0/P2/posts"},
                      SlowSyncCase{"Conversations", false, "/v21.0/post1/comments"},
                      SlowSyncCase{"PageOnlyProfile", true, "/v21.0/P1"},
                      SlowSyncCase{"PageOnlyConversations", true, "/v21.0/post1/comments"},
                      SlowSyncCase{"RestoreQuickPath", false, "/v21.0/P1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, TheIdentityOfAnEndedSessionRecordsNoPairing) {
    services_.reset();
    services_.emplace(runtime::Services{.secrets = backend_, .data_dir = dir()});
    store_user_token();
    answers_.emplace_back("/v21.0/me", R"({"id":"U7","name":"Ada"})");
    route("/v21.0/me");

    api::Result<std::optional<api::FacebookUserIdentity>> identity;
    std::thread read(
        [&] { identity = commands::facebook_user_identity(server_.client_factory()); });
    gate_.wait_for_arrival();
    ASSERT_TRUE(disconnect(dir()));
    gate_.release();
    read.join();

    ASSERT_TRUE(identity) << identity.error().message;
    ASSERT_TRUE(*identity);
    EXPECT_EQ((*identity)->id, "U7");
    EXPECT_EQ(cloud::identity_map::lookup(dir(), "facebook"), std::nullopt);
}

// A conversation that facebook_post_comments saves while the Page-only refresh reads its own
// stays: the refresh replaces only the threads it read.
TEST_F(SessionTest, APageOnlyRefreshKeepsAThreadSavedDuringItsReads) {
    hold_page("P1");
    ASSERT_TRUE(store::save_page_token({"P1", "t-P1"}));
    answers_.emplace_back("/v21.0/older/comments", R"({"data":[]})");
    route("/v21.0/post1/comments");

    api::Result<types::FacebookAccountDetails> synced;
    std::thread sync([&] { synced = sync_full_details(dir(), server_.client_factory()); });
    gate_.wait_for_arrival();
    const auto saved = sync_post_comments_now(dir(), "P1", "older", {}, server_.client_factory());
    gate_.release();
    sync.join();

    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_TRUE(synced) << synced.error().message;
    const auto threads = cache::load(dir()).value().post_comments;
    EXPECT_TRUE(threads.contains("post1"));
    EXPECT_TRUE(threads.contains("older"));
}

// The Page-only refresh with a scripted sync per Page.
class PageOnlyRefreshTest : public SessionTest {
  protected:
    // A sync that stores the record for the ids in `ok` and fails the others with `failure`.
    PageSync scripted(std::vector<std::string> ok, types::FacebookError failure) {
        return [this, ok = std::move(ok), failure](
                   std::uint64_t started, const std::filesystem::path& data_dir,
                   std::string_view page_id) -> api::Result<types::FacebookAccountRecord> {
            calls_.emplace_back(page_id);
            if (std::find(ok.begin(), ok.end(), page_id) == ok.end())
                return std::unexpected(failure);
            types::FacebookAccountRecord record{.page_id = std::string(page_id),
                                                .name = "Page " + std::string(page_id)};
            auto saved =
                update_cache_in_generation(started, data_dir, [&](types::FacebookCache& c) {
                    c.accounts.insert_or_assign(std::string(page_id), record);
                });
            if (!saved)
                return std::unexpected(saved.error());
            return record;
        };
    }
    api::Result<types::FacebookAccountDetails> refresh(const PageSync& sync) {
        return page_only_refresh_with(sign_in_generation().current(), dir(), sync,
                                      server_.client_factory());
    }

    std::vector<std::string> calls_;
    const types::FacebookError refused_{FacebookPageKind::PageTokenInvalid, "refused"};
};

TEST_F(PageOnlyRefreshTest, NothingHeldIsNotConnectedWithoutASync) {
    // A ledger id whose token is gone is not held.
    ASSERT_TRUE(pulled_pages::record(dir(), "P9"));
    const auto refreshed = refresh(scripted({}, refused_));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().kind, FacebookErrorKind::NotConnected);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(PageOnlyRefreshTest, OutcomesOfTheHeldPages) {
    struct Case {
        const char* name;
        std::vector<std::string> ok;
        bool answered;
        const char* page_id;  // the answer's Page, when answered
        std::vector<std::string> managed;
    };
    const std::vector<Case> cases = {
        {"every Page fails: the first error", {}, false, nullptr, {}},
        {"the ledger's first Page is the primary", {"P2", "P1"}, true, "P2", {"P2", "P1"}},
        {"a failed Page leaves the managed list", {"P1"}, true, "P1", {"P1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cache::clear(dir()));
        calls_.clear();
        ASSERT_TRUE(pulled_pages::clear(dir()));
        hold_page("P2");
        // The primary Page is held through the primary token alone.
        ASSERT_TRUE(store::save_page_token({"P1", "t-P1"}));

        const auto refreshed = refresh(scripted(c.ok, refused_));
        // The ledger's ids first, then the primary Page.
        EXPECT_EQ(calls_, (std::vector<std::string>{"P2", "P1"}));
        if (!c.answered) {
            ASSERT_FALSE(refreshed);
            EXPECT_EQ(refreshed.error(), refused_);
            continue;
        }
        ASSERT_TRUE(refreshed) << refreshed.error().message;
        EXPECT_EQ(refreshed->page_id, c.page_id);
        std::vector<std::string> managed;
        const auto stored = cache::load(dir());
        ASSERT_TRUE(stored) << stored.error();
        for (const auto& page : stored->managed_pages)
            managed.push_back(page.page_id);
        EXPECT_EQ(managed, c.managed);
    }
}

TEST_F(PageOnlyRefreshTest, AnEndedSessionWritesNoManagedList) {
    hold_page("P1");
    const std::uint64_t started = sign_in_generation().current();
    // The Page's sync lands, then the generation ends before the managed list is written.
    const PageSync sync_then_disconnect = [&](std::uint64_t flow, const std::filesystem::path& d,
                                              std::string_view id) {
        auto record = scripted({"P1"}, refused_)(flow, d, id);
        EXPECT_TRUE(disconnect(dir()));
        return record;
    };
    const auto refreshed =
        page_only_refresh_with(started, dir(), sync_then_disconnect, server_.client_factory());
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().kind, FacebookErrorKind::NotConnected);
    EXPECT_FALSE(exists(cache::kCacheFile));
}

TEST_F(PageOnlyRefreshTest, ASyncedPageMissingFromTheCacheIsOther) {
    hold_page("P1");
    const PageSync answers_without_storing = [](std::uint64_t, const std::filesystem::path&,
                                                std::string_view id) {
        return api::Result<types::FacebookAccountRecord>(
            types::FacebookAccountRecord{.page_id = std::string(id)});
    };
    const auto refreshed = refresh(answers_without_storing);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().kind, FacebookErrorKind::Other);
    EXPECT_EQ(refreshed.error().message, "A synced Facebook Page is missing from the local cache.");
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::flow

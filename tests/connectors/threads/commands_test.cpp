// The Threads commands: what each resolves before its body runs, the sign-in slot, and the
// cached snapshot, which reads one file and nothing else.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/threads/commands.hpp"
#include "connectors/threads/flow.hpp"
#include "threads_fixture.hpp"

namespace brindlecove::connectors::threads::commands {
namespace {

using types::ThreadsErrorKind;

// Calls the command functions directly with an app context, a sign-in coordinator and the loopback
// server's client factory. One context has a data directory and the other has none, which
// separates failures to resolve the directory from everything after it. The coordinator is shared
// between test and command, so a test can occupy the slot itself or look at who holds it
// afterwards.
class ThreadsCommandsTest : public ThreadsFixture {
  protected:
    app::HeadlessContext app_with_dir_{{.data_dir = dir()}};
    app::HeadlessContext app_without_dir_{{}};
    connectors::framework::OAuthCoordinatorState oauth_{
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>()};
};

TEST_F(ThreadsCommandsTest, AnotherSignInHoldingTheSlotIsOtherWithTheCoordinatorsMessage) {
    // The key given here comes back twice: inside the refusal message, and from active_key() after
    // the refused login, which must leave the first holder in place.
    auto held = oauth_.coordinator->try_begin("x");
    ASSERT_TRUE(held);
    auto login = threads_login(app_with_dir_, oauth_, server_.client_factory());
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(),
              (types::ThreadsError{ThreadsErrorKind::Other,
                                   "a x authorization flow is already in progress; finish or "
                                   "cancel it before starting another"}));
    EXPECT_EQ(oauth_.coordinator->active_key(), "x");
}

TEST_F(ThreadsCommandsTest, AnUnresolvableDirectoryIsAnsweredBeforeTheSlotIsTaken) {
    auto login = threads_login(app_without_dir_, oauth_, server_.client_factory());
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().kind, ThreadsErrorKind::Other);
    EXPECT_TRUE(login.error().message.starts_with("failed to resolve the app data directory: "));
    // No key is active after the failure, so another sign-in could begin at once.
    EXPECT_FALSE(oauth_.coordinator->active_key());
    // The login's message serves as the reference, and the other four commands must give the same
    // text for the same missing directory.
    for (auto failed : {threads_sync(app_without_dir_, server_.client_factory()),
                        threads_try_restore(app_without_dir_, server_.client_factory())})
        EXPECT_EQ(failed.error().message, login.error().message);
    EXPECT_EQ(threads_disconnect(app_without_dir_).error().message, login.error().message);
    EXPECT_EQ(threads_cached_snapshot(app_without_dir_).error().message, login.error().message);
}

TEST_F(ThreadsCommandsTest, TheCachedSnapshotIsTheLastSyncsAndNeedsNoSecretStore) {
    auto before = threads_cached_snapshot(app_with_dir_);
    ASSERT_TRUE(before);
    // Nothing cached yet is a success holding an empty optional, not an error.
    EXPECT_FALSE(*before);

    serve_account();
    // Ten days ahead is well outside the three-day renewal window, so the sync uses this token as
    // it is. The expiry counts from the real time because threads_sync is given no clock.
    store_tokens("tok", flow::now_unix() + 10 * 86'400);
    auto synced = threads_sync(app_with_dir_, server_.client_factory());
    ASSERT_TRUE(synced) << synced.error().message;
    const std::size_t requests = server_.request_count();
    // From here on lookups in the secret store fail, and the request count was taken just before.
    // A snapshot that needed tokens or the network would show up in the checks below.
    backend_->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto cached = threads_cached_snapshot(app_with_dir_);
    // There are two layers to check: the outer result says the read worked, the inner optional
    // that a snapshot was there.
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ(**cached, *synced);
    EXPECT_EQ(server_.request_count(), requests);
}

}  // namespace
}  // namespace brindlecove::connectors::threads::commands

// The X commands: what each resolves before its body runs, the sign-in slot, and the cached
// snapshot, which reads one file and nothing else.

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/x/commands.hpp"
#include "connectors/x/flow.hpp"
#include "x_fixture.hpp"

namespace brindlecove::connectors::x::commands {
namespace {

using types::XErrorKind;

// Calls the X commands as plain functions and checks what each one answers and leaves untouched.
// One context has a data directory and the other has none, so the same command can be seen with
// and without a directory to work in. The coordinator in oauth_ is shared between a test and
// x_login, which lets a test occupy the sign-in slot beforehand or look at it afterwards.
class XCommandsTest : public XFixture {
  protected:
    app::HeadlessContext app_with_dir_{{.data_dir = dir()}};
    app::HeadlessContext app_without_dir_{{}};
    connectors::framework::OAuthCoordinatorState oauth_{
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>()};
};

TEST_F(XCommandsTest, AnotherSignInHoldingTheSlotIsOtherWithTheCoordinatorsMessage) {
    auto held = oauth_.coordinator->try_begin("threads");
    ASSERT_TRUE(held);
    auto login = x_login(app_with_dir_, oauth_, server_.client_factory());
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(),
              (types::XError{XErrorKind::Other,
                             "a threads authorization flow is already in progress; finish or "
                             "cancel it before starting another"}));
    // The refused sign-in must leave the slot with its holder, not clear it on the way out.
    EXPECT_EQ(oauth_.coordinator->active_key(), "threads");
}

TEST_F(XCommandsTest, AnUnresolvableDirectoryIsAnsweredBeforeTheSlotIsTaken) {
    auto login = x_login(app_without_dir_, oauth_, server_.client_factory());
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().kind, XErrorKind::Other);
    EXPECT_TRUE(login.error().message.starts_with("failed to resolve the app data directory: "));
    EXPECT_FALSE(oauth_.coordinator->active_key());
    // The sign-in's message serves as the reference, so the commands are held to one text without
    // spelling out what follows the prefix.
    for (auto failed : {x_sync(app_without_dir_, server_.client_factory()),
                        x_try_restore(app_without_dir_, server_.client_factory())})
        EXPECT_EQ(failed.error().message, login.error().message);
    EXPECT_EQ(x_disconnect(app_without_dir_).error().message, login.error().message);
    EXPECT_EQ(x_cached_snapshot(app_without_dir_).error().message, login.error().message);
}

TEST_F(XCommandsTest, TheCachedSnapshotIsTheLastSyncsAndNeedsNoSecretStore) {
    // A profile holding only an id does not make a snapshot: the command succeeds with an empty
    // optional.
    std::ofstream(cache_file()) << R"({"details":{"profile":{"id":"1"}}})";
    auto unreadable = x_cached_snapshot(app_with_dir_);
    ASSERT_TRUE(unreadable);
    EXPECT_FALSE(*unreadable);

    serve_account();
    // x_sync is handed no clock, so the expiry counts from now_unix() and not from a fixed time.
    store_tokens("tok", flow::now_unix() + 3600);
    auto synced = x_sync(app_with_dir_, server_.client_factory());
    ASSERT_TRUE(synced) << synced.error().message;
    // Counted after the sync, so an equal count at the end means the cached read sent nothing.
    const std::size_t requests = server_.request_count();
    backend_->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto cached = x_cached_snapshot(app_with_dir_);
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ(**cached, *synced);
    EXPECT_EQ(server_.request_count(), requests);
}

}  // namespace
}  // namespace brindlecove::connectors::x::commands

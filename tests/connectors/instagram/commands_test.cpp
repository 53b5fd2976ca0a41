// The Instagram commands' own steps: the data directory resolved before any work (a login that
// cannot resolve it leaves the sign-in slot alone), the cached snapshot from the file alone,
// and their own errors of kind Other.

#include "connectors/instagram/commands.hpp"

#include <fstream>
#include <memory>
#include <string>

#include "app/headless_context.hpp"
#include "connectors/framework/oauth_coordinator.hpp"
#include "fixture.hpp"

namespace brindlecove::connectors::instagram::commands {
namespace {

using testing::kNow;
using types::InstagramErrorKind;

class InstagramCommandsTest : public testing::InstagramTest {
  protected:
    // Built anew for each test, so a sign-in slot taken in one test is free again in the next.
    connectors::framework::OAuthCoordinatorState oauth_{
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>()};
};

TEST_F(InstagramCommandsTest, WithoutADataDirectoryNothingStarts) {
    // The context is given an error in place of a path. The commands put "failed to resolve the
    // app data directory: " in front of its text, which gives the message compared below.
    app::HeadlessContext app({.data_dir = std::unexpected(std::string("unknown path"))});
    const types::InstagramError failed{InstagramErrorKind::Other,
                                       "failed to resolve the app data directory: unknown path"};
    EXPECT_EQ(instagram_login(app, oauth_, http_).error(), failed);
    EXPECT_EQ(instagram_sync(app, http_).error(), failed);
    EXPECT_EQ(instagram_disconnect(app).error(), failed);
    EXPECT_EQ(instagram_cached_snapshot(app).error(), failed);
    // Taking the slot for another provider succeeds only if the failed login did not leave it
    // occupied.
    EXPECT_TRUE(oauth_.coordinator->try_begin("facebook_personal"));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(InstagramCommandsTest, TheSnapshotNeedsNoSessionAndTheRenewalNeedsOne) {
    app::HeadlessContext app({.data_dir = dir_.path()});
    // With no cache file yet the answer is a success holding nothing, not an error.
    EXPECT_EQ(instagram_cached_snapshot(app).value(), std::nullopt);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the snapshot reads the file.
    std::ofstream(dir_ / cache::kCacheFile)
        << R"({"details":{"profile":null,"recentMedia":[],"permissionNotice":"n",)"
           R"("cachedAtUnix":7}})";
    auto cached = instagram_cached_snapshot(app);
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->cached_at_unix, 7);

    // The secret store is empty here: the cache file written above gives a snapshot but does not
    // count as a session.
    EXPECT_EQ(instagram_refresh_token(http_).error(), types::not_connected());
    EXPECT_EQ(instagram_try_restore(app, http_).error(), types::not_connected());
    // Disconnecting succeeds without a stored token and still removes the cache file, so the next
    // snapshot is empty again.
    EXPECT_TRUE(instagram_disconnect(app));
    EXPECT_EQ(instagram_cached_snapshot(app).value(), std::nullopt);
}

TEST_F(InstagramCommandsTest, ALoginWhileAnotherRunsIsRefusedNamingIt) {
    app::HeadlessContext app({.data_dir = dir_.path()});
    // The result stays in a local variable so that the slot is still held while the login below
    // runs. The refusal names the holder, here Instagram itself, and comes before any request is
    // sent.
    auto held = oauth_.coordinator->try_begin("instagram");
    ASSERT_TRUE(held);
    EXPECT_EQ(instagram_login(app, oauth_, http_).error(),
              (types::InstagramError{InstagramErrorKind::Other,
                                     "a instagram authorization flow is already in progress; "
                                     "finish or cancel it before starting another"}));
    EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace brindlecove::connectors::instagram::commands

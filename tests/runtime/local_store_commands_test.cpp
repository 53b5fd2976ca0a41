#include "runtime/local_store_commands.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::local_store_commands {
namespace {

namespace fs = std::filesystem;
using app::HeadlessContext;
using brindlecove::testing::TempDir;
using testing::MemorySecretBackend;

class LocalStoreCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = std::make_unique<HeadlessContext>(
            HeadlessContext::Options{.data_dir = data_dir.path()});
    }

    TempDir data_dir{"local-store-commands-test"};
    std::unique_ptr<HeadlessContext> app;
    std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
    runtime::local_store::LocalStore store{backend};
};

TEST_F(LocalStoreCommandsTest, SaveLoadClearThroughTheDataDirectory) {
    ASSERT_TRUE(save_in(store, *app, "cloud_auth_session", R"({"token":"t"})"));
    EXPECT_TRUE(fs::exists(data_dir / "secure_store" / "cloud_auth_session.enc.json"));
    EXPECT_EQ(load_in(store, *app, "cloud_auth_session"), R"({"token":"t"})");
    ASSERT_TRUE(clear_in(store, *app, "cloud_auth_session"));
    auto cleared = load_in(store, *app, "cloud_auth_session");
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->has_value());
}

TEST_F(LocalStoreCommandsTest, StoreErrorsAnswerTheirMessage) {
    EXPECT_EQ(load_in(store, *app, "a.b").error(), "invalid storage namespace");
    EXPECT_EQ(save_in(store, *app, "a/b", "v").error(), "invalid storage namespace");
    EXPECT_EQ(clear_in(store, *app, "").error(), "invalid storage namespace");
}

TEST_F(LocalStoreCommandsTest, UnresolvedDataDirectoryAnswersTheResolverText) {
    const HeadlessContext no_dir(HeadlessContext::Options{});
    EXPECT_EQ(load_in(store, no_dir, "ns").error(), "no application data directory");
    EXPECT_EQ(save_in(store, no_dir, "ns", "v").error(), "no application data directory");
    EXPECT_EQ(clear_in(store, no_dir, "ns").error(), "no application data directory");
    EXPECT_EQ(backend->lookup_calls(), 0u);
}

// The device-trust private keys stay out of the page's reach, while native code keeps using
// them through the store itself.
TEST_F(LocalStoreCommandsTest, NativeOnlyNamespacesAreRefused) {
    for (const char* name : {"device_identity_key", "recovery_computer_key"}) {
        ASSERT_TRUE(store.save(data_dir.path(), name, "private key"));
        EXPECT_EQ(load_in(store, *app, name).error(), "reserved storage namespace");
        EXPECT_EQ(save_in(store, *app, name, "replaced").error(), "reserved storage namespace");
        EXPECT_EQ(clear_in(store, *app, name).error(), "reserved storage namespace");
        EXPECT_EQ(store.load(data_dir.path(), name), "private key");
    }
}

}  // namespace
}  // namespace brindlecove::runtime::local_store_commands

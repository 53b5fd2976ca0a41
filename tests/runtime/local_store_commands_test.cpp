/*
 * Runs save_in, load_in and clear_in against a temporary data directory and an in-memory secret
 * backend, checking stored values as well as the exact error text or JSON. The context passed to
 * each call supplies the directory, while the store reads and writes the file there with a key
 * from the backend. Tests steer failures through the backend or the context, then inspect what the
 * command answers.
 */
#include "runtime/local_store_commands.hpp"

#include <filesystem>
#include <memory>
#include <optional>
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
    // Must stay declared before store: members are initialised in declaration order, and the
    // store's initializer reads this pointer. Tests keep using it to inject lookup failures and
    // count lookups.
    std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
    runtime::local_store::LocalStore store{backend};
};

TEST_F(LocalStoreCommandsTest, SaveLoadClearThroughTheDataDirectory) {
    ASSERT_TRUE(save_in(store, *app, "cloud_auth_session", R"({"token":"t"})"));
    EXPECT_TRUE(fs::exists(data_dir / "secure_store" / "cloud_auth_session.enc.json"));
    EXPECT_EQ(load_in(store, *app, "cloud_auth_session"), R"({"token":"t"})");
    ASSERT_TRUE(clear_in(store, *app, "cloud_auth_session"));
    // Two layers come back: the outer result tells success from failure, the inner optional
    // whether a value exists. A cleared namespace is therefore a success holding nothing, not an
    // error.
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
    // Zero lookups show that the directory is resolved before the keyring is asked for a key.
    EXPECT_EQ(backend->lookup_calls(), 0u);
}

// A store whose key the keyring cannot give says whether the keyring is locked, and the page
// receives that beside the message; every other failure stays the JSON string of its message.
TEST_F(LocalStoreCommandsTest, ALockedKeyringIsSaidBesideTheMessage) {
    const struct {
        platform::SecretFailureKind kind;
        std::string expected;
    } cases[] = {
        {platform::SecretFailureKind::Locked,
         R"({"message":"secure storage read failed: the collection is not open","locked":true})"},
        {platform::SecretFailureKind::NoAccess,
         R"("secure storage read failed: the collection is not open")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Both cases share one store, so the second passes only if the first failure was not
        // remembered.
        backend->fail_lookup(platform::SecretFailure{c.kind, "the collection is not open"});
        const Answer saved = save_in(store, *app, "cloud_auth_session", "v");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().locked, c.kind == platform::SecretFailureKind::Locked);
        // ordered_json keeps insertion order, so message comes before locked; plain json would
        // sort the keys and break this exact comparison.
        EXPECT_EQ(nlohmann::ordered_json(saved.error()).dump(), c.expected);
    }
    // A file to read needs the key too.
    backend->fail_lookup(std::nullopt);
    ASSERT_TRUE(save_in(store, *app, "cloud_auth_session", "v"));
    // A second store has fetched no key yet, so reading the file saved above makes it ask the
    // backend, which by then fails as Locked.
    runtime::local_store::LocalStore reopened{backend};
    backend->fail_lookup(
        platform::SecretFailure{platform::SecretFailureKind::Locked, "the collection is locked"});
    const LoadAnswer loaded = load_in(reopened, *app, "cloud_auth_session");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().locked);
}

// The device-trust private keys stay out of the page's reach, while native code keeps using
// them through the store itself.
TEST_F(LocalStoreCommandsTest, NativeOnlyNamespacesAreRefused) {
    for (const char* name : {"device_identity_key", "recovery_computer_key"}) {
        ASSERT_TRUE(store.save(data_dir.path(), name, "private key"));
        EXPECT_EQ(load_in(store, *app, name).error(), "reserved storage namespace");
        EXPECT_EQ(save_in(store, *app, name, "replaced").error(), "reserved storage namespace");
        EXPECT_EQ(clear_in(store, *app, name).error(), "reserved storage namespace");
        // Reading through the store proves the refused commands changed nothing: a save that
        // slipped through would leave "replaced", a clear no value.
        EXPECT_EQ(store.load(data_dir.path(), name), "private key");
    }
}

}  // namespace
}  // namespace brindlecove::runtime::local_store_commands

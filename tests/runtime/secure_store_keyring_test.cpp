// The secret store against a real gnome-keyring on a private session bus, and without one.
//
// Tests that change the keyring's state (locking it) or need a different bus run in a child
// process of this program: the locked case inside a session of its own (scripts/headless-session),
// the no-service cases with a session bus address that leads nowhere or to an empty bus.

#include "runtime/secure_store.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/linux/secret_service.hpp"
#include "runtime/local_store.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/temp_dir.hpp"

// Both ways of starting a process here need it: run_child filters a copy of it, and the private
// bus daemon is handed it unchanged.
extern char** environ;

namespace brindlecove::runtime::secure_store {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;
using platform::linux_layer::SecretServiceBackend;
using Clock = std::chrono::steady_clock;

// run_child_test sets this to "1" in the child's environment. A child test that is enabled by hand
// finds it missing and skips, so it does not lock or stop the keyring of the session it happens to
// run in.
constexpr const char* kChildMarker = "BRINDLECOVE_KEYRING_TEST_CHILD";

// "text:<value>", "absent" or "error:<message>": one comparable line per outcome.
template <class R>
std::string outcome(const R& result) {
    // The error is ruled out first, then the empty optional; only after both checks may the result
    // be dereferenced twice.
    if (!result)
        return "error:" + result.error().message();
    if (!result->has_value())
        return "absent";
    return "text:" + **result;
}

// The process id and a random number keep runs that share one keyring from meeting each other's
// items. The last part is padded to eight hex digits, so 255 gives "000000ff".
std::string unique_namespace(const std::string& stem) {
    std::random_device random;
    return fmt::format("{}-{}-{:08x}", stem, ::getpid(), random());
}

struct ChildResult {
    // Stays -1 when no child could be started, and is set to -1 for a child that a signal ended,
    // so neither can be taken for exit code 0.
    int status = -1;
    std::string output;
};

// Runs `argv` with this process's environment changed by `set` and `unset`, and collects its
// standard output and error.
ChildResult run_child(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& set,
                      const std::vector<std::string>& unset = {}) {
    // These strings own the text that envp points into. The pointers are taken only once the
    // vector is complete, because growing it moves the strings, and a short string carries its
    // characters with it.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // An entry without "=" counts as a name as a whole, since find then returns npos.
        const std::string name = entry.substr(0, entry.find('='));
        // Names in `set` are dropped here as well as those in `unset`; otherwise the child would
        // get two entries for one name and could read the inherited one.
        if (set.contains(name) || std::find(unset.begin(), unset.end(), name) != unset.end()) {
            continue;
        }
        env_texts.push_back(entry);
    }
    for (const auto& [name, value] : set)
        env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts)
        envp.push_back(text.data());
    // posix_spawn finds the end of both arrays by a null pointer.
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    int pipe_fds[2];
    // O_CLOEXEC closes both original pipe ends when the child executes its program. The copies
    // made by dup2 on descriptors 1 and 2 do not carry the flag, so the output stays connected.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t pid = -1;
    // The first argument is used as a path, without a search through PATH, so argv must not be
    // empty and must begin with a path.
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    // The parent's write end is closed before the reading starts. While it was open, read would
    // never report the end of the output and the loop below would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ChildResult result;
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        // expect_child_passed prints this text with its failure, which is how a start that failed
        // becomes visible.
        result.output = "could not start " + args[0];
        return result;
    }
    char buffer[4096];
    ssize_t n = 0;
    // The output is drained before waitpid: a child that fills the pipe blocks until somebody
    // reads, so waiting first could deadlock. The loop ends when the last process holding the
    // write end has closed it, or on a read error.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs one of the DISABLED_ child tests below in a child process of this program.
ChildResult run_child_test(const std::string& test, std::map<std::string, std::string> set,
                           const std::vector<std::string>& unset = {}, bool own_session = false) {
    // `set` was taken by value, so the marker goes into this call's copy and replaces any value
    // the caller gave it.
    set[kChildMarker] = "1";
    std::vector<std::string> argv;
    // With a session of its own the script is the program started, and the test binary with its
    // flags becomes the script's arguments.
    if (own_session)
        argv.push_back(BRINDLECOVE_SOURCE_DIR "/scripts/headless-session");
    // The link is resolved here, in the parent. Passed on as "/proc/self/exe" it would mean
    // whichever process opens it, which is no longer this program once the session script is in
    // between.
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_also_run_disabled_tests");
    // The filter has to match the full name, so `test` includes the DISABLED_ prefix; the flag
    // before it is what lets such a test run.
    argv.push_back("--gtest_filter=KeyringChild." + test);
    return run_child(argv, set, unset);
}

// The child ran its one test to success (a skipped child test would exit 0 as well).
void expect_child_passed(const ChildResult& child) {
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr("[       OK ] KeyringChild.")) << child.output;
}

bool in_child() {
    const char* marker = std::getenv(kChildMarker);
    return marker != nullptr && std::string(marker) == "1";
}

// ---- the Secret Service over plain D-Bus, to check and change what the backend cannot ----

struct Bus {
    // Holds one reference, which the destructor gives back. It is null when the connection failed,
    // so users assert on it before making calls.
    GDBusConnection* connection = nullptr;
    ~Bus() {
        if (connection != nullptr)
            g_object_unref(connection);
    }
};

// Makes one blocking call to the owner of org.freedesktop.secrets. The caller owns the reply; on
// an error the test is marked as failed and null comes back. A floating `args` is consumed by the
// call.
GVariant* call_secrets(GDBusConnection* bus, const char* path, const char* interface,
                       const char* method, GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    // GLib turns a reply of any other type than `reply_type` into an error, so callers can unpack
    // with a fixed format. NO_AUTO_START keeps the check itself from launching a service, and 5000
    // ms bounds the wait.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", path, interface, method, args, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (error != nullptr) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// The result is a floating reference, which the "@a{ss}" in count_items takes over, so nobody has
// to release it.
GVariant* attributes_variant(const std::map<std::string, std::string>& attributes) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes) {
        g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    }
    return g_variant_builder_end(&builder);
}

// Every item with these attributes, locked or not.
std::size_t count_items(GDBusConnection* bus, const std::map<std::string, std::string>& match) {
    // The reply holds two arrays, the unlocked and the locked matches. Adding their lengths gives
    // the same count before and after the collection is locked.
    GVariant* reply =
        call_secrets(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                     "SearchItems", g_variant_new("(@a{ss})", attributes_variant(match)), "(aoao)");
    if (reply == nullptr)
        return 0;
    // Each child value is a reference of its own, to be released in addition to the reply.
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const std::size_t count = g_variant_n_children(unlocked) + g_variant_n_children(locked);
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return count;
}

// Finds the collection behind the "default" alias, asks for it to be locked, then reads the state
// back. A fatal assertion returns from this helper only; the calling test goes on.
void lock_default_collection(GDBusConnection* bus) {
    GVariant* alias =
        call_secrets(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                     g_variant_new("(s)", "default"), "(o)");
    ASSERT_NE(alias, nullptr);
    const gchar* path = nullptr;
    // "&o" borrows the path from `alias` without copying it. The path is used until the property
    // call, so `alias` is released last.
    g_variant_get(alias, "(&o)", &path);
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", path);
    // The reply names the objects locked at once and a prompt for the rest, so a call that
    // succeeds does not prove the lock. That is why the Locked property is read afterwards.
    GVariant* locked =
        call_secrets(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(ao)", &objects), "(aoo)");
    ASSERT_NE(locked, nullptr);
    g_variant_unref(locked);

    GVariant* state =
        call_secrets(bus, path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    ASSERT_NE(state, nullptr);
    GVariant* value = nullptr;
    // Properties.Get wraps the boolean in a variant; unpacking "(v)" yields another reference,
    // released separately from `state`.
    g_variant_get(state, "(v)", &value);
    EXPECT_TRUE(g_variant_get_boolean(value));
    g_variant_unref(value);
    g_variant_unref(state);
    g_variant_unref(alias);
}

Bus session_bus() {
    Bus bus;
    GError* error = nullptr;
    // GLib shares one session bus connection within the process, so this adds a reference to it,
    // which Bus drops. A failure is recorded without ending the test and leaves the connection
    // null.
    bus.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return bus;
}

// ---- in the test session's unlocked keyring ---------------------------------------------------

class KeyringTest : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so items do not pile up in the session's keyring.
    // Removing an item that does not exist succeeds, so both namespaces can be cleared whatever
    // the test stored.
    void TearDown() override {
        for (const auto& name_space : {name_space_a, name_space_b}) {
            (void)store.remove(name_space, "account");
        }
    }

    // Declared before `store`, which is initialized from it; members are initialized in the order
    // of their declaration.
    std::shared_ptr<SecretServiceBackend> backend =
        std::make_shared<SecretServiceBackend>(brindlecove::testing::kKeyringLimit);
    SecureStore store{backend};
    std::string name_space_a = unique_namespace("keyring-test-a");
    std::string name_space_b = unique_namespace("keyring-test-b");
};

TEST_F(KeyringTest, StoreLoadReplaceDelete) {
    EXPECT_EQ(outcome(store.load(name_space_a, "account")), "absent");
    // Asked once without the item and once with it, because the answer comes from different
    // places: the default collection for a new item, the collection holding it for an existing
    // one. The locked test below shows both texts.
    EXPECT_TRUE(store.can_store(name_space_a, "account"));
    ASSERT_TRUE(store.store(name_space_a, "account", R"({"access_token":"first"})"));
    EXPECT_TRUE(store.can_store(name_space_a, "account"));
    EXPECT_EQ(outcome(store.load(name_space_a, "account")), R"(text:{"access_token":"first"})");

    // The second write must replace the first, and its three-byte UTF-8 character must come back
    // unchanged.
    ASSERT_TRUE(store.store(name_space_a, "account", "second \xe2\x9c\x93"));
    EXPECT_EQ(outcome(store.load(name_space_a, "account")), "text:second \xe2\x9c\x93");

    ASSERT_TRUE(store.remove(name_space_a, "account"));
    EXPECT_EQ(outcome(store.load(name_space_a, "account")), "absent");
    // Removing what is already gone counts as success, however often it is repeated.
    EXPECT_TRUE(store.remove(name_space_a, "account"));
    EXPECT_TRUE(store.remove(name_space_a, "account"));
}

// One item per (service, account), carrying those two attributes and nothing else, labelled
// with the service.
TEST_F(KeyringTest, ItemsAreAddressedByServiceAndAccountAlone) {
    ASSERT_TRUE(store.store(name_space_a, "account", "a"));
    ASSERT_TRUE(store.store(name_space_a, "account", "a again"));
    ASSERT_TRUE(store.store(name_space_b, "account", "b"));
    EXPECT_EQ(outcome(store.load(name_space_a, "account")), "text:a again");
    EXPECT_EQ(outcome(store.load(name_space_b, "account")), "text:b");

    std::string service_a = std::string(kAppIdentifier) + "." + name_space_a;
    Bus bus = session_bus();
    ASSERT_NE(bus.connection, nullptr);
    // A load could not reveal a duplicate left by the second write, so the items are counted over
    // D-Bus.
    EXPECT_EQ(count_items(bus.connection, {{"service", service_a}, {"account", "account"}}), 1u);

    // The table has no free functions and only borrows its strings, so `service_a` must stay alive
    // and unchanged until the search is done.
    GHashTable* match = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(match, const_cast<char*>("service"), service_a.data());
    GError* error = nullptr;
    // The search uses the service alone, so an item stored under an unexpected account would turn
    // up too. SECRET_SEARCH_ALL asks for every match; without it at most one would be returned and
    // the length check would prove nothing.
    GList* items =
        secret_service_search_sync(nullptr, nullptr, match, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(match);
    // The streamed text is evaluated only if the assertion fails, so a null `error` is not
    // dereferenced here.
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);
    SecretItem* item = SECRET_ITEM(items->data);
    GHashTable* attributes = secret_item_get_attributes(item);
    // gnome-keyring may report its own item type, the generic one, as `xdg:schema`; the
    // program sets no other attribute.
    const char* type = static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema"));
    // Only the generic type is discounted. Any other schema name stays in the table, makes the
    // size 3 and fails the check below.
    if (type != nullptr && std::string(type) == "org.freedesktop.Secret.Generic") {
        g_hash_table_remove(attributes, "xdg:schema");
    }
    EXPECT_EQ(g_hash_table_size(attributes), 2u);
    // The service needs no such check, since the search matched on it.
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "account")), "account");
    g_hash_table_unref(attributes);
    gchar* label = secret_item_get_label(item);
    EXPECT_EQ(std::string(label), service_a);
    g_free(label);
    // `item` is borrowed from this list, so the list is freed only after the attributes and the
    // label have been read.
    g_list_free_full(items, g_object_unref);

    // Both namespaces use the same account, so this shows that a removal goes by the service as
    // well.
    ASSERT_TRUE(store.remove(name_space_a, "account"));
    EXPECT_EQ(outcome(store.load(name_space_b, "account")), "text:b");
}

TEST_F(KeyringTest, UnaddressableAccountIsRefused) {
    // The length 9 covers seven letters, the NUL and the "b". Without it the constructor would
    // stop at the NUL and yield "account", which is a valid account.
    for (const std::string& account : {std::string(), std::string("account\0b", 9)}) {
        SCOPED_TRACE(account.size());
        EXPECT_THAT(store.load(name_space_a, account).error().message(),
                    ::testing::StartsWith("secure storage unavailable: "));
        EXPECT_THAT(store.store(name_space_a, account, "v").error().message(),
                    ::testing::StartsWith("secure storage unavailable: "));
        EXPECT_THAT(store.remove(name_space_a, account).error().message(),
                    ::testing::StartsWith("secure storage unavailable: "));
    }
    // Nothing may remain under "account", the part before the NUL.
    EXPECT_EQ(outcome(store.load(name_space_a, "account")), "absent");
}

// An item another program left with bytes that are not text cannot be loaded, and is not
// mistaken for a missing one.
TEST_F(KeyringTest, DataThatIsNotUtf8IsAReadFailure) {
    // Builds the address the store uses for this namespace, so that the item written directly
    // through libsecret is the one the load finds.
    const std::string service = std::string(kAppIdentifier) + "." + name_space_a;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("account"));
    // The length is given because the last byte is a NUL. The byte 0xff does not occur in valid
    // UTF-8, so these bytes cannot be taken for text.
    SecretValue* value = secret_value_new("\xff\xfe\x00", 3, "application/octet-stream");
    GError* error = nullptr;
    secret_service_store_sync(nullptr, nullptr, attributes, SECRET_COLLECTION_DEFAULT, "binary",
                              value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;

    EXPECT_EQ(outcome(store.load(name_space_a, "account")),
              "error:secure storage read failed: the stored data is not valid UTF-8");
    // Removal does not depend on the content, so an item that cannot be read can still be deleted.
    EXPECT_TRUE(store.remove(name_space_a, "account"));
}

// ---- a locked keyring, in a session of its own -------------------------------------------------

TEST(LockedKeyring, LoadAnswersReadFailedAndNoNewKeyIsMade) {
    const ChildResult child = run_child_test("DISABLED_LockedCollection", {}, {}, true);
    expect_child_passed(child);
}

TEST(KeyringChild, DISABLED_LockedCollection) {
    if (!in_child())
        GTEST_SKIP() << "runs only as a child of LockedKeyring";
    const char* home = std::getenv("HOME");
    // A path must not be built from a null pointer, so a missing HOME ends the test here.
    ASSERT_NE(home, nullptr);
    const fs::path data_dir = fs::path(home) / "data";
    auto backend = std::make_shared<SecretServiceBackend>(brindlecove::testing::kKeyringLimit);
    // The address under which LocalStore keeps its key in the keyring; the count of 1 after the
    // first save confirms it.
    const std::map<std::string, std::string> key_item = {
        {"service", std::string(kAppIdentifier) + ".security_local_store"},
        {"account", "data_encryption_key"}};

    {
        // The scope ends this store before the lock. The next one has no key in memory and must
        // ask the keyring for it.
        runtime::local_store::LocalStore first_run(backend);
        ASSERT_TRUE(first_run.save(data_dir, "cloud_auth_session", R"({"token":"t"})"));
    }
    Bus bus = session_bus();
    ASSERT_NE(bus.connection, nullptr);
    ASSERT_EQ(count_items(bus.connection, key_item), 1u);
    lock_default_collection(bus.connection);

    runtime::local_store::LocalStore next_run(backend);
    const auto started = Clock::now();
    auto loaded = next_run.load(data_dir, "cloud_auth_session");
    // The locked state has to be reported at once; waiting for somebody to unlock the keyring
    // would break this bound.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(
        outcome(loaded),
        "error:secure storage read failed: the keyring collection holding the item is locked");
    // A repeated load must give the same error: the first failure is not remembered as a missing
    // key.
    EXPECT_EQ(outcome(next_run.load(data_dir, "cloud_auth_session")), outcome(loaded));
    EXPECT_EQ(count_items(bus.connection, key_item), 1u);

    // Other items: a search that succeeds still tells absent apart; writing needs the collection,
    // which the question whether a write could be done answers before any is tried.
    const SecureStore store(backend);
    EXPECT_EQ(outcome(store.load("keyring-test-never-stored", "account")), "absent");
    EXPECT_EQ(store.can_store("keyring-test-never-stored", "account").error().message(),
              "secure storage write failed: the default keyring collection is locked");
    EXPECT_EQ(store.can_store("security_local_store", "data_encryption_key").error().message(),
              "secure storage write failed: the keyring collection holding the item is locked");
    EXPECT_THAT(store.store("keyring-test-never-stored", "account", "v").error().message(),
                ::testing::StartsWith("secure storage write failed: "));
    EXPECT_THAT(store.remove("security_local_store", "data_encryption_key").error().message(),
                ::testing::StartsWith("secure storage delete failed: "));
    // The refused removal has left the key item in place.
    EXPECT_EQ(count_items(bus.connection, key_item), 1u);

    // The Secret Service layer says "locked" as its failure's kind, the item's and the
    // collection's alike, and the store keeps it beside its text.
    const platform::SecretEntry key{std::string(kAppIdentifier) + ".security_local_store",
                                    "data_encryption_key"};
    // The backend takes the full service name. The store adds the application's prefix itself, so
    // the calls on `store` pass only the part after the dot.
    const platform::SecretEntry never{std::string(kAppIdentifier) + ".keyring-test-never-stored",
                                      "account"};
    EXPECT_EQ(backend->lookup(key).error().kind, platform::SecretFailureKind::Locked);
    EXPECT_EQ(backend->can_store(key).error().kind, platform::SecretFailureKind::Locked);
    EXPECT_EQ(backend->can_store(never).error().kind, platform::SecretFailureKind::Locked);
    EXPECT_TRUE(store.load("security_local_store", "data_encryption_key").error().locked);
    EXPECT_TRUE(store.can_store("keyring-test-never-stored", "account").error().locked);
}

// ---- a Secret Service that stops answering, in a session of its own ----------------------------

TEST(StoppedSecretService, CallsEndAtTheTimeLimit) {
    // The child halts the keyring process, which would make other tests in a shared session run
    // into their time limits.
    expect_child_passed(run_child_test("DISABLED_StoppedService", {}, {}, true));
}

TEST(KeyringChild, DISABLED_StoppedService) {
    if (!in_child())
        GTEST_SKIP() << "runs only as a child of StoppedSecretService";
    Bus bus = session_bus();
    ASSERT_NE(bus.connection, nullptr);
    GError* error = nullptr;
    // The bus daemon answers this, not the keyring; it knows the process id behind each name.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    guint32 keyring = 0;
    g_variant_get(reply, "(u)", &keyring);
    g_variant_unref(reply);

    // A limit of 300 ms keeps the test short, and the number reappears in the error text expected
    // below.
    auto backend = std::make_shared<SecretServiceBackend>(std::chrono::milliseconds(300));
    const SecureStore store(backend);
    // Shows that the service answers and the item is absent, so the later failure can only come
    // from the stop.
    ASSERT_EQ(outcome(store.load("keyring-test-stopped", "account")), "absent");

    // A stopped process keeps its connection and its bus name. Calls are still delivered but not
    // answered, unlike in the tests without a service, where nothing owns the name.
    ASSERT_EQ(::kill(static_cast<pid_t>(keyring), SIGSTOP), 0);
    const auto started = Clock::now();
    // The results are only kept here and checked after SIGCONT; a fatal assertion in between would
    // return and leave the keyring stopped.
    const std::string loaded = outcome(store.load("keyring-test-stopped", "account"));
    const auto took = Clock::now() - started;
    ::kill(static_cast<pid_t>(keyring), SIGCONT);
    EXPECT_EQ(loaded,
              "error:secure storage read failed: the Secret Service did not answer within 300 ms");
    // The limit has to hold for the load as a whole: four steps waiting 300 ms each would take
    // 1200 ms and fail.
    EXPECT_LT(took, std::chrono::seconds(1));
}

// ---- no Secret Service at all -----------------------------------------------------------------

TEST(NoSecretService, DeadBusAddressFailsFast) {
    // The child is a separate process, so the expected text travels in its environment. The socket
    // path does not exist, so connecting fails at once.
    const ChildResult child =
        run_child_test("DISABLED_FailsFast",
                       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlecove-test/bus"},
                        {"EXPECTED_DETAIL", "could not connect to the D-Bus session bus: "}});
    expect_child_passed(child);
}

TEST(NoSecretService, NoBusAddressFailsFastWithoutStartingABus) {
    // With no address set, D-Bus clients look for a socket named "bus" in XDG_RUNTIME_DIR. An
    // empty directory there hides the real session's bus from the child.
    const TempDir runtime_dir{"keyring-test-runtime"};
    const ChildResult child =
        run_child_test("DISABLED_FailsFast",
                       {{"XDG_RUNTIME_DIR", runtime_dir.path().string()},
                        {"EXPECTED_DETAIL", "no D-Bus session bus is available"}},
                       {"DBUS_SESSION_BUS_ADDRESS"});
    expect_child_passed(child);
}

// A bus on which the Secret Service could be activated, but nothing owns its name: the
// backend must neither start it nor wait for it.
TEST(NoSecretService, EmptyBusFailsFastWithoutActivation) {
    const TempDir bus_dir{"keyring-test-bus"};
    const std::string address_file = (bus_dir / "address").string();
    pid_t daemon = -1;
    {
        // "exec" replaces the shell with the daemon and --nofork keeps it in that process, so the
        // pid from posix_spawn is the daemon's own and the SIGTERM at the end reaches it.
        const std::string command =
            "exec dbus-daemon --session --nofork --nopidfile "
            "--print-address=1 >" +
            address_file;
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        ASSERT_EQ(::posix_spawn(&daemon, "/bin/sh", nullptr, nullptr,
                                const_cast<char* const*>(argv), environ),
                  0);
    }
    std::string address;
    // Waits for the daemon to write its address, looking up to 100 times at 50 ms, about 5 s in
    // all. While the file is missing or empty, getline leaves `address` empty and the loop goes
    // on.
    for (int i = 0; i < 100 && address.empty(); ++i) {
        ::usleep(50'000);
        std::ifstream in(address_file);
        std::getline(in, address);
    }
    ASSERT_FALSE(address.empty());

    const ChildResult child = run_child_test(
        "DISABLED_FailsFast",
        {{"DBUS_SESSION_BUS_ADDRESS", address},
         {"EXPECTED_DETAIL", "no Secret Service is running on the D-Bus session bus"}});
    expect_child_passed(child);

    GError* error = nullptr;
    // g_bus_get_sync would return this process's session bus, so the private one is opened by
    // address. The MESSAGE_BUS_CONNECTION flag makes GLib send the Hello message a bus requires
    // before anything else.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(bus, nullptr) << error->message;
    // Asking the daemon whether the name has an owner does not activate the service, so the check
    // cannot cause what it looks for.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(owned, nullptr) << error->message;
    // Starts as TRUE, so only an answer from the bus can make the check pass.
    gboolean has_owner = TRUE;
    g_variant_get(owned, "(b)", &has_owner);
    EXPECT_FALSE(has_owner) << "the Secret Service was started";
    g_variant_unref(owned);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);

    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
}

TEST(KeyringChild, DISABLED_FailsFast) {
    if (!in_child())
        GTEST_SKIP() << "runs only as a child of NoSecretService";
    // Must be set, since a string cannot be built from null. The marker check comes first, and
    // each parent that sets the marker for this test passes the text too.
    const std::string detail = std::getenv("EXPECTED_DETAIL");
    const TempDir data_dir{"keyring-test-data"};
    auto backend = std::make_shared<SecretServiceBackend>(brindlecove::testing::kKeyringLimit);
    const SecureStore store(backend);
    runtime::local_store::LocalStore local(backend);

    const auto started = Clock::now();
    const std::string loaded = outcome(store.load("youtube", "oauth_tokens"));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    EXPECT_THAT(loaded, ::testing::StartsWith("error:secure storage read failed: " + detail));
    EXPECT_THAT(store.store("youtube", "oauth_tokens", "v").error().message(),
                ::testing::StartsWith("secure storage write failed: " + detail));
    EXPECT_THAT(store.remove("youtube", "oauth_tokens").error().message(),
                ::testing::StartsWith("secure storage delete failed: " + detail));
    // The save fails with the read error because LocalStore looks for its key in the keyring
    // first.
    EXPECT_THAT(local.save(data_dir.path(), "cloud_auth_session", "v").error().message(),
                ::testing::StartsWith("secure storage read failed: " + detail));
    // Counted from the same start as the first bound, so all four calls together get 2 s and none
    // can sit out a long wait.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace brindlecove::runtime::secure_store

/*
 * Checks a store that keeps the text of each namespace in its own encrypted JSON file, with one
 * key for all of them held in a secret store. The fixture supplies a temporary data directory and
 * an in-memory backend that counts lookups and stores and can be told to fail either. Tests save
 * through one store and often load through a second one over the same backend, which acts as a
 * later run with no key in memory. The parameterised suite rewrites a saved file and matches the
 * error to the step that refuses it: parsing, decoding or decryption.
 */
#include "runtime/local_store.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/base64.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::local_store {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;
using platform::SecretFailure;
using platform::SecretFailureKind;
using testing::MemorySecretBackend;

constexpr const char* kKeyService = "com.brindlecove.desktop.security_local_store";

// "text:<value>", "absent" or "error:<message>": one comparable line per outcome.
template <class R>
std::string outcome(const R& result) {
    // The error has to be ruled out first, because the optional inside the result exists only on
    // success.
    if (!result)
        return "error:" + result.error().message();
    if (!result->has_value())
        return "absent";
    // The prefix keeps a stored text apart from the other outcomes: a saved "absent" reads
    // "text:absent", while a namespace with no file reads "absent".
    return "text:" + **result;
}

std::string read_text(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as no
    // text, so a test that needs the file must check for it in another way.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // load that follows sees the whole text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// GoogleTest builds a new fixture for each test, so no key, file, call count or planned failure
// carries over from one test to the next.
class LocalStoreTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name_space) const {
        return data_dir / "secure_store" / (name_space + ".enc.json");
    }

    // A store with its own key cache over the shared in-memory secret store.
    std::unique_ptr<LocalStore> fresh_store() const {
        // Nothing but the backend is shared with `store`, so the new store has to look the key up
        // there before it can open a file.
        return std::make_unique<LocalStore>(backend);
    }

    TempDir data_dir{"local-store-test"};
    // Declared before `store`, which is built from it; members are initialised in the order they
    // are declared.
    std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
    LocalStore store{backend};
};

// All the values go through one namespace, so each save also replaces the file before it. The
// 10-byte text follows a 15-byte one, which would show bytes left over from a longer file. The
// fourth value holds UTF-8 sequences of two, three and four bytes; the fifth passes its length
// because a plain C string would end at the NUL.
TEST_F(LocalStoreTest, SavedTextsLoadBackUnchanged) {
    const std::vector<std::string> values = {"",
                                             "hello",
                                             R"({"token":"abc.def"})",
                                             "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x94\x91",
                                             std::string("nul\0inside", 10),
                                             std::string(200000, 'x')};
    for (const std::string& value : values) {
        // The message gives the size rather than the value, since the last value is 200000
        // characters long.
        ASSERT_TRUE(store.save(data_dir.path(), "cloud_auth_session", value)) << value.size();
        EXPECT_EQ(outcome(store.load(data_dir.path(), "cloud_auth_session")),
                  "text:" + std::string(value));
    }
}

TEST_F(LocalStoreTest, FileIsACompactEnvelopeReadableByTheOwnerOnly) {
    ASSERT_TRUE(store.save(data_dir.path(), "cloud_auth_session", ""));
    const std::string text = read_text(file("cloud_auth_session"));
    // The pattern has to match the whole text, so a space or a final newline would fail it. The
    // lengths follow from base64: 12 nonce bytes make 16 characters without padding, and 16 tag
    // bytes make 22 characters and "==".
    EXPECT_THAT(text, ::testing::MatchesRegex(
                          R"(\{"nonce":"[A-Za-z0-9+/]{16}","ciphertext":"[A-Za-z0-9+/]{22}=="\})"));
    // The empty text seals to the 16-byte tag alone.
    const auto envelope = nlohmann::json::parse(text);
    EXPECT_EQ(support::base64::decode(envelope["nonce"].get<std::string>())->size(), 12u);
    EXPECT_EQ(support::base64::decode(envelope["ciphertext"].get<std::string>())->size(), 16u);

    struct stat st {};
    ASSERT_EQ(::stat(file("cloud_auth_session").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LocalStoreTest, TwoSavesOfOneTextDiffer) {
    ASSERT_TRUE(store.save(data_dir.path(), "ns", "same text"));
    const std::string first = read_text(file("ns"));
    ASSERT_TRUE(store.save(data_dir.path(), "ns", "same text"));
    const std::string second = read_text(file("ns"));
    // The key is the same for both saves, so the difference has to come from the nonce. With a
    // repeated nonce, equal texts would give equal files and show that nothing had changed.
    EXPECT_NE(first, second);
    EXPECT_NE(nlohmann::json::parse(first)["nonce"], nlohmann::json::parse(second)["nonce"]);
}

TEST_F(LocalStoreTest, KeyIsCreatedOnceAndSharedByLaterProcesses) {
    ASSERT_TRUE(store.save(data_dir.path(), "ns", "value"));
    // Reads the backend directly. This does not count as a lookup, or the count below would be
    // three.
    const auto stored_key = backend->get(kKeyService, "data_encryption_key");
    ASSERT_TRUE(stored_key);
    // 32 bytes in base64 take 44 characters: 30 bytes fill 40, and the last two become three
    // characters and one "=".
    EXPECT_EQ(stored_key->size(), 44u);
    EXPECT_EQ(support::base64::decode(*stored_key)->size(), 32u);

    // Asked twice, the second time while holding the creation lock; then never again.
    ASSERT_TRUE(store.save(data_dir.path(), "other", "value"));
    EXPECT_EQ(backend->lookup_calls(), 2u);
    EXPECT_EQ(backend->store_calls(), 1u);

    // A later run finds the key and reads the files.
    auto later = fresh_store();
    EXPECT_EQ(outcome(later->load(data_dir.path(), "ns")), "text:" + std::string("value"));
    EXPECT_EQ(backend->store_calls(), 1u);
}

TEST_F(LocalStoreTest, ConcurrentFirstUsersShareOneKeyLookup) {
    // Sized before the threads start, so the elements stay in place and each thread writes only to
    // its own.
    std::vector<Result<Key>> keys(8);
    std::vector<std::thread> threads;
    for (auto& key : keys)
        threads.emplace_back([&] { key = store.load_or_create_key(data_dir.path()); });
    // The results may be read only after every thread has been joined.
    for (auto& t : threads)
        t.join();
    for (const auto& key : keys) {
        // The first pass checks the front element itself, so dereferencing keys.front() below is
        // valid from then on.
        ASSERT_TRUE(key);
        EXPECT_EQ(*key, *keys.front());
    }
    EXPECT_EQ(backend->lookup_calls(), 2u);  // before and under the creation lock
    EXPECT_EQ(backend->store_calls(), 1u);
}

TEST_F(LocalStoreTest, MissingNamespaceLoadsAsNothingWithoutTheKey) {
    // The failure is planned so that a lookup would show up as an error. Loading has to find out
    // that there is no file before it asks for the key.
    backend->fail_lookup(SecretFailure{SecretFailureKind::NoAccess, "locked"});
    EXPECT_EQ(outcome(store.load(data_dir.path(), "never_saved")), "absent");
    EXPECT_EQ(backend->lookup_calls(), 0u);
}

TEST_F(LocalStoreTest, ClearRemovesTheFileAndNeverNeedsTheKey) {
    ASSERT_TRUE(store.save(data_dir.path(), "ns", "value"));
    // This store has not loaded the key, and the backend now refuses lookups, so a clear that
    // needed the key would fail here.
    auto other = fresh_store();
    backend->fail_lookup(SecretFailure{SecretFailureKind::NoAccess, "locked"});
    EXPECT_TRUE(other->clear(data_dir.path(), "ns"));
    EXPECT_FALSE(fs::exists(file("ns")));
    // The file is already gone; clearing a namespace that has none counts as success.
    EXPECT_TRUE(other->clear(data_dir.path(), "ns"));
    EXPECT_EQ(outcome(store.load(data_dir.path(), "ns")), "absent");
    EXPECT_EQ(backend->lookup_calls(), 2u);  // the first store's save only
}

TEST_F(LocalStoreTest, NamespaceRule) {
    // Letters of both cases, digits, "_" and "-" are accepted.
    for (const std::string name : {"a", "Z9", "cloud_auth_session", "with-hyphen_and_UNDER"}) {
        EXPECT_TRUE(is_valid_namespace(name)) << name;
        EXPECT_TRUE(store.save(data_dir.path(), name, "v")) << name;
    }
    // A namespace becomes part of a file name, so separators and dots are refused; "../x" would
    // otherwise lead out of the secure_store folder. Blanks, tabs and bytes outside ASCII are
    // refused as well, and load, save and clear give the same message.
    for (const std::string name : {"", "a.b", "a/b", "../x", "a b", "caf\xc3\xa9", "tab\t"}) {
        EXPECT_FALSE(is_valid_namespace(name)) << name;
        EXPECT_EQ(store.load(data_dir.path(), name).error().message(), "invalid storage namespace");
        EXPECT_EQ(store.save(data_dir.path(), name, "v").error().message(),
                  "invalid storage namespace");
        EXPECT_EQ(store.clear(data_dir.path(), name).error().message(),
                  "invalid storage namespace");
    }
    EXPECT_EQ(namespace_path("/data", "ns"), fs::path("/data/secure_store/ns.enc.json"));
}

TEST_F(LocalStoreTest, SaveAsksForTheKeyBeforeCheckingTheNamespace) {
    // Both faults are present at once, so the message tells which check runs first. Moving the
    // namespace check ahead of the key would change the answer to "invalid storage namespace".
    backend->fail_lookup(SecretFailure{SecretFailureKind::NoAccess, "locked"});
    EXPECT_EQ(store.save(data_dir.path(), "a.b", "v").error().message(),
              "secure storage read failed: locked");
}

// Each case rewrites a file that a save produced.
struct CorruptCase {
    // Also ends the generated test's name, so it may hold only letters and digits.
    const char* name;
    // A plain function pointer: the lambdas in the table cannot capture and must build the text
    // from the two base64 strings alone.
    std::string (*rewrite)(const std::string& nonce, const std::string& ciphertext);
    std::optional<std::string> error;  // nothing: the value still loads
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const CorruptCase& c, std::ostream* os) {
    *os << c.name;
}

// The strings go in without JSON escaping, which holds as long as they contain no quote or
// backslash; base64 text has neither.
std::string envelope_text(const std::string& nonce, const std::string& ciphertext) {
    return R"({"nonce":")" + nonce + R"(","ciphertext":")" + ciphertext + R"("})";
}

// Replaces the first character with another of the alphabet that keeps the text decodable.
std::string changed_first(std::string text) {
    // The text must not be empty. "QUJD" becomes "AUJD" and "AUJD" becomes "BUJD": the length and
    // padding stay, so the text still decodes and only the decrypted check can notice the change.
    text[0] = text[0] == 'A' ? 'B' : 'A';
    return text;
}

class CorruptFiles : public LocalStoreTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFiles, AnswerTheStepThatFailed) {
    const CorruptCase& c = GetParam();
    ASSERT_TRUE(store.save(data_dir.path(), "ns", "a value of some length"));
    const auto saved = nlohmann::json::parse(read_text(file("ns")));
    // Nonce and ciphertext come from a real save, so whatever the case leaves alone is still valid
    // and the error belongs to the one thing it changed.
    write_text(file("ns"), c.rewrite(saved["nonce"], saved["ciphertext"]));

    auto loaded = fresh_store()->load(data_dir.path(), "ns");
    if (c.error) {
        ASSERT_FALSE(loaded) << *loaded.value();
        EXPECT_EQ(loaded.error().message(), *c.error);
    } else {
        EXPECT_EQ(outcome(loaded), "text:" + std::string("a value of some length"));
    }
}

using S = const std::string&;
// The messages follow the order of the steps. Text that is not one JSON object with two distinct
// string members is "corrupt encrypted data"; members that do not decode, or a nonce of the wrong
// length, are a "corrupt encrypted store envelope"; what decodes but does not authenticate is
// "decryption failed".
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptFiles,
    ::testing::Values(
        CorruptCase{"ExtraMemberAndOtherOrder",
                    [](S n, S c) {
                        // Member order, white space and unknown members do not matter, so this
                        // file still loads.
                        return " {\"extra\":[1,{}], \"ciphertext\":\"" + c + "\",\n\"nonce\":\"" +
                               n + "\"}\n";
                    },
                    std::nullopt},
        CorruptCase{"ChangedCiphertextCharacter",
                    [](S n, S c) { return envelope_text(n, changed_first(c)); },
                    "decryption failed"},
        CorruptCase{"ChangedNonceCharacter",
                    [](S n, S c) { return envelope_text(changed_first(n), c); },
                    "decryption failed"},
        CorruptCase{"TruncatedCiphertext", [](S n, S) { return envelope_text(n, "AAAA"); },
                    "decryption failed"},
        CorruptCase{"MissingPadding",
                    [](S n, S c) { return envelope_text(n, c.substr(0, c.find('='))); },
                    "corrupt encrypted store envelope"},
        CorruptCase{"CharacterOutsideTheAlphabet",
                    [](S n, S c) { return envelope_text(n, "*" + c.substr(1)); },
                    "corrupt encrypted store envelope"},
        CorruptCase{"UrlSafeAlphabet", [](S n, S c) { return envelope_text(n, "-" + c.substr(1)); },
                    "corrupt encrypted store envelope"},
        CorruptCase{"ShortNonce", [](S, S c) { return envelope_text("AAAAAAAAAAA=", c); },
                    "corrupt encrypted store envelope"},
        CorruptCase{"NotJson", [](S, S) { return std::string("not json"); },
                    "corrupt encrypted data"},
        CorruptCase{"TrailingText", [](S n, S c) { return envelope_text(n, c) + "x"; },
                    "corrupt encrypted data"},
        CorruptCase{"NotAnObject", [](S n, S) { return "[\"" + n + "\"]"; },
                    "corrupt encrypted data"},
        CorruptCase{"MissingMember", [](S n, S) { return R"({"nonce":")" + n + R"("})"; },
                    "corrupt encrypted data"},
        CorruptCase{"NonceNotAString",
                    [](S, S c) { return R"({"nonce":12,"ciphertext":")" + c + R"("})"; },
                    "corrupt encrypted data"},
        CorruptCase{"RepeatedMember",
                    [](S n, S c) {
                        // Both copies of the nonce are equal, so this is refused for the
                        // repetition itself and not because the values disagree.
                        return R"({"nonce":")" + n + R"(","nonce":")" + n + R"(","ciphertext":")" +
                               c + R"("})";
                    },
                    "corrupt encrypted data"},
        CorruptCase{"Empty", [](S, S) { return std::string(); }, "corrupt encrypted data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalStoreTest, PlaintextThatIsNotUtf8IsRefusedOnLoad) {
    // Neither byte can occur in UTF-8. Saving takes the bytes as they are; the check comes on
    // load, after a decryption that succeeds.
    ASSERT_TRUE(store.save(data_dir.path(), "ns", "\xff\xfe"));
    EXPECT_EQ(store.load(data_dir.path(), "ns").error().message(),
              "decrypted data was not valid UTF-8");
}

TEST_F(LocalStoreTest, StoredKeyThatIsNotAKey) {
    struct Case {
        std::string stored;
        std::string error;
    };
    // 31, 32 and 33 bytes all encode to 44 characters, so the length of the stored text does not
    // reveal a wrong key; it has to be measured after decoding. Cutting the text to 43 characters
    // removes its padding.
    const std::string key_text = support::base64::encode(std::string(32, 'k'));
    for (const Case& c : {Case{"not base64!", "corrupt encrypted store envelope"},
                          Case{key_text.substr(0, 43), "corrupt encrypted store envelope"},
                          Case{support::base64::encode(std::string(31, 'k')),
                               "stored encryption key has an unexpected length"},
                          Case{support::base64::encode(std::string(33, 'k')),
                               "stored encryption key has an unexpected length"}}) {
        backend->put(kKeyService, "data_encryption_key", c.stored);
        // A new store for each case, because a store remembers a bad key and would repeat its
        // first answer.
        auto key = fresh_store()->load_or_create_key(data_dir.path());
        ASSERT_FALSE(key) << c.stored;
        EXPECT_EQ(key.error().message(), c.error) << c.stored;
    }
    // A bad key is reported and left in place. Replacing it would make the files sealed with the
    // earlier key unreadable.
    EXPECT_EQ(backend->store_calls(), 0u);
}

TEST_F(LocalStoreTest, SecretStoreThatCannotBeReadIsAskedAgainAndNoNewKeyIsMade) {
    ASSERT_TRUE(store.save(data_dir.path(), "ns", "value"));
    const auto key_before = backend->get(kKeyService, "data_encryption_key");

    auto next_run = fresh_store();
    // One store meets three failures in a row, and each answer carries the newest reason, which
    // shows that a failed lookup is not cached.
    for (const char* why : {"the collection is locked", "timed out", "no Secret Service"}) {
        backend->fail_lookup(SecretFailure{SecretFailureKind::NoAccess, why});
        const std::string expected = std::string("secure storage read failed: ") + why;
        EXPECT_EQ(next_run->load(data_dir.path(), "ns").error().message(), expected);
        EXPECT_EQ(next_run->save(data_dir.path(), "other", "v").error().message(), expected);
    }
    // The secret store answers again: the same process reads the value under the first key.
    backend->fail_lookup(std::nullopt);
    EXPECT_EQ(outcome(next_run->load(data_dir.path(), "ns")), "text:" + std::string("value"));
    // Had a failed lookup been taken for a missing key, a new key would have been stored here and
    // the saved file lost.
    EXPECT_EQ(backend->store_calls(), 1u);  // the first store's key only
    EXPECT_EQ(backend->get(kKeyService, "data_encryption_key"), key_before);

    // Known now, the key is not asked for again.
    const auto calls = backend->lookup_calls();
    EXPECT_TRUE(next_run->save(data_dir.path(), "ns", "new"));
    EXPECT_EQ(backend->lookup_calls(), calls);
}

TEST_F(LocalStoreTest, KeyThatCouldNotBeStoredIsTriedAgain) {
    backend->fail_store(
        SecretFailure{SecretFailureKind::NoAccess, "the default keyring collection is locked"});
    EXPECT_EQ(store.save(data_dir.path(), "ns", "v").error().message(),
              "secure storage write failed: the default keyring collection is locked");
    // The key has to be stored before anything is written, or the file would be sealed with a key
    // that no later run could find.
    EXPECT_FALSE(fs::exists(file("ns")));

    backend->fail_store(std::nullopt);
    ASSERT_TRUE(store.save(data_dir.path(), "ns", "v"));
    // The failed attempt counts too: one refused store and one that succeeded.
    EXPECT_EQ(backend->store_calls(), 2u);
    EXPECT_EQ(outcome(fresh_store()->load(data_dir.path(), "ns")), "text:v");
}

TEST_F(LocalStoreTest, StoredKeyThatIsNotAKeyIsRemembered) {
    backend->put(kKeyService, "data_encryption_key", "not base64!");
    EXPECT_EQ(store.save(data_dir.path(), "ns", "v").error().message(),
              "corrupt encrypted store envelope");
    // Unlike a failed lookup, a key that was read and found bad is cached as an error, so the
    // second save answers without asking the backend again.
    const auto calls = backend->lookup_calls();
    EXPECT_EQ(store.save(data_dir.path(), "ns", "v").error().message(),
              "corrupt encrypted store envelope");
    EXPECT_EQ(backend->lookup_calls(), calls);
    EXPECT_EQ(backend->store_calls(), 0u);
}

TEST_F(LocalStoreTest, FileSystemFailuresAnswerTheSystemDescription) {
    // The directory takes the exact file name, dir.enc.json, so load and clear reach the system
    // call and pass on its error text.
    fs::create_directories(file("dir"));  // a directory where the file should be
    EXPECT_EQ(store.load(data_dir.path(), "dir").error().message(), "Is a directory");
    EXPECT_EQ(store.clear(data_dir.path(), "dir").error().message(), "Is a directory");

    const fs::path blocked = data_dir / "blocked";
    write_text(blocked, "a file where the data directory should be");
    auto saved = store.save(blocked, "ns", "v");
    ASSERT_FALSE(saved);
    // A failure of the file system has its own kind, so callers can tell it apart without
    // comparing messages.
    EXPECT_EQ(saved.error().kind, LocalStoreErrorKind::Io);
    EXPECT_EQ(saved.error().message(), "Not a directory");
}

}  // namespace
}  // namespace brindlecove::runtime::local_store

/*
 * Turns text values into encrypted files and back, under one key shared by all namespaces. Reading
 * goes from path to file to envelope to key to plaintext, so an absent or malformed file is
 * answered before the secret store is asked. Writing starts with the key, seals the value under a
 * new nonce and ends by replacing the file atomically. Both get the key through a mutex-guarded
 * cache, behind which a slower lookup reads the secret store or, under a cross-process lock,
 * creates the key there. The free functions at the end forward to the process-wide store.
 */
#include "runtime/local_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "support/atomic_file.hpp"
#include "support/base64.hpp"
#include "support/file_lock.hpp"
#include "support/json.hpp"
#include "support/owned_entry.hpp"
#include "support/text.hpp"

namespace brindlecove::runtime::local_store {

namespace {

namespace fs = std::filesystem;

// GCM's usual 96-bit nonce. Saves draw this many bytes and loads refuse a stored nonce of another
// length, so changing it makes existing files unreadable.
constexpr std::size_t kNonceLength = 12;
// encrypt() appends this many bytes after the ciphertext and decrypt() splits them off again, so
// both sides depend on the same value.
constexpr std::size_t kTagLength = 16;
constexpr std::string_view kDirectory = "secure_store";
constexpr std::string_view kSuffix = ".enc.json";

LocalStoreError error(LocalStoreErrorKind kind, std::string detail = {}) {
    return LocalStoreError{kind, std::move(detail)};
}

// Takes an errno value; the system's description becomes the whole message.
LocalStoreError io_error(int code) {
    return error(LocalStoreErrorKind::Io, std::system_category().message(code));
}

// An entry the trust rule refuses is named with its reason and fix; a system error as itself.
LocalStoreError refusal_error(const support::owned_entry::Refusal& refusal) {
    // A refusal by rule has its own explanatory text; otherwise the refusal wraps a system error
    // code, which is described like any other file error.
    if (refusal.by_rule())
        return error(LocalStoreErrorKind::Io, refusal.message());
    return io_error(refusal.error.value());
}

// Wipes secret bytes when it goes out of scope.
template <class Container>
struct Wipe {
    // A reference, so the guard must be declared after the container it wipes and in the same or
    // an inner scope: it is then destroyed first. Address and size are read at destruction, so a
    // buffer given up earlier by a reallocation would not be covered.
    Container& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// ---- the key --------------------------------------------------------------------------------

// Held while the key is created, by whichever process creates it.
constexpr std::string_view kKeyLockFile = ".key.lock";

// The secret store's failure, its locked state kept.
LocalStoreError secret_store_error(const runtime::secure_store::SecureStoreError& failure) {
    // The text goes into `detail`, which message() returns unchanged for this kind. The locked
    // flag is copied separately because callers cannot tell it from the text.
    LocalStoreError failed = error(LocalStoreErrorKind::SecureStorage, failure.message());
    failed.locked = failure.locked;
    return failed;
}

// The stored key, nothing when the secret store holds none, or the failure.
Result<std::optional<Key>> read_stored_key(const runtime::secure_store::SecureStore& secrets) {
    // Three outcomes must stay apart. lookup_key() goes on to create a key just when this answers
    // an empty optional; if a failed read were reported that way, a new key could replace the
    // existing one and the files encrypted under the old one could no longer be decrypted.
    auto stored = secrets.load(kKeyNamespace, kKeyAccount);
    if (!stored)
        return std::unexpected(secret_store_error(stored.error()));
    if (!stored->has_value())
        return std::optional<Key>();
    // A reference into `stored`, not a copy, so the guard below wipes the loaded text itself on
    // each return from here on.
    std::string& encoded = **stored;
    Wipe<std::string> wipe_encoded{encoded};
    auto decoded = support::base64::decode(encoded);
    if (!decoded)
        return std::unexpected(error(LocalStoreErrorKind::CorruptEnvelope));
    Wipe<std::vector<std::uint8_t>> wipe_decoded{*decoded};
    // Checked before the copy below, which writes as many bytes as were decoded into a fixed array
    // of 32. A proper key is 44 base64 characters; 24 bytes or 33 bytes end here.
    if (decoded->size() != Key{}.size()) {
        return std::unexpected(error(LocalStoreErrorKind::UnexpectedKeyLength));
    }
    Key key{};
    std::copy(decoded->begin(), decoded->end(), key.begin());
    return key;
}

// Whether a failure to get the key stays as it is until someone repairs the secret store: a stored
// value that is not a key. Anything else (no access, a time-out, a failed write) may pass.
bool is_lasting(const LocalStoreError& failure) {
    // load_or_create_key() caches a failure just when this is true, so adding a passing condition
    // here would make it stick for the life of the store.
    return failure.kind == LocalStoreErrorKind::CorruptEnvelope ||
           failure.kind == LocalStoreErrorKind::UnexpectedKeyLength;
}

// ---- the envelope -----------------------------------------------------------------------------

// The whole content of a file. Read leniently as to layout (members in any order, unknown
// members ignored, white space around the object), strictly as to the two members: each must
// appear once, as a string.
struct Envelope {
    // Base64 text, decoded and length-checked in load(): 12 bytes make 16 characters.
    std::string nonce;
    // Base64 of the ciphertext with its tag. An empty value still has the 16-byte tag, so it takes
    // 24 characters.
    std::string ciphertext;

    // These names are the on-disk format. Renaming one makes files already written fail to parse,
    // which load() reports as CorruptData.
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<Envelope>("Envelope", field("nonce", &Envelope::nonce),
                                               field("ciphertext", &Envelope::ciphertext));
    }
};

// ---- AES-256-GCM ------------------------------------------------------------------------------

struct CipherContext {
    // Null when the allocation fails: encrypt() and decrypt() test it before use, and
    // EVP_CIPHER_CTX_free accepts null.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// EVP takes lengths as int: larger inputs go through in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// The ciphertext followed by its tag.
std::optional<std::vector<std::uint8_t>> encrypt(const Key& key,
                                                 std::span<const std::uint8_t> nonce,
                                                 std::string_view plaintext) {
    CipherContext cipher;
    if (cipher.ctx == nullptr)
        return std::nullopt;
    // Initialised in two steps because the nonce length has to be set after the cipher is chosen
    // and before the nonce is handed over. The first call therefore passes neither key nor nonce.
    if (EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(cipher.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    // GCM output is as long as its input, so the final size is known up front: a 5-byte value
    // gives 21 bytes, 5 of ciphertext and 16 of tag.
    std::vector<std::uint8_t> out(plaintext.size() + kTagLength);
    std::size_t written = 0;
    // With kChunk at 2^30 each piece fits in an int. A value of 2.5 GiB takes three rounds, of 1,
    // 1 and 0.5 GiB, all in one GCM stream under one tag. An empty value skips the loop and yields
    // just the tag.
    for (std::size_t offset = 0; offset < plaintext.size(); offset += kChunk) {
        const std::size_t piece = std::min(kChunk, plaintext.size() - offset);
        int n = 0;
        if (EVP_EncryptUpdate(cipher.ctx, out.data() + written, &n,
                              reinterpret_cast<const unsigned char*>(plaintext.data() + offset),
                              static_cast<int>(piece)) != 1) {
            return std::nullopt;
        }
        written += static_cast<std::size_t>(n);
    }
    int n = 0;
    // Must come before the tag is fetched, since finalising is what completes it. GCM holds back
    // no data, so `n` is expected to be 0.
    if (EVP_EncryptFinal_ex(cipher.ctx, out.data() + written, &n) != 1)
        return std::nullopt;
    written += static_cast<std::size_t>(n);
    // The tag is written at `written` and decrypt() looks for it in the last 16 bytes; the two
    // places agree just when the ciphertext has the plaintext's length.
    if (written != plaintext.size())
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                            out.data() + written) != 1) {
        return std::nullopt;
    }
    return out;
}

// The plaintext, or nothing when the data does not authenticate under the key and nonce.
std::optional<std::string> decrypt(const Key& key, std::span<const std::uint8_t> nonce,
                                   std::span<const std::uint8_t> sealed) {
    // Too short to hold a tag, and the subtraction below would wrap around. Exactly 16 bytes is
    // valid and means an empty plaintext.
    if (sealed.size() < kTagLength)
        return std::nullopt;
    const auto body = sealed.first(sealed.size() - kTagLength);
    // Copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer, while `sealed` is read-only.
    std::vector<std::uint8_t> tag(sealed.end() - kTagLength, sealed.end());
    CipherContext cipher;
    if (cipher.ctx == nullptr)
        return std::nullopt;
    if (EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    // Filled with plaintext before the tag has been verified, which is why the failure paths after
    // decryption starts wipe it and answer nothing.
    std::string out(body.size(), '\0');
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < body.size(); offset += kChunk) {
        const std::size_t piece = std::min(kChunk, body.size() - offset);
        int n = 0;
        if (EVP_DecryptUpdate(cipher.ctx, reinterpret_cast<unsigned char*>(out.data()) + written,
                              &n, body.data() + offset, static_cast<int>(piece)) != 1) {
            OPENSSL_cleanse(out.data(), out.size());
            return std::nullopt;
        }
        written += static_cast<std::size_t>(n);
    }
    int n = 0;
    // The expected tag has to be set before the final call, which does the comparison. A wrong
    // key, a wrong nonce and altered bytes all fail here alike and cannot be told apart.
    if (EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(cipher.ctx, reinterpret_cast<unsigned char*>(out.data()) + written,
                            &n) != 1) {
        // Nothing unauthenticated leaves this function.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace

// Fixed texts for the kinds raised by the store's own checks, whatever `detail` holds; the last
// two kinds pass on text from below. The return after the switch covers a value outside the
// enumerators.
std::string LocalStoreError::message() const {
    switch (kind) {
        case LocalStoreErrorKind::InvalidNamespace:
            return "invalid storage namespace";
        case LocalStoreErrorKind::ReservedNamespace:
            return "reserved storage namespace";
        case LocalStoreErrorKind::CorruptData:
            return "corrupt encrypted data";
        case LocalStoreErrorKind::CorruptEnvelope:
            return "corrupt encrypted store envelope";
        case LocalStoreErrorKind::DecryptionFailed:
            return "decryption failed";
        case LocalStoreErrorKind::NotUtf8:
            return "decrypted data was not valid UTF-8";
        case LocalStoreErrorKind::EncryptionFailed:
            return "encryption failed";
        case LocalStoreErrorKind::UnexpectedKeyLength:
            return "stored encryption key has an unexpected length";
        case LocalStoreErrorKind::SecureStorage:
        case LocalStoreErrorKind::Io:
            return detail;
    }
    return detail;
}

bool is_valid_namespace(std::string_view name_space) {
    if (name_space.empty())
        return false;
    // The name becomes part of a file name, so no dot or slash may pass: "../x" is refused,
    // "note_1" accepted. Explicit ranges keep the answer independent of the locale, which isalnum
    // would not.
    return std::all_of(name_space.begin(), name_space.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

bool is_native_only(std::string_view name_space) {
    // Compares whole names, case included. LocalStore's own methods do not consult this, so a
    // caller acting for the page has to ask first.
    return name_space == kDeviceIdentityKeyNamespace || name_space == kRecoveryComputerKeyNamespace;
}

Result<fs::path> namespace_path(const fs::path& data_dir, std::string_view name_space) {
    if (!is_valid_namespace(name_space)) {
        return std::unexpected(error(LocalStoreErrorKind::InvalidNamespace));
    }
    // "notes" becomes secure_store/notes.enc.json under the data directory. The suffix also keeps
    // a namespace's file from ever being named like the key's lock file.
    std::string file_name(name_space);
    file_name += kSuffix;
    return data_dir / kDirectory / file_name;
}

LocalStore::LocalStore(std::shared_ptr<platform::SecretBackend> backend)
    : backend_(std::move(backend)) {}

// The cache has two layers: whether an outcome is remembered, and whether that outcome is a key. A
// remembered failure holds no key bytes to wipe.
LocalStore::~LocalStore() {
    if (key_cache_ && key_cache_->has_value()) {
        OPENSSL_cleanse((*key_cache_)->data(), (*key_cache_)->size());
    }
}

Result<Key> LocalStore::load_or_create_key(const fs::path& data_dir) {
    // Held through the whole lookup, including the secret store calls and the wait for the file
    // lock, so other threads needing the key block until it ends. lookup_key() relies on this and
    // takes no mutex itself.
    std::lock_guard lock(key_mutex_);
    // Either the key or a lasting failure. Once this is set, `data_dir` no longer matters and the
    // secret store is not asked again by this object.
    if (key_cache_)
        return *key_cache_;
    Result<Key> outcome = lookup_key(data_dir);
    // A passing failure, such as a locked keyring, is returned without being remembered, so a call
    // after unlocking can succeed. The caller receives a copy of the key and has to wipe it, as
    // load() and save() do.
    if (outcome || is_lasting(outcome.error()))
        key_cache_ = outcome;
    return outcome;
}

Result<Key> LocalStore::lookup_key(const fs::path& data_dir) {
    // A null backend is resolved here on each lookup rather than in the constructor.
    const runtime::secure_store::SecureStore secrets(backend_ ? backend_
                                                              : runtime::secure_store::backend());
    auto existing = read_stored_key(secrets);
    if (!existing)
        return std::unexpected(std::move(existing.error()));
    if (*existing)
        return **existing;

    // None yet. Another process of this data directory may be making one right now: wait for it
    // (so long only, and not at all on the window's thread) and look again before making a key
    // of our own. The folder and the lock are ours or refused.
    const fs::path dir = data_dir / kDirectory;
    // Comes before locking because the lock file lives in this folder.
    if (auto folder = support::owned_entry::make_folder(dir); !folder)
        return std::unexpected(refusal_error(folder.error()));
    // Kept in a local until the function returns, so the lock spans the second look, the drawing
    // of the key and its storing. Released earlier, two processes could each store a key of their
    // own.
    auto creating = support::file_lock::lock_exclusive(dir / kKeyLockFile);
    if (!creating) {
        // A lock still held names the lock file and its holder, as a refusal does.
        if (creating.error().error == std::errc::resource_unavailable_try_again)
            return std::unexpected(error(LocalStoreErrorKind::Io, creating.error().message()));
        return std::unexpected(refusal_error(creating.error()));
    }
    // The first look was made without the lock, and another process may have stored its key since
    // then.
    existing = read_stored_key(secrets);
    if (!existing)
        return std::unexpected(std::move(existing.error()));
    if (*existing)
        return **existing;

    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        return std::unexpected(
            error(LocalStoreErrorKind::SecureStorage, "could not draw a random encryption key"));
    }
    std::string encoded = support::base64::encode(key);
    Wipe<std::string> wipe_encoded{encoded};
    // The key is handed out just when it has been stored. Returning it after a failed write would
    // let files be encrypted under a key that is lost when the process ends.
    auto created = secrets.store(kKeyNamespace, kKeyAccount, encoded);
    if (!created) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::unexpected(secret_store_error(created.error()));
    }
    return key;
}

Result<std::optional<std::string>> LocalStore::load(const fs::path& data_dir,
                                                    std::string_view name_space) {
    // An invalid name is refused before the disk is touched.
    auto path = namespace_path(data_dir, name_space);
    if (!path)
        return std::unexpected(std::move(path.error()));

    // Only a file of this user's own (a planted one is refused, naming what to remove).
    auto content = support::owned_entry::read_owned_file(*path);
    if (!content) {
        // Nothing saved yet is an ordinary answer; other failures to read are errors, so a caller
        // does not take an unreadable value for an absent one.
        if (content.error().missing())
            return std::nullopt;
        return std::unexpected(refusal_error(content.error()));
    }
    // Text that does not parse into the two members is CorruptData; members that parse but hold
    // bad base64 or a wrong nonce length are CorruptEnvelope further down.
    auto envelope = support::json::from_text<Envelope>(*content);
    if (!envelope)
        return std::unexpected(error(LocalStoreErrorKind::CorruptData));

    auto key = load_or_create_key(data_dir);
    if (!key)
        return std::unexpected(std::move(key.error()));
    // Wipes this call's copy on each later return; the cached key is a separate object and stays
    // intact.
    Wipe<Key> wipe_key{*key};

    auto nonce = support::base64::decode(envelope->nonce);
    if (!nonce || nonce->size() != kNonceLength) {
        return std::unexpected(error(LocalStoreErrorKind::CorruptEnvelope));
    }
    auto sealed = support::base64::decode(envelope->ciphertext);
    if (!sealed)
        return std::unexpected(error(LocalStoreErrorKind::CorruptEnvelope));

    auto plaintext = decrypt(*key, *nonce, *sealed);
    if (!plaintext)
        return std::unexpected(error(LocalStoreErrorKind::DecryptionFailed));
    // Authenticated bytes can still be something other than text, since save() stores its input
    // without checking the encoding. They are wiped rather than handed on.
    if (!support::text::is_valid_utf8(*plaintext)) {
        OPENSSL_cleanse(plaintext->data(), plaintext->size());
        return std::unexpected(error(LocalStoreErrorKind::NotUtf8));
    }
    return std::move(*plaintext);
}

Result<void> LocalStore::save(const fs::path& data_dir, std::string_view name_space,
                              std::string_view value) {
    // The key comes first, before the namespace is even looked at.
    auto key = load_or_create_key(data_dir);
    // A key failure therefore wins over a bad name: with a locked keyring, saving to "a/b" reports
    // the keyring, not the namespace. Likewise, a first save under a bad name may create the key
    // and then fail.
    if (!key)
        return std::unexpected(std::move(key.error()));
    Wipe<Key> wipe_key{*key};

    // Drawn anew for every save, even of the same value: repeating a nonce under one key breaks
    // GCM's secrecy and authentication. It is not secret and is stored beside the ciphertext.
    std::array<std::uint8_t, kNonceLength> nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        return std::unexpected(error(LocalStoreErrorKind::EncryptionFailed));
    }
    auto sealed = encrypt(*key, nonce, value);
    if (!sealed)
        return std::unexpected(error(LocalStoreErrorKind::EncryptionFailed));
    const std::string envelope = support::json::to_text(
        Envelope{support::base64::encode(nonce), support::base64::encode(*sealed)});

    auto path = namespace_path(data_dir, name_space);
    if (!path)
        return std::unexpected(std::move(path.error()));

    // Into the folder as opened and judged: one another user planted is never written into.
    auto folder = support::owned_entry::make_folder(path->parent_path());
    // Refused before anything is written, so a value saved earlier stays as it was.
    if (!folder)
        return std::unexpected(refusal_error(folder.error()));

    // Owner only: the file names which secrets exist and holds them, encrypted.
    auto written = support::atomic_file::write_atomic_at(folder->get(), path->filename().string(),
                                                         envelope, S_IRUSR | S_IWUSR);
    if (!written)
        return std::unexpected(io_error(written.error().value()));
    return {};
}

Result<void> LocalStore::clear(const fs::path& data_dir, std::string_view name_space) {
    auto path = namespace_path(data_dir, name_space);
    if (!path)
        return std::unexpected(std::move(path.error()));
    // Opened, not created: clearing a store that was never used leaves no folder behind and
    // succeeds.
    auto folder = support::owned_entry::open_folder(path->parent_path());
    if (!folder) {
        if (folder.error().missing())
            return {};
        return std::unexpected(refusal_error(folder.error()));
    }
    // Removes by name relative to the opened folder, so the path is not resolved a second time.
    // ENOENT means the file is already gone, which is the wanted result.
    if (::unlinkat(folder->get(), path->filename().c_str(), 0) != 0 && errno != ENOENT) {
        return std::unexpected(io_error(errno));
    }
    return {};
}

// The process's services must exist by the time this is called, as both pointers are followed
// without a check.
LocalStore& process_store() {
    return *services()->local_store;
}

Result<std::optional<std::string>> load(const fs::path& data_dir, std::string_view name_space) {
    return process_store().load(data_dir, name_space);
}

Result<void> save(const fs::path& data_dir, std::string_view name_space, std::string_view value) {
    return process_store().save(data_dir, name_space, value);
}

Result<void> clear(const fs::path& data_dir, std::string_view name_space) {
    return process_store().clear(data_dir, name_space);
}

// Shares the cached key with the process-wide load and save, and like them leaves the wiping of
// its returned copy to the caller.
Result<Key> load_or_create_key(const fs::path& data_dir) {
    return process_store().load_or_create_key(data_dir);
}

}  // namespace brindlecove::runtime::local_store

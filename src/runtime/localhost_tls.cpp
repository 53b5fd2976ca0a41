/*
 * Provides a certificate and private key for serving TLS on localhost, kept as two PEM files in a
 * `tls` folder. An existing pair is returned as it is; otherwise a P-256 key and a self-signed
 * certificate are made in memory, turned into PEM and written, key first. Creation runs under a
 * lock file with a second look once the lock is held. A separate read-only query tells whether the
 * folder or files would be refused, without creating them.
 */
#include "runtime/localhost_tls.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/atomic_file.hpp"
#include "support/c_handle.hpp"
#include "support/file_lock.hpp"
#include "support/owned_entry.hpp"

namespace brindlecove::runtime::localhost_tls {

namespace fs = std::filesystem;

namespace {

// 315,360,000 seconds: ten years of 365 days, leap days not counted. The value fits a 32-bit long,
// which X509_gmtime_adj takes.
constexpr long kValiditySeconds = 10L * 365 * 24 * 60 * 60;

using PkeyPtr = support::CHandle<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = support::CHandle<X509, X509_free>;
using BioPtr = support::CHandle<BIO, BIO_free_all>;
using ExtPtr = support::CHandle<X509_EXTENSION, X509_EXTENSION_free>;

std::string openssl_error(std::string_view what) {
    // Takes the oldest queued error, usually the root cause, then empties the queue so that a
    // later failure is not explained by a leftover. A code of 0 means OpenSSL queued nothing.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fmt::format("{} failed", what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fmt::format("{} failed: {}", what, text);
}

std::string system_error(std::string_view what, int err) {
    return fmt::format("{}: {}", what, std::strerror(err));
}

bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores its own copy, so the handle may free the extension here; -1 appends it
    // after those already present.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::expected<X509Ptr, std::string> self_signed(EVP_PKEY* key) {
    X509Ptr cert(X509_new());
    if (!cert)
        return std::unexpected(openssl_error("creating the certificate"));
    support::CHandle<BIGNUM, BN_free> serial(BN_new());
    // 127 random bits keep the serial positive and within the 20 octets X.509 allows. A fresh
    // serial also tells a regenerated certificate from its predecessor.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        return std::unexpected(openssl_error("drawing the certificate serial"));
    }
    // Points into the certificate, which keeps ownership, so it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_set_version(cert.get(), 2) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) == nullptr ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1 ||
        !add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
        !add_extension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        !add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
        X509_sign(cert.get(), key, EVP_sha256()) == 0) {
        return std::unexpected(openssl_error("building the certificate"));
    }
    return cert;
}

// `write` must return 1 on success, as OpenSSL's PEM writers do.
std::expected<std::string, std::string> to_pem(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return std::unexpected(openssl_error("writing PEM"));
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so it is copied into the string before the BIO is
    // freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Into the `tls` folder as opened and judged, never by its name again.
std::expected<void, std::string> write_file(int folder, const fs::path& target,
                                            const std::string& contents, mode_t mode) {
    // The name passed is the last path component, resolved within the open folder; the full path
    // serves the error message.
    if (auto written = support::atomic_file::write_atomic_at(folder, target.filename().string(),
                                                             contents, mode);
        !written)
        return std::unexpected(
            system_error("could not write " + target.string(), written.error().value()));
    return {};
}

// Whether both files are there; the reason when either is there but not ours to use (a
// certificate and key another user put there would be served as this installation's).
std::expected<bool, std::string> both_present(const Files& files) {
    bool present = true;
    for (const fs::path* file : {&files.cert, &files.key}) {
        auto opened = support::owned_entry::open_file(*file);
        if (opened)
            continue;
        if (!opened.error().missing())
            return std::unexpected(opened.error().message());
        // Goes on to the next file instead of returning, so that a missing certificate does not
        // hide a key file that must be refused.
        present = false;
    }
    return present;
}

}  // namespace

Files files_in(const fs::path& data_dir) {
    const fs::path dir = data_dir / "tls";
    return {dir / "localhost.pem", dir / "localhost-key.pem"};
}

std::expected<Files, std::string> ensure(const fs::path& data_dir, support::file_lock::Wait wait) {
    Files files = files_in(data_dir);
    const fs::path dir = files.cert.parent_path();
    // The folder must be ours as well: a `tls` link would lead the files elsewhere.
    auto folder = support::owned_entry::make_folder(dir);
    if (!folder)
        return std::unexpected(folder.error().message());
    auto present = both_present(files);
    if (!present)
        return std::unexpected(std::move(present.error()));
    // The usual case once the pair exists: no lock is taken.
    if (*present)
        return files;

    // Two programs starting at once must not pair one's key with the other's certificate.
    const fs::path lock_path = dir / ".lock";
    auto lock = support::file_lock::lock_exclusive(lock_path, wait);
    if (!lock)
        return std::unexpected("could not lock the localhost TLS pair: " + lock.error().message());
    // Another program may have finished the pair while this one waited; making a new one would
    // replace files that program is already using.
    present = both_present(files);
    if (!present)
        return std::unexpected(std::move(present.error()));
    if (*present)
        return files;

    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return std::unexpected(openssl_error("generating the P-256 key"));
    auto cert = self_signed(key.get());
    if (!cert)
        return std::unexpected(cert.error());
    // No cipher or passphrase is given, so the PEM holds the key unencrypted and the 0600 mode
    // below is what limits reading to the owner.
    auto key_pem = to_pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (!key_pem)
        return std::unexpected(key_pem.error());
    auto cert_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert->get()); });
    if (!cert_pem)
        return std::unexpected(cert_pem.error());

    // The key first: the pair counts as present only once the certificate is there as well.
    if (auto written = write_file(folder->get(), files.key, *key_pem, 0600); !written) {
        return std::unexpected(written.error());
    }
    // If this write fails or the program stops before it, the key is left alone, the pair counts
    // as absent, and the next call makes a new key and certificate. The certificate is public,
    // hence the wider mode.
    if (auto written = write_file(folder->get(), files.cert, *cert_pem, 0644); !written) {
        return std::unexpected(written.error());
    }
    return files;
}

// An empty answer means that no rule was broken, not that a pair exists: a missing folder, missing
// files and plain system errors all give it.
std::optional<std::string> refusal(const fs::path& data_dir) {
    const Files files = files_in(data_dir);
    if (auto folder = support::owned_entry::open_folder(files.cert.parent_path()); !folder) {
        if (folder.error().by_rule())
            return folder.error().message();
        return std::nullopt;
    }
    for (const fs::path* file : {&files.cert, &files.key}) {
        auto opened = support::owned_entry::open_file(*file);
        if (!opened && opened.error().by_rule())
            return opened.error().message();
    }
    return std::nullopt;
}

}  // namespace brindlecove::runtime::localhost_tls

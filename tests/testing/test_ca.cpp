/*
 * Builds a throwaway certificate chain for TLS tests: a self-signed P-256 CA, then a leaf signed
 * by it whose alternative names come from the host list. The constructor does all the work in
 * order, since the leaf takes its issuer name, key identifier and signature from the finished CA.
 * The objects stay in owning members, and their PEM forms go into a temporary folder that the
 * destructor removes. Failed checks along the way end in a std::runtime_error.
 */
#include "testing/test_ca.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace brindlecove::testing {
namespace {

// Takes the earliest error from OpenSSL's thread-local queue and appends its text; with an empty
// queue the message is `what` alone.
[[noreturn]] void fail(const std::string& what) {
    unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    throw std::runtime_error("test CA: " + what + (code != 0 ? std::string(": ") + text : ""));
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

EVP_PKEY* make_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    check(key != nullptr, "key generation");
    return key;
}

bool is_ip_address(const std::string& host) {
    return host.find_first_not_of("0123456789.") == std::string::npos ||
           host.find(':') != std::string::npos;
}

// Parses `value` in OpenSSL's configuration syntax. The context supplies both certificates because
// "hash" is computed from the key in `cert` and "keyid" is read from `issuer`, so the public key
// must be set beforehand.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "certificate extension");
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed here, before the check that may throw.
    X509_EXTENSION_free(ext);
    check(ok, "adding a certificate extension");
}

// A version-3 certificate for `key`, named `common_name`, valid from an hour ago for a week.
X509* make_certificate(EVP_PKEY* key, const std::string& common_name) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate allocation");
    X509_set_version(cert, X509_VERSION_3);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    // Clearing the top bit, for example 0x9c to 0x1c, keeps the DER integer positive without an
    // extra leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Brindlecove tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // The certificate takes its own reference to the key, so the caller still owns the one it
    // passed.
    check(X509_set_pubkey(cert, key) == 1, "public key");
    return cert;
}

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM encoding");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the text is copied out before BIO_free.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// No cipher or passphrase is given, so the key is written unencrypted.
std::string key_to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM encoding");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// The inner scope closes the stream before chmod, which sets the exact mode whatever the umask
// gave the new file.
void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("test CA: cannot write " + path.string());
        }
    }
    ::chmod(path.c_str(), mode);
}

}  // namespace

const std::vector<std::string>& test_hosts() {
    static const std::vector<std::string> hosts = {
        "graph.facebook.com",
        "www.googleapis.com",
        "oauth2.googleapis.com",
        "youtubeanalytics.googleapis.com",
        "open.tiktokapis.com",
        "open-upload.tiktokapis.com",
        "api.x.com",
        "api.twitter.com",
        "graph.threads.net",
        "api.spotify.com",
        "accounts.spotify.com",
        "artists.spotify.com",
        "open.spotify.com",
        "api.brindlecove.com",
        "localhost",
        "127.0.0.1",
    };
    return hosts;
}

TestCa::TestCa(const std::vector<std::string>& hosts) {
    ca_key_.reset(make_key());
    ca_cert_.reset(make_certificate(ca_key_.get(), "Brindlecove test CA"));
    // Issuer equal to subject makes this the self-signed root.
    X509_set_issuer_name(ca_cert_.get(), X509_get_subject_name(ca_cert_.get()));
    add_extension(ca_cert_.get(), ca_cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca_cert_.get(), ca_cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca_cert_.get(), ca_cert_.get(), NID_subject_key_identifier, "hash");
    // The signature covers the names and extensions, so signing comes after they are all in place.
    check(X509_sign(ca_cert_.get(), ca_key_.get(), EVP_sha256()) > 0, "signing the CA");

    leaf_key_.reset(make_key());
    // The first host also becomes the common name; an empty list gives localhost there and no
    // alternative names.
    leaf_cert_.reset(make_certificate(leaf_key_.get(), hosts.empty() ? "localhost" : hosts[0]));
    X509_set_issuer_name(leaf_cert_.get(), X509_get_subject_name(ca_cert_.get()));
    std::string names;
    for (const auto& host : hosts) {
        if (!names.empty()) {
            names += ',';
        }
        names += is_ip_address(host) ? "IP:" : "DNS:";
        names += host;
    }
    add_extension(leaf_cert_.get(), ca_cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(leaf_cert_.get(), ca_cert_.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(leaf_cert_.get(), ca_cert_.get(), NID_ext_key_usage, "serverAuth");
    add_extension(leaf_cert_.get(), ca_cert_.get(), NID_subject_key_identifier, "hash");
    // Copies the CA's subject key identifier, and fails if the CA has none, so that extension must
    // already be on the CA.
    add_extension(leaf_cert_.get(), ca_cert_.get(), NID_authority_key_identifier, "keyid:always");
    if (!names.empty()) {
        add_extension(leaf_cert_.get(), ca_cert_.get(), NID_subject_alt_name, names);
    }
    check(X509_sign(leaf_cert_.get(), ca_key_.get(), EVP_sha256()) > 0, "signing the leaf");

    std::string pattern = (std::filesystem::temp_directory_path() / "brindlecove-ca-XXXXXX");
    // mkdtemp replaces the X's in `pattern` in place and creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("test CA: cannot make a temporary directory");
    }
    dir_ = pattern;
    ca_file_ = dir_ / "ca.pem";
    cert_file_ = dir_ / "server.pem";
    key_file_ = dir_ / "server-key.pem";
    ca_pem_ = to_pem(ca_cert_.get());
    write_file(ca_file_, ca_pem_, 0644);
    write_file(cert_file_, to_pem(leaf_cert_.get()), 0644);
    write_file(key_file_, key_to_pem(leaf_key_.get()), 0600);
}

TestCa::~TestCa() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

const TestCa& TestCa::shared() {
    // Initialisation of a local static is thread-safe; if the constructor throws, the next call
    // tries again. The instance lives until normal process exit, when its folder is removed.
    static const TestCa instance(test_hosts());
    return instance;
}

}  // namespace brindlecove::testing

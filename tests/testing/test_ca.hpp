// A certificate authority made at test start, and one server certificate it signs for every
// host the tests reach (plus localhost and 127.0.0.1). The CA certificate, the server
// certificate and its key are written as PEM files into a private temporary directory that is
// removed when the TestCa is destroyed.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace brindlecove::testing {

// Host names the shared test certificate covers. A test that reaches a further host adds it here.
const std::vector<std::string>& test_hosts();

class TestCa {
  public:
    // Makes a CA and a leaf certificate for `hosts` (DNS names; IP addresses become IP SANs).
    // Throws std::runtime_error when OpenSSL or the file system fails.
    explicit TestCa(const std::vector<std::string>& hosts);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The process-wide instance for test_hosts(), made on first use.
    static const TestCa& shared();

    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::filesystem::path& cert_file() const { return cert_file_; }  // leaf certificate
    const std::filesystem::path& key_file() const { return key_file_; }    // leaf key (0600)
    const std::string& ca_pem() const { return ca_pem_; }

    // For servers that take OpenSSL objects; owned by the TestCa.
    X509* leaf_cert() const { return leaf_cert_.get(); }
    EVP_PKEY* leaf_key() const { return leaf_key_.get(); }

  private:
    struct X509Free {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<X509, X509Free> ca_cert_;
    std::unique_ptr<EVP_PKEY, KeyFree> ca_key_;
    std::unique_ptr<X509, X509Free> leaf_cert_;
    std::unique_ptr<EVP_PKEY, KeyFree> leaf_key_;
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::filesystem::path cert_file_;
    std::filesystem::path key_file_;
    std::string ca_pem_;
};

}  // namespace brindlecove::testing

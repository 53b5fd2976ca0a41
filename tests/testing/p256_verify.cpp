/*
 * Rebuilds a public key from its raw point through OpenSSL's parameter interface, then runs a
 * one-shot digest verification with it. Each OpenSSL object is held by a unique_ptr with its own
 * free function, so the early returns release whatever was made.
 */
#include "testing/p256_verify.hpp"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace brindlecove::testing {

bool verify_p256_sha256(std::span<const std::uint8_t> public_point,
                        std::span<const std::uint8_t> message, std::span<const std::uint8_t> der) {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          &OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, public_point.data(),
                                     public_point.size());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> from(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), &EVP_PKEY_CTX_free);
    // The import hands the new key back through a raw pointer, which is given an owner only once
    // the call has succeeded.
    EVP_PKEY* raw_key = nullptr;
    if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
        EVP_PKEY_fromdata(from.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        // A point that OpenSSL cannot import gives the same answer as a wrong signature.
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // Only 1 means a valid signature; 0 for a mismatch and negative values for errors, such as
    // malformed DER, both come out as false.
    return EVP_DigestVerify(md.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace brindlecove::testing

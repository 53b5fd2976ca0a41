/*
 * Implements P-256 signing keys across two libraries: libgcrypt does the curve arithmetic, hashing
 * and signing, while OpenSSL supplies random bytes, DER encoding and memory wiping. The factories
 * put a candidate scalar through is_valid_scalar and derive_public, so a SigningKey they return
 * holds a scalar in [1, n-1] with its matching point. Signing hashes the message, lets libgcrypt
 * produce r and s, and turns these into DER. The libgcrypt handles go into owning pointers once
 * obtained, so early returns release them. Code that uses libgcrypt must have run ensure_gcrypt
 * first.
 */
#include "device_trust/p256.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <gcrypt.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/rand.h>

#include "support/base64.hpp"
#include "support/text.hpp"

namespace brindlecove::device_trust::p256 {

namespace {

constexpr const char* kCurve = "NIST P-256";

// The order n of the P-256 group, big-endian.
constexpr Scalar kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                           0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// libgcrypt wants one initialisation per process; libsecret may have done it already.
void ensure_gcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // This call does libgcrypt's basic set-up and must come before other use of the library;
        // the settings below apply only if nobody has finished initialisation yet.
        gcry_check_version(nullptr);
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
    });
}

struct SexpRelease {
    void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;

struct MpiRelease {
    void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiRelease>;

struct PointRelease {
    void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
using Point = std::unique_ptr<std::remove_pointer_t<gcry_mpi_point_t>, PointRelease>;

struct CtxRelease {
    void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using Ctx = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, CtxRelease>;

struct SigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

std::string gcrypt_failure(std::string_view step, gcry_error_t err) {
    return fmt::format("{} failed: {}", step, gcry_strerror(err));
}

// The unsigned big-endian bytes of `mpi`, left-padded to out.size(); false when it is longer.
bool write_fixed(gcry_mpi_t mpi, std::span<std::uint8_t> out) {
    // One byte larger than a coordinate or scalar, so a 33-byte value is printed and then refused
    // by the length check; a longer one makes gcry_mpi_print itself fail.
    std::array<std::uint8_t, 33> buffer{};
    std::size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, buffer.data(), buffer.size(), &written, mpi) != 0 ||
        written > out.size()) {
        return false;
    }
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    // libgcrypt drops leading zero bytes, so the value is right-aligned: 0x0102 has written = 2
    // and fills out[30] and out[31] of a 32-byte span, with zeros before.
    std::copy_n(buffer.begin(), written, out.end() - static_cast<std::ptrdiff_t>(written));
    return true;
}

bool is_valid_scalar(const Scalar& s) {
    const bool zero = std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; });
    // Both arrays are big-endian and 32 bytes long, so byte-wise order equals numeric order: n-1,
    // ending in 0x50, passes and n, ending in 0x51, does not.
    return !zero && std::lexicographical_compare(s.begin(), s.end(), kOrder.begin(), kOrder.end());
}

// scalar × G, in SEC1 uncompressed form.
std::expected<PublicPoint, std::string> derive_public(const Scalar& scalar) {
    ensure_gcrypt();
    gcry_ctx_t raw_ctx = nullptr;
    if (auto err = gcry_mpi_ec_new(&raw_ctx, nullptr, kCurve); err != 0)
        return std::unexpected(gcrypt_failure("preparing the P-256 curve", err));
    Ctx ctx(raw_ctx);

    gcry_mpi_t raw_d = nullptr;
    if (auto err = gcry_mpi_scan(&raw_d, GCRYMPI_FMT_USG, scalar.data(), scalar.size(), nullptr);
        err != 0) {
        return std::unexpected(gcrypt_failure("reading the private scalar", err));
    }
    Mpi d(raw_d);
    // A secret scalar takes libgcrypt's constant-time multiplication.
    gcry_mpi_set_flag(d.get(), GCRYMPI_FLAG_SECURE);

    Point g(gcry_mpi_ec_get_point("g", ctx.get(), 1));
    if (!g)
        return std::unexpected(std::string("deriving the public key failed"));
    Point q(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(q.get(), d.get(), g.get(), ctx.get());
    Mpi x(gcry_mpi_new(0));
    Mpi y(gcry_mpi_new(0));
    // Fails for the point at infinity, which has no affine coordinates.
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), q.get(), ctx.get()) != 0)
        return std::unexpected(std::string("deriving the public key failed"));

    PublicPoint point{};
    point[0] = 0x04;
    // Byte 0 is the tag, bytes 1 to 32 hold X and bytes 33 to 64 hold Y; a coordinate with leading
    // zeros must still fill its 32 bytes.
    if (!write_fixed(x.get(), std::span(point).subspan(1, 32)) ||
        !write_fixed(y.get(), std::span(point).subspan(33, 32))) {
        return std::unexpected(std::string("deriving the public key failed"));
    }
    return point;
}

// The value of the token `name` in a sig-val expression, as 32 bytes.
std::optional<Scalar> signature_part(gcry_sexp_t sig, const char* name) {
    Sexp token(gcry_sexp_find_token(sig, name, 0));
    if (!token)
        return std::nullopt;
    // Element 0 of the list is the name itself, so the number is element 1.
    Mpi value(gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG));
    Scalar out{};
    if (!value || !write_fixed(value.get(), out))
        return std::nullopt;
    return out;
}

std::expected<Bytes, std::string> der_signature(const Scalar& r, const Scalar& s) {
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM* br = BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr);
    BIGNUM* bs = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
    // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds, so this branch frees
    // them itself; BN_free accepts null.
    if (!sig || br == nullptr || bs == nullptr || ECDSA_SIG_set0(sig.get(), br, bs) != 1) {
        BN_free(br);
        BN_free(bs);
        return std::unexpected(std::string("encoding the signature failed"));
    }
    // The first call only measures: DER integers vary in length, since leading zeros go and a set
    // top bit adds a 0x00 byte, giving at most 72 bytes here.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0)
        return std::unexpected(std::string("encoding the signature failed"));
    Bytes der(static_cast<std::size_t>(length));
    // The encoder advances the pointer it is given, so it gets a separate cursor.
    unsigned char* cursor = der.data();
    i2d_ECDSA_SIG(sig.get(), &cursor);
    return der;
}

}  // namespace

// The declared destructor and copy operations leave the class without a move, so std::move on a
// key copies it; each instance therefore wipes its own scalar.
SigningKey::~SigningKey() {
    OPENSSL_cleanse(scalar_.data(), scalar_.size());
}

std::expected<SigningKey, StoredKeyFault> SigningKey::from_scalar(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 24 || bytes.size() > 32)
        return std::unexpected(StoredKeyFault::InvalidScalar);
    Scalar scalar{};
    // Right-aligned, so 24 input bytes land at indexes 8 to 31 and the first eight stay zero.
    std::copy(bytes.begin(), bytes.end(), scalar.end() - static_cast<std::ptrdiff_t>(bytes.size()));
    if (!is_valid_scalar(scalar))
        return std::unexpected(StoredKeyFault::InvalidScalar);
    auto point = derive_public(scalar);
    if (!point) {
        OPENSSL_cleanse(scalar.data(), scalar.size());
        return std::unexpected(StoredKeyFault::InvalidScalar);
    }
    SigningKey key(scalar, *point);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return key;
}

std::expected<SigningKey, StoredKeyFault> SigningKey::from_stored_text(std::string_view text) {
    auto bytes = support::base64::decode(support::text::trim(text));
    if (!bytes)
        return std::unexpected(StoredKeyFault::NotBase64);
    auto key = from_scalar(*bytes);
    // Runs whether or not the scalar was accepted, as the decoded bytes may be key material either
    // way.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key;
}

std::expected<SigningKey, std::string> SigningKey::generate() {
    Scalar scalar{};
    // Rejection sampling keeps the draw uniform over [1, n-1]; a retry is needed with a
    // probability of about 2^-32.
    do {
        if (RAND_bytes(scalar.data(), static_cast<int>(scalar.size())) != 1)
            return std::unexpected(std::string("the secure random generator failed"));
    } while (!is_valid_scalar(scalar));
    auto point = derive_public(scalar);
    if (!point) {
        OPENSSL_cleanse(scalar.data(), scalar.size());
        return std::unexpected(point.error());
    }
    SigningKey key(scalar, *point);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return key;
}

std::string SigningKey::stored_text() const {
    return support::base64::encode(scalar_);
}

std::string SigningKey::public_base64() const {
    return support::base64::encode(public_);
}

std::expected<Bytes, std::string> SigningKey::sign(std::span<const std::uint8_t> message) const {
    ensure_gcrypt();
    std::array<std::uint8_t, 32> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), message.data(), message.size());

    gcry_sexp_t raw = nullptr;
    // Each %b takes an int length followed by a pointer, hence the casts; a size_t passed through
    // these variadic arguments could be misread.
    if (auto err = gcry_sexp_build(&raw, nullptr, "(private-key(ecc(curve %s)(q %b)(d %b)))",
                                   kCurve, static_cast<int>(public_.size()), public_.data(),
                                   static_cast<int>(scalar_.size()), scalar_.data());
        err != 0) {
        return std::unexpected(gcrypt_failure("preparing the signing key", err));
    }
    Sexp key(raw);
    raw = nullptr;
    // Naming the hash matters: the RFC 6979 nonce derivation uses that hash function as well as
    // the digest.
    if (auto err = gcry_sexp_build(&raw, nullptr, "(data(flags rfc6979)(hash sha256 %b))",
                                   static_cast<int>(digest.size()), digest.data());
        err != 0) {
        return std::unexpected(gcrypt_failure("preparing the message digest", err));
    }
    Sexp data(raw);
    raw = nullptr;
    if (auto err = gcry_pk_sign(&raw, data.get(), key.get()); err != 0)
        return std::unexpected(gcrypt_failure("signing", err));
    Sexp signature(raw);

    // The result nests r and s inside sig-val; the search descends to them, and short values are
    // padded back to 32 bytes.
    const auto r = signature_part(signature.get(), "r");
    const auto s = signature_part(signature.get(), "s");
    if (!r || !s)
        return std::unexpected(std::string("signing gave no signature"));
    return der_signature(*r, *s);
}

}  // namespace brindlecove::device_trust::p256

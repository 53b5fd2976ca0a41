/*
 * Makes the verifier and challenge of a sign-in: make_pair draws a random verifier and passes it
 * through challenge_of.
 */
#include "connectors/framework/pkce.hpp"

#include <array>
#include <cstdint>

#include <openssl/sha.h>

#include "support/base64.hpp"
#include "support/random.hpp"

namespace brindlecove::connectors::framework::pkce {

std::string challenge_of(std::string_view verifier) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return support::base64::encode_url_nopad(digest);
}

std::expected<Pair, std::string> make_pair() {
    auto verifier = support::random::random_url_safe_token(kVerifierBytes);
    if (!verifier)
        return std::unexpected(std::move(verifier.error()));
    // Computed before the verifier is moved into the pair. The hash covers the verifier's
    // characters, not the random bytes behind them.
    std::string challenge = challenge_of(*verifier);
    return Pair{std::move(*verifier), std::move(challenge)};
}

}  // namespace brindlecove::connectors::framework::pkce

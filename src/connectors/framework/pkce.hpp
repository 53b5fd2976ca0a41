#pragma once

// Proof Key for Code Exchange (RFC 7636), method S256, as the browser sign-ins use it.

#include <expected>
#include <string>
#include <string_view>

namespace brindlecove::connectors::framework::pkce {

// The verifier is 32 random bytes in URL-safe base64 without padding (43 characters).
inline constexpr std::size_t kVerifierBytes = 32;

struct Pair {
    std::string verifier;   // sent with the code exchange
    std::string challenge;  // sent with the authorization request
};

// The S256 challenge of `verifier`: SHA-256 of its ASCII text in URL-safe base64 without
// padding (43 characters).
std::string challenge_of(std::string_view verifier);

// A fresh verifier and its challenge, or the random generator's message.
std::expected<Pair, std::string> make_pair();

}  // namespace brindlecove::connectors::framework::pkce

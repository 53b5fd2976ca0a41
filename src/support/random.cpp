/*
 * Draws bytes from OpenSSL and, for a token, encodes them as text; a failed draw becomes the
 * token's error unchanged.
 */
#include "support/random.hpp"

#include <limits>

#include <openssl/rand.h>

#include "support/base64.hpp"

namespace brindlecove::support::random {

std::expected<std::vector<std::uint8_t>, std::string> secure_bytes(std::size_t count) {
    // RAND_bytes takes its length as an int, so a larger count would not survive the cast below.
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::unexpected("too many random bytes requested");
    std::vector<std::uint8_t> bytes(count);
    // A count of 0 skips the generator and gives an empty vector.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        return std::unexpected("the secure random generator failed");
    return bytes;
}

std::expected<std::string, std::string> random_url_safe_token(std::size_t count) {
    auto bytes = secure_bytes(count);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    return base64::encode_url_nopad(*bytes);
}

}  // namespace brindlecove::support::random

// The secrets scan finds a secret in each form it can take on its way into a text, and passes
// text that only holds other values.

#include "testing/secrets_scan.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/base64.hpp"
#include "support/url.hpp"

namespace brindlecove::testing {
namespace {

constexpr const char* kSecret = "ya29.a/b+c d?e=f";

TEST(SecretsScanTest, FindsTheSecretInEveryEncodedForm) {
    const std::vector<std::string> leaks = {
        std::string("token=") + kSecret,
        "Authorization: Basic " + support::base64::encode(std::string_view(kSecret)),
        "state=" + support::base64::encode_url_nopad(std::string_view(kSecret)),
        "code=" + support::url::encode_query_value(kSecret) + "&x=1",
        "/tokens/" + support::url::encode_path_segment(kSecret) + "/live",
        // Encoded together with what follows it.
        support::base64::encode_url_nopad(std::string(kSecret) + ":tail"),
    };
    for (const auto& leak : leaks)
        EXPECT_NONFATAL_FAILURE(
            expect_no_secret_leaked({.secrets = {kSecret}, .texts = {"before", leak}}),
            "secret ya29.a/b+c d?e=f found");
}

TEST(SecretsScanTest, PassesTextWithoutTheSecret) {
    expect_no_secret_leaked({.secrets = {kSecret},
                             .texts = {"token=<redacted>", "ya29.a/b", "d?e=f",
                                       support::base64::encode(std::string_view("ya29.other"))}});
}

}  // namespace
}  // namespace brindlecove::testing

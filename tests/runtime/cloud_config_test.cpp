/*
 * Pins which server addresses are accepted and how the CLOUD_API_URL setting turns into one. The
 * table drives validate() alone; the other tests go through the environment, where an absent
 * variable gives the built-in address and an unusable one gives no value from cloud_api_url() and
 * an InvalidSetting error from configured_address(). These tests change the environment of the
 * whole process, so each sets the state it needs first and clears the variable at its end.
 */
#include "runtime/cloud_config.hpp"

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brindlecove::runtime::cloud_config {
namespace {

TEST(Validate, Table) {
    struct Case {
        std::string address;
        std::optional<std::string> expected;
    };
    // White space, Unicode kinds included, is trimmed at both ends before the trailing slashes go,
    // so "/v1/// \n" ends as "/v1". The scheme must be lower-case https with something after it,
    // while the case of the host and path is kept. White space left inside refuses the address.
    const std::vector<Case> cases = {
        {"https://api.example.test", "https://api.example.test"},
        {"  https://api.example.test/v1/// \n", "https://api.example.test/v1"},
        {"\u00a0https://Api.Example.test:8443/Path\u3000", "https://Api.Example.test:8443/Path"},
        {"https://", std::nullopt},
        {"https:///", std::nullopt},
        {"https://x", "https://x"},
        {"HTTPS://api.example.test", std::nullopt},
        {"http://api.example.test", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://api example.test", std::nullopt},
        {"https://api.example.test/\tx", std::nullopt},
        {"https://api.example.test/\u00a0x", std::nullopt},
        {"https://api.example.test/\u2003x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate(c.address), c.expected) << '"' << c.address << '"';
    }
}

TEST(CloudApiUrl, ReadsTheEnvironmentOnEveryCall) {
    ::unsetenv("CLOUD_API_URL");
    EXPECT_EQ(cloud_api_url(), std::string(kDefaultCloudApiUrl));
    // The built-in address must pass its own check unchanged, so it may not end in a slash.
    EXPECT_EQ(validate(kDefaultCloudApiUrl), std::string(kDefaultCloudApiUrl));

    ::setenv("CLOUD_API_URL", " https://cloud.example.test/// ", 1);
    EXPECT_EQ(cloud_api_url(), "https://cloud.example.test");

    // Present but unusable: none, and the default does not stand in.
    for (const char* value : {"", "  ", "http://cloud.example.test", "https://"}) {
        ::setenv("CLOUD_API_URL", value, 1);
        EXPECT_EQ(cloud_api_url(), std::nullopt) << value;
    }

    // Not valid UTF-8: as if absent.
    ::setenv("CLOUD_API_URL", "https://cloud.example.test/\xff", 1);
    EXPECT_EQ(cloud_api_url(), std::string(kDefaultCloudApiUrl));
    ::unsetenv("CLOUD_API_URL");
}

// Only an absent setting stands for the built-in address; one that is present but unusable is
// told apart from it.
TEST(ConfiguredAddress, TellsAnUnusableSettingFromAnAbsentOne) {
    ::unsetenv("CLOUD_API_URL");
    EXPECT_EQ(configured_address(), std::string(kDefaultCloudApiUrl));
    ::setenv("CLOUD_API_URL", "https://cloud.example.test/", 1);
    EXPECT_EQ(configured_address(), "https://cloud.example.test");
    for (const char* value : {"", "http://cloud.brindlecove.test", "https://"}) {
        ::setenv("CLOUD_API_URL", value, 1);
        // Equality with std::unexpected holds only for a result that carries the error, so falling
        // back to the default would fail here.
        EXPECT_EQ(configured_address(), std::unexpected(InvalidSetting{})) << value;
    }
    ::unsetenv("CLOUD_API_URL");
}

}  // namespace
}  // namespace brindlecove::runtime::cloud_config

/*
 * Pins the answers of a connector that exists but is not implemented: build() makes it, one test
 * compares its manifest, health, restore result and errors with fixed values, and the other adds
 * it to a registry. Each test calls build() itself.
 */
#include "connectors_v2/linkedin.hpp"

#include <gtest/gtest.h>

#include "connector_core/manifest.hpp"
#include "connector_core/manifests.hpp"
#include "connector_core/registry.hpp"

namespace brindlecove::connectors_v2::linkedin {
namespace {

using connector_core::error::ConnectorErrorKind;

TEST(LinkedinTest, FixedAnswers) {
    const auto c = build();
    EXPECT_EQ(c->manifest(), connector_core::manifests::linkedin());
    // ordered_json keeps insertion order, so comparing the dumped text fixes field order and the
    // explicit nulls as well as the values.
    EXPECT_EQ(nlohmann::ordered_json(c->health()).dump(),
              R"({"connectorId":"linkedin","connectionState":"not_configured",)"
              R"("lastSuccessfulSyncUnix":null,"lastAttemptedSyncUnix":null,)"
              R"("lastSafeErrorCode":null,"tokenExpiryState":"no_token","configPresent":false,)"
              R"("cacheState":"empty","implementationVersion":"v2_native"})");
    const auto restored = c->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(nlohmann::ordered_json(*restored).dump(), R"({"connected":false,"label":null})");

    const connector_core::error::ConnectorError not_implemented{ConnectorErrorKind::NotConfigured,
                                                                "LinkedIn is not implemented yet."};
    EXPECT_EQ(c->connect().error(), not_implemented);
    EXPECT_EQ(c->refresh_token().error(), not_implemented);
    EXPECT_EQ(c->sync().error(), not_implemented);
    EXPECT_TRUE(c->disconnect());
    // Disconnecting again still succeeds, even though nothing was ever connected.
    EXPECT_TRUE(c->disconnect());
}

TEST(LinkedinTest, RegistersAlthoughDisabled) {
    connector_core::registry::ConnectorRegistry r;
    ASSERT_TRUE(r.add(build()));
    ASSERT_NE(r.get("linkedin"), nullptr);
    // A disabled manifest does not keep a connector out of the registry; lookup by id still finds
    // it.
    EXPECT_FALSE(r.get("linkedin")->manifest().enabled);
}

}  // namespace
}  // namespace brindlecove::connectors_v2::linkedin

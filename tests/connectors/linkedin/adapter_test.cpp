/*
 * Pins what the LinkedIn connector answers while it has no working connection. One test builds an
 * instance with build() and checks its manifest, health, restore result and refusals; the other
 * hands an instance to a registry and finds it again by its id.
 */
#include "connectors/linkedin/adapter.hpp"

#include <gtest/gtest.h>

#include "connectors/framework/manifest.hpp"
#include "connectors/framework/registry.hpp"
#include "connectors/linkedin/registration.hpp"

namespace brindlecove::connectors::linkedin::adapter {
namespace {

using connectors::framework::error::ConnectorErrorKind;

TEST(LinkedinTest, FixedAnswers) {
    const auto c = build();
    EXPECT_EQ(c->manifest(), brindlecove::connectors::linkedin::manifest());
    // Compared as text, so key order counts too: ordered_json keeps insertion order, and a moved,
    // renamed or added field fails here.
    EXPECT_EQ(nlohmann::ordered_json(c->health()).dump(),
              R"({"connectorId":"linkedin","connectionState":"not_configured",)"
              R"("lastSuccessfulSyncUnix":null,"lastAttemptedSyncUnix":null,)"
              R"("lastSafeErrorCode":null,"tokenExpiryState":"no_token","configPresent":false,)"
              R"("cacheState":"empty","implementationVersion":"v2_native"})");
    const auto restored = c->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(nlohmann::ordered_json(*restored).dump(), R"({"connected":false,"label":null})");

    const connectors::framework::error::ConnectorError not_implemented{
        ConnectorErrorKind::NotConfigured, "LinkedIn is not implemented yet."};
    EXPECT_EQ(c->connect().error(), not_implemented);
    EXPECT_EQ(c->refresh_token().error(), not_implemented);
    EXPECT_EQ(c->sync().error(), not_implemented);
    // Called twice because disconnecting with nothing connected must succeed however often it is
    // repeated.
    EXPECT_TRUE(c->disconnect());
    EXPECT_TRUE(c->disconnect());
}

TEST(LinkedinTest, RegistersAlthoughDisabled) {
    connectors::framework::registry::ConnectorRegistry r;
    ASSERT_TRUE(r.add(build()));
    // An ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(r.get("linkedin"), nullptr);
    EXPECT_FALSE(r.get("linkedin")->manifest().enabled);
}

}  // namespace
}  // namespace brindlecove::connectors::linkedin::adapter

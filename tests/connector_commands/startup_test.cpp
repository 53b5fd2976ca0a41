/*
 * Checks how start-up builds the connector registry: `register_adapters` runs adapter factories in
 * order until one is refused, and `manage_connector_registry` puts a registry into the state
 * manager only when the context has a data directory. Both tests read the result back through the
 * state or the returned registry and compare connector ids.
 */
#include "connector_commands/startup.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connector_commands/state.hpp"
#include "platform/headless_context.hpp"
#include "support/fake_connector.hpp"

namespace brindlecove::connector_commands {
namespace {

using connector_core::oauth_coordinator::OAuthCoordinator;
using testing::fake_manifest;
using testing::FakeConnector;

// Keeps the order of `list()`, so comparisons against the result also check registration order.
std::vector<std::string> ids(const connector_core::registry::ConnectorRegistry& r) {
    std::vector<std::string> out;
    for (const auto* a : r.list()) {
        out.push_back(a->manifest().id);
    }
    return out;
}

TEST(StartupRegistryTest, StopsAtTheFirstRefusedRegistration) {
    std::vector<std::string> constructed;
    auto coordinator = std::make_shared<OAuthCoordinator>();
    std::vector<AdapterFactory> factories;
    for (const char* id : {"facebook", "instagram", "Threads", "youtube", "tiktok"}) {
        // `constructed` is captured by reference and records each factory that runs, including one
        // whose adapter is then refused.
        factories.push_back(
            [id, &constructed, coordinator](const std::filesystem::path& dir,
                                            const std::shared_ptr<OAuthCoordinator>& given) {
                EXPECT_EQ(dir, "/data");
                EXPECT_EQ(given, coordinator);
                constructed.push_back(id);
                return std::make_unique<FakeConnector>(fake_manifest(id), given);
            });
    }
    const auto registry = register_adapters(factories, "/data", coordinator);
    EXPECT_EQ(ids(*registry), (std::vector<std::string>{"facebook", "instagram"}));
    // "Threads" was constructed but is not in the registry, so the refusal comes after its factory
    // has run. "youtube" and "tiktok" are in neither list: their factories were not called.
    EXPECT_EQ(constructed, (std::vector<std::string>{"facebook", "instagram", "Threads"}));
}

TEST(StartupRegistryTest, ManagedOnlyWithADataDirectory) {
    auto coordinator = std::make_shared<OAuthCoordinator>();
    {
        // Each block has its own state manager, so the registry managed here cannot be found by
        // the second block's null check.
        lib::StateManager state;
        platform::HeadlessContext app({.data_dir = std::filesystem::path("/data")});
        manage_connector_registry(state, app, coordinator);
        const auto managed = state.try_get<ConnectorRegistryState>();
        // Must be an ASSERT, as the next check dereferences the pointer.
        ASSERT_NE(managed, nullptr);
        // Only the LinkedIn scaffold exists so far; it comes last.
        EXPECT_EQ(ids(*managed->registry).back(), "linkedin");
    }
    {
        lib::StateManager state;
        platform::HeadlessContext app({});
        manage_connector_registry(state, app, coordinator);
        EXPECT_EQ(state.try_get<ConnectorRegistryState>(), nullptr);
    }
}

}  // namespace
}  // namespace brindlecove::connector_commands

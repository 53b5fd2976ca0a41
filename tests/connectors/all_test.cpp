#include "connectors/all.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/headless_context.hpp"
#include "app/startup.hpp"
#include "connectors/framework/state.hpp"
#include "testing/fake_connector.hpp"

namespace brindlecove::connectors {
namespace {

using framework::ConnectorRegistryState;
using framework::oauth_coordinator::OAuthCoordinator;
using framework::registration::AdapterContext;
using framework::registration::Registration;
using testing::fake_manifest;
using testing::FakeConnector;

std::vector<std::string> ids(const framework::registry::ConnectorRegistry& r) {
    std::vector<std::string> out;
    for (const auto* a : r.list()) {
        out.push_back(a->manifest().id);
    }
    return out;
}

std::shared_ptr<const support::http::ClientFactory> production_http() {
    return std::make_shared<const support::http::ClientFactory>(
        support::http::ClientFactory::production());
}

TEST(StartupRegistryTest, StopsAtTheFirstRefusedRegistration) {
    std::vector<std::string> constructed;
    auto coordinator = std::make_shared<OAuthCoordinator>();
    std::vector<Registration> registrations;
    for (const char* id : {"facebook", "instagram", "Threads", "youtube", "tiktok"}) {
        registrations.push_back(
            {.key = id, .make_adapter = [id, &constructed, coordinator](const AdapterContext& c) {
                 EXPECT_EQ(c.data_dir, "/data");
                 EXPECT_EQ(c.coordinator, coordinator);
                 constructed.push_back(id);
                 return std::make_unique<FakeConnector>(fake_manifest(id), c.coordinator);
             }});
    }
    // A registration without an adapter is passed over.
    registrations.insert(registrations.begin() + 1, Registration{.key = "no_adapter"});
    const auto registry = framework::registration::build_registry(
        registrations, AdapterContext{"/data", coordinator, production_http()});
    EXPECT_EQ(ids(*registry), (std::vector<std::string>{"facebook", "instagram"}));
    EXPECT_EQ(constructed, (std::vector<std::string>{"facebook", "instagram", "Threads"}));
}

TEST(StartupRegistryTest, ManagedOnlyWithADataDirectory) {
    auto coordinator = std::make_shared<OAuthCoordinator>();
    {
        brindlecove::commands::StateManager state;
        app::HeadlessContext app({.data_dir = std::filesystem::path("/data")});
        app::startup::manage_connector_registry(state, app, coordinator, all(), production_http());
        const auto managed = state.try_get<ConnectorRegistryState>();
        ASSERT_NE(managed, nullptr);
        // Facebook, Instagram, Threads, YouTube, TikTok, X, Spotify and the LinkedIn scaffold are
        // the adapters so far, in registration order; the scaffold comes last.
        EXPECT_EQ(ids(*managed->registry),
                  (std::vector<std::string>{"facebook", "instagram", "threads", "youtube", "tiktok",
                                            "x", "spotify", "linkedin"}));
        ASSERT_NE(managed->registrations, nullptr);
        EXPECT_EQ(managed->registrations->size(), all().size());
    }
    {
        brindlecove::commands::StateManager state;
        app::HeadlessContext app({});
        app::startup::manage_connector_registry(state, app, coordinator, all(), production_http());
        EXPECT_EQ(state.try_get<ConnectorRegistryState>(), nullptr);
    }
}

TEST(RegistrationsTest, EveryConnectorOnceInStartupOrder) {
    std::vector<std::string> keys;
    for (const auto& registration : all())
        keys.emplace_back(registration.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"facebook", "instagram", "threads", "youtube",
                                              "tiktok", "x", "spotify", "linkedin",
                                              "spotify_artist", "facebook_personal"}));
    // A registration with a manifest carries its own key as the manifest's id.
    for (const auto& registration : all()) {
        if (registration.manifest) {
            EXPECT_EQ(registration.manifest().id, registration.key);
        }
    }
    const auto readers = framework::registration::cache_readers(all());
    // Every family the cloud renews names its account in its cache.
    EXPECT_EQ(readers.size(), 5u);
    EXPECT_TRUE(readers.contains("facebook"));
    EXPECT_TRUE(readers.contains("instagram"));
    EXPECT_TRUE(readers.contains("tiktok"));
    EXPECT_TRUE(readers.contains("youtube"));
    EXPECT_TRUE(readers.contains("spotify"));
}

// Which connectors the cloud pulls, pairs and keeps credentials of, by their facets. A connector
// the pull stores into may be given another account's set: it has a fresh start and a sign-in
// generation, or the pull would keep the old account's state beside the new set.
TEST(RegistrationsTest, TheCloudPullsOnlyConnectorsThatCanStartFromNothing) {
    std::vector<std::string> kept;
    std::vector<std::string> pulled;
    for (const auto& registration : all()) {
        const auto& cloud = registration.cloud;
        if (cloud.provider.empty()) {
            EXPECT_TRUE(cloud.credentials.empty()) << registration.key;
            EXPECT_FALSE(cloud.pulled || cloud.paired) << registration.key;
            continue;
        }
        kept.emplace_back(registration.key);
        EXPECT_FALSE(cloud.credentials.empty()) << registration.key;
        EXPECT_TRUE(cloud.sign_in_generation) << registration.key;
        EXPECT_TRUE(!cloud.paired || cloud.pulled) << registration.key;
        for (const auto& credential : cloud.credentials)
            EXPECT_TRUE(credential.scope && credential.load && credential.save) << registration.key;
        if (cloud.pulled) {
            pulled.emplace_back(registration.key);
            EXPECT_TRUE(registration.forget_account) << registration.key;
        }
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"facebook", "instagram", "threads", "youtube",
                                              "tiktok", "x", "spotify", "facebook_personal"}));
    EXPECT_EQ(pulled, (std::vector<std::string>{"facebook", "instagram", "youtube", "tiktok",
                                                "spotify", "facebook_personal"}));
    EXPECT_EQ(framework::registration::paired_providers(all()),
              (std::set<std::string, std::less<>>{"facebook", "instagram", "spotify", "tiktok",
                                                  "youtube"}));
}

}  // namespace
}  // namespace brindlecove::connectors

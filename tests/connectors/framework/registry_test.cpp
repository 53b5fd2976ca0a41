/*
 * Covers a registry that owns its connectors, lists them in the order they were added and finds
 * them by exact id. add checks the manifest first and the id for duplicates second, and a refusal
 * leaves the contents as they were. The tests use fake connectors built from a manifest and read
 * the result back through list and get.
 */
#include "connectors/framework/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/fake_connector.hpp"

namespace brindlecove::connectors::framework::registry {
namespace {

using testing::fake_manifest;
using testing::FakeConnector;

// Goes through list(), so one comparison checks both which connectors are held and their order.
std::vector<std::string> ids(const ConnectorRegistry& r) {
    std::vector<std::string> out;
    for (const auto* a : r.list()) {
        out.push_back(a->manifest().id);
    }
    return out;
}

TEST(RegistryTest, KeepsRegistrationOrderAndFindsExactIds) {
    ConnectorRegistry r;
    EXPECT_TRUE(r.list().empty());
    for (const char* id :
         {"facebook", "instagram", "threads", "youtube", "tiktok", "x", "spotify"}) {
        ASSERT_TRUE(r.add(std::make_unique<FakeConnector>(fake_manifest(id))).has_value());
    }
    // The manifest made with false is registered and listed like the others, in last place.
    ASSERT_TRUE(r.add(std::make_unique<FakeConnector>(fake_manifest("linkedin", false))));
    EXPECT_EQ(ids(r), (std::vector<std::string>{"facebook", "instagram", "threads", "youtube",
                                                "tiktok", "x", "spotify", "linkedin"}));
    ASSERT_NE(r.get("youtube"), nullptr);
    EXPECT_EQ(r.get("youtube")->manifest().id, "youtube");
    // A different case, a shortened id and an empty one all give null; lookup neither folds case
    // nor matches prefixes.
    EXPECT_EQ(r.get("YouTube"), nullptr);
    EXPECT_EQ(r.get("youtub"), nullptr);
    EXPECT_EQ(r.get(""), nullptr);
}

TEST(RegistryTest, DuplicateIdIsRefusedAndTheFirstStays) {
    ConnectorRegistry r;
    auto first = std::make_unique<FakeConnector>(fake_manifest("youtube"));
    // Taken before the move, because first is null afterwards. The object itself stays where it
    // is, so the address still identifies it once the registry owns it.
    const FakeConnector* first_ptr = first.get();
    ASSERT_TRUE(r.add(std::move(first)));
    const auto refused = r.add(std::make_unique<FakeConnector>(fake_manifest("youtube")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RegistryError::Kind::DuplicateId);
    EXPECT_EQ(refused.error().message(), "a connector with id \"youtube\" is already registered");
    // Comparing addresses shows that the first object was kept; comparing ids could not tell it
    // from the refused one.
    EXPECT_EQ(r.get("youtube"), first_ptr);
    EXPECT_EQ(ids(r), std::vector<std::string>{"youtube"});
}

TEST(RegistryTest, InvalidManifestIsCheckedBeforeDuplicates) {
    ConnectorRegistry r;
    // The capital letters alone break the id rule, and nothing registered shares this id.
    auto bad = fake_manifest("YouTube");
    ASSERT_TRUE(r.add(std::make_unique<FakeConnector>(fake_manifest("ok"))));
    const auto refused = r.add(std::make_unique<FakeConnector>(bad));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RegistryError::Kind::InvalidManifest);
    EXPECT_EQ(refused.error().message(),
              "connector \"YouTube\" has an invalid manifest: connector manifest id \"YouTube\" "
              "must be lowercase ASCII letters, digits, and hyphens only");

    // An id that is both taken and invalid reports the manifest problem.
    auto blank = fake_manifest("ok");
    // Blanks count as an empty name. As "ok" is already taken, a duplicate check made first would
    // answer DuplicateId instead.
    blank.display_name = "  ";
    const auto both = r.add(std::make_unique<FakeConnector>(blank));
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().kind, RegistryError::Kind::InvalidManifest);
    EXPECT_EQ(both.error().message(),
              "connector \"ok\" has an invalid manifest: connector \"ok\" manifest display_name "
              "must not be empty");
    // Neither refused connector left anything behind.
    EXPECT_EQ(ids(r), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace brindlecove::connectors::framework::registry

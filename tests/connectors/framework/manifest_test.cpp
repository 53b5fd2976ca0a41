/*
 * Pins down the connector manifests in two ways: the exact JSON they turn into and the rules that
 * validate() applies. The registered manifests go through json_of(), are compared in order with a
 * table of literal strings, and are then validated as well. The rule test starts from a good
 * Facebook manifest, overwrites its id, display name and version, and looks at the kind of error
 * reported. The error texts are checked apart from validation, on ManifestError values built
 * directly. The tests share no state of their own.
 */
#include "connectors/framework/manifest.hpp"
#include "connectors/facebook/registration.hpp"
#include "testing/manifests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brindlecove::connectors::framework::manifest {
namespace {

// ordered_json keeps the keys in the order in which the conversion adds them, where plain
// nlohmann::json would sort them by name, and the comparison below depends on that. dump() without
// arguments gives one compact line and leaves non-ASCII text such as § as UTF-8.
std::string json_of(const ConnectorManifest& m) {
    return nlohmann::ordered_json(m).dump();
}

TEST(ManifestsTest, EightManifestsByteExactInRegistrationOrder) {
    // A change to a field, to the order of the keys or to the order of registration has to be made
    // here too. Absent quota notes appear as null and are not left out. X and Spotify both list
    // port 53688 and differ in scheme, so the port alone does not identify a connector.
    const std::string expected[] = {
        R"({"id":"facebook","displayName":"Facebook","description":"Managed Page profile and stats.","iconId":"facebook","connectorVersion":1,"implementationVersion":"v2_native","enabled":true,"oauthType":"authorization_code_pkce","requestedScopes":[],"callback":{"scheme":"http","port":53682,"path":"/callback"},"capabilities":{"readOnly":true,"write":false,"analytics":false,"pagination":false,"refreshToken":false},"productionReadiness":"production","requiredConfigKeys":["FACEBOOK_PAGE_APP_ID"],"apiQuotaNotes":null,"privacyClassification":"third_party_data"})",
        R"({"id":"instagram","displayName":"Instagram","description":"Linked Instagram Business/Creator account profile and recent media.","iconId":"instagram","connectorVersion":1,"implementationVersion":"v2_native","enabled":true,"oauthType":"authorization_code_pkce","requestedScopes":[],"callback":{"scheme":"http","port":53683,"path":"/callback"},"capabilities":{"readOnly":true,"write":false,"analytics":false,"pagination":false,"refreshToken":false},"productionReadiness":"production","requiredConfigKeys":["INSTAGRAM_META_APP_ID"],"apiQuotaNotes":null,"privacyClassification":"third_party_data"})",
        R"({"id":"threads","displayName":"Threads","description":"Profile and recent threads.","iconId":"threads","connectorVersion":1,"implementationVersion":"v2_native","enabled":true,"oauthType":"authorization_code_confidential","requestedScopes":[],"callback":{"scheme":"http","port":53684,"path":"/callback"},"capabilities":{"readOnly":true,"write":false,"analytics":false,"pagination":false,"refreshToken":true},"productionReadiness":"production","requiredConfigKeys":["THREADS_APP_ID"],"apiQuotaNotes":null,"privacyClassification":"third_party_data"})",
        R"({"id":"youtube","displayName":"YouTube","description":"Channel profile, subscriptions, playlists, liked videos, and Creator Analytics.","iconId":"youtube","connectorVersion":1,"implementationVersion":"v2_native","enabled":true,"oauthType":"authorization_code_pkce","requestedScopes":[],"callback":{"scheme":"http","port":53689,"path":"/callback"},"capabilities":{"readOnly":true,"write":false,"analytics":true,"pagination":true,"refreshToken":true},"productionReadiness":"production","requiredConfigKeys":["GOOGLE_YOUTUBE_CLIENT_ID"],"apiQuotaNotes":"Google API quota is shared across all YouTube Data/Analytics calls this app makes.","privacyClassification":"third_party_data"})",
        R"({"id":"tiktok","displayName":"TikTok","description":"Profile and recent videos.","iconId":"tiktok","connectorVersion":1,"implementationVersion":"v2_native","enabled":true,"oauthType":"authorization_code_pkce_custom","requestedScopes":[],"callback":{"scheme":"https","port":53686,"path":"/callback"},"capabilities":{"readOnly":true,"write":false,"analytics":false,"pagination":false,"refreshToken":true},"productionReadiness":"production","requiredConfigKeys":["TIKTOK_CLIENT_KEY"],"apiQuotaNotes":null,"privacyClassification":"third_party_data"})",
        R"({"id":"x","displayName":"X","description":"Profile and recent posts.","iconId":"x","connectorVersion":1,"implementationVersion":"v2_native","enabled":true,"oauthType":"authorization_code_pkce","requestedScopes":[],"callback":{"scheme":"https","port":53688,"path":"/callback"},"capabilities":{"readOnly":true,"write":false,"analytics":false,"pagination":false,"refreshToken":true},"productionReadiness":"production","requiredConfigKeys":["X_CLIENT_ID"],"apiQuotaNotes":"X's API v2 has metered/rate-limited endpoints; no client-side quota tracking exists yet (see architecture audit, §5).","privacyClassification":"third_party_data"})",
        R"({"id":"spotify","displayName":"Spotify","description":"Profile, currently playing, recently played, top tracks/artists, saved tracks, and playlists.","iconId":"spotify","connectorVersion":1,"implementationVersion":"v2_native","enabled":true,"oauthType":"authorization_code_confidential","requestedScopes":[],"callback":{"scheme":"http","port":53688,"path":"/callback"},"capabilities":{"readOnly":true,"write":false,"analytics":false,"pagination":false,"refreshToken":true},"productionReadiness":"production","requiredConfigKeys":["SPOTIFY_CLIENT_ID","SPOTIFY_SCOPES"],"apiQuotaNotes":null,"privacyClassification":"private_account_data"})",
        R"({"id":"linkedin","displayName":"LinkedIn","description":"TODO: describe this connector.","iconId":"linkedin","connectorVersion":1,"implementationVersion":"v2_native","enabled":false,"oauthType":"not_implemented","requestedScopes":[],"callback":{"scheme":"https","port":0,"path":"/callback"},"capabilities":{"readOnly":true,"write":false,"analytics":false,"pagination":false,"refreshToken":false},"productionReadiness":"scaffold","requiredConfigKeys":["LINKEDIN_CLIENT_ID"],"apiQuotaNotes":null,"privacyClassification":"public_metadata_only"})",
    };
    const auto all = brindlecove::testing::all_manifests();
    // Fatal, since a longer list would make the loop read past the end of expected.
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(json_of(all[i]), expected[i]);
        // The LinkedIn entry has to pass too, so being disabled, a scaffold or on port 0 is no
        // error to validate().
        EXPECT_TRUE(validate(all[i]).has_value()) << all[i].id;
    }
}

TEST(ManifestTest, EnumerationStrings) {
    // The manifests above use neither this value nor the next, so the JSON comparison would not
    // notice a change in their names.
    EXPECT_EQ(to_string(ImplementationVersion::V1Adapter), "v1_adapter");
    EXPECT_EQ(to_string(ProductionReadiness::Disabled), "disabled");
}

// validate() reports the first broken rule, in the order empty id, characters of the id, display
// name, version. Callers see one error at a time, even when several fields are wrong.
TEST(ManifestTest, ValidationInOrder) {
    using Kind = ManifestError::Kind;
    struct Case {
        std::string id;
        std::string display_name;
        std::uint32_t version;
        // Empty means that the manifest is expected to be valid.
        std::optional<Kind> expected;
    };
    // Inputs with several faults show the order: an empty id with a blank name and version 0 gives
    // EmptyId, Bad with version 0 gives InvalidId, and an empty name with version 0 gives
    // EmptyDisplayName. Hyphens may stand alone, doubled or at the end. A name of nothing but
    // white space counts as empty, and that includes the UTF-8 no-break space (C2 A0) and
    // ideographic space (E3 80 80), so a check for ASCII blanks would not be enough.
    const Case cases[] = {
        {"youtube", "YouTube", 1, std::nullopt},
        {"-", "x", 1, std::nullopt},
        {"a--b-", "\xC3\xA9", 7, std::nullopt},
        {"", " ", 0, Kind::EmptyId},
        {"YouTube", "YouTube", 1, Kind::InvalidId},
        {"caf\xC3\xA9", "Caf\xC3\xA9", 1, Kind::InvalidId},
        {"facebook_personal", "Facebook profile", 1, Kind::InvalidId},
        {"a b", "x", 1, Kind::InvalidId},
        {"Bad", "ok", 0, Kind::InvalidId},
        {"blank", " \t\n", 1, Kind::EmptyDisplayName},
        {"nbsp", "\xC2\xA0\xE3\x80\x80", 1, Kind::EmptyDisplayName},
        {"empty", "", 0, Kind::EmptyDisplayName},
        {"v0", "Version zero", 0, Kind::InvalidConnectorVersion},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh valid manifest, so that an error can come only from the
        // three fields set below.
        ConnectorManifest m = brindlecove::connectors::facebook::manifest();
        m.id = c.id;
        m.display_name = c.display_name;
        m.connector_version = c.version;
        const auto result = validate(m);
        if (!c.expected) {
            EXPECT_TRUE(result.has_value()) << c.id;
        } else {
            // Fatal, as error() must not be called on a result that holds a value.
            ASSERT_FALSE(result.has_value()) << c.id;
            EXPECT_EQ(result.error().kind, *c.expected) << c.id;
        }
    }
}

TEST(ManifestTest, ErrorMessagesQuoteTheId) {
    using Kind = ManifestError::Kind;
    // There is no id to quote in this case, so the message does without one.
    EXPECT_EQ((ManifestError{Kind::EmptyId, ""}).message(),
              "connector manifest id must not be empty");
    EXPECT_EQ((ManifestError{Kind::InvalidId, "YouTube"}).message(),
              "connector manifest id \"YouTube\" must be lowercase ASCII letters, digits, and "
              "hyphens only");
    // The id is quoted with escapes: a"b appears as "a\"b", so a quote inside it is not taken for
    // the closing one.
    EXPECT_EQ((ManifestError{Kind::EmptyDisplayName, "a\"b"}).message(),
              "connector \"a\\\"b\" manifest display_name must not be empty");
    EXPECT_EQ((ManifestError{Kind::InvalidConnectorVersion, "v0"}).message(),
              "connector \"v0\" manifest connector_version must be >= 1");
}

}  // namespace
}  // namespace brindlecove::connectors::framework::manifest

/*
 * Pins down what callers can observe of connector errors: the name of each listed kind, the JSON
 * an error turns into, the translation of provider kinds and the exact wording of the framework's
 * own messages. Expected values are written out as literals, so a changed name, key order or
 * phrase fails here. The tests share no state and can run in any order.
 */
#include "connectors/framework/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brindlecove::connectors::framework::error {
namespace {

TEST(ConnectorErrorTest, KindNamesInDeclarationOrder) {
    // The position in this list is the enumerator's numeric value: "RateLimited" stands at index
    // 10, so it must be the name of the kind whose value is 10. Inserting or moving an enumerator
    // shifts the ones after it, and the list has to follow.
    const std::vector<std::string> expected = {
        "NotConfigured",        "NotConnected",      "AuthenticationCancelled",
        "AuthenticationDenied", "InvalidOAuthState", "CallbackTimeout",
        "TokenExchangeFailed",  "TokenExpired",      "TokenRefreshFailed",
        "PermissionMissing",    "RateLimited",       "ApiUnavailable",
        "InvalidResponse",      "PartialSync",       "StorageUnavailable",
        "SecurityError",        "Internal",
    };
    // The loop ends with the list, so a kind appended to the enum is compared only once its name
    // is added above.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kind_name(static_cast<ConnectorErrorKind>(i)), expected[i]);
    }
}

TEST(ConnectorErrorTest, JsonHasKindThenMessageAlsoWhenEmpty) {
    // ordered_json keeps insertion order, so the dumped text also proves that the kind is written
    // before the message. An empty message still gets its key.
    nlohmann::ordered_json j = ConnectorError{ConnectorErrorKind::RateLimited, ""};
    EXPECT_EQ(j.dump(), R"({"kind":"RateLimited","message":""})");
    // Plain json sorts its keys, which gives the same order here; the quotes inside the message
    // come out escaped.
    nlohmann::json plain = ConnectorError{ConnectorErrorKind::Internal, "boom \"x\""};
    EXPECT_EQ(plain.dump(), R"({"kind":"Internal","message":"boom \"x\""})");
    // A locked keyring's error says so after them.
    nlohmann::ordered_json locked = ConnectorError{ConnectorErrorKind::Internal, "m", true};
    // The key appears only for a locked error: the two dumps above have no "locked":false. Plain
    // json would sort it between the other two, so this check needs ordered_json.
    EXPECT_EQ(locked.dump(), R"({"kind":"Internal","message":"m","locked":true})");
}

TEST(ConnectorErrorTest, ProviderKindsTranslateByTheTable) {
    struct Case {
        ProviderErrorKind provider;
        ConnectorErrorKind expected;
    };
    // Most kinds keep their meaning under another or the same name, but AuthorizationRequired
    // becomes TokenExpired, and Other becomes Internal.
    const Case cases[] = {
        {ProviderErrorKind::NotConnected, ConnectorErrorKind::NotConnected},
        {ProviderErrorKind::AuthorizationRequired, ConnectorErrorKind::TokenExpired},
        {ProviderErrorKind::ConfigMissing, ConnectorErrorKind::NotConfigured},
        {ProviderErrorKind::Cancelled, ConnectorErrorKind::AuthenticationCancelled},
        {ProviderErrorKind::Network, ConnectorErrorKind::ApiUnavailable},
        {ProviderErrorKind::RateLimited, ConnectorErrorKind::RateLimited},
        {ProviderErrorKind::Other, ConnectorErrorKind::Internal},
        {ProviderErrorKind::PermissionMissing, ConnectorErrorKind::PermissionMissing},
    };
    for (const Case& c : cases) {
        // The provider kind's number is printed on failure to tell which row broke.
        EXPECT_EQ(translate(c.provider), c.expected) << static_cast<int>(c.provider);
    }
    // The kind goes through the same translation, while the provider's message is kept word for
    // word.
    const ConnectorError e = from_provider(ProviderErrorKind::Other, "no channel found");
    EXPECT_EQ(e, (ConnectorError{ConnectorErrorKind::Internal, "no channel found"}));
}

TEST(ConnectorErrorTest, FrameworkMessages) {
    EXPECT_EQ(sign_in_in_progress("youtube"),
              (ConnectorError{ConnectorErrorKind::Internal,
                              "a youtube authorization flow is already in progress; finish or "
                              "cancel it before starting another"}));
    // A quote within the id is escaped inside the quoted id, so a"b reads as "a\"b" in the
    // message.
    EXPECT_EQ(not_registered("a\"b"),
              (ConnectorError{ConnectorErrorKind::NotConfigured,
                              "no connector is registered with id \"a\\\"b\""}));
    EXPECT_EQ(connector_disabled("linkedin"),
              (ConnectorError{ConnectorErrorKind::NotConfigured,
                              "the \"linkedin\" connector is disabled"}));
    EXPECT_EQ(
        internal_task_error("worker panicked"),
        (ConnectorError{ConnectorErrorKind::Internal, "internal task error: worker panicked"}));
}

}  // namespace
}  // namespace brindlecove::connectors::framework::error

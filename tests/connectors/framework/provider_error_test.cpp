/*
 * Fixes how connector errors are typed, compared, written as JSON and passed on. Each connector
 * pairs the shared kinds with a few of its own in Kind, and page_form shows the JSON text such an
 * error becomes. from_provider then turns a provider error into a ConnectorError, folding kinds
 * into the connector interface's set while keeping the message and the locked flag. The
 * compile-time checks guard the typing, and the tests guard the text and the conversion.
 */
#include "connectors/framework/provider_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "connectors/facebook/types.hpp"
#include "connectors/spotify_artist/types.hpp"
#include "connectors/youtube/types.hpp"

namespace brindlecove::connectors::framework::error {
namespace {

using facebook::types::FacebookError;
using facebook::types::FacebookPageKind;
using spotify_artist::types::ArtistSessionError;
using spotify_artist::types::ArtistSignInKind;
using youtube::types::YoutubeChannelKind;
using youtube::types::YoutubeError;

// A connector's kind is a shared one or one of its own, never another connector's.
static_assert(std::is_constructible_v<Kind<FacebookPageKind>, FacebookPageKind>);
// With no own kinds listed, Kind accepts none from a connector, so a Facebook Page kind in a plain
// ProviderError fails to compile.
static_assert(!std::is_constructible_v<Kind<>, FacebookPageKind>);
static_assert(!std::is_constructible_v<Kind<YoutubeChannelKind>, FacebookPageKind>);
// ConnectorErrorKind is the result side of from_provider; keeping it out of Kind stops an already
// converted kind from being fed back in as a provider's.
static_assert(!std::is_constructible_v<Kind<FacebookPageKind>, ConnectorErrorKind>);

// Serializes through ordered_json, which keeps members in the order they were written, so the
// expected strings also pin that order. It is a template because provider errors and
// ConnectorError both go through it.
template <class Error>
std::string page_form(const Error& error) {
    return nlohmann::ordered_json(error).dump();
}

// Every kind a connector answers with, as the page reads it: its name, then its message.
TEST(ProviderErrorTest, EachKindWritesItsNameAndMessage) {
    struct Case {
        std::string json;
        std::string expected;
    };
    // Each json string is produced while the array is being built, and the loop below only
    // compares. The third initializer is the locked flag; where it is left out, the flag is false
    // and the member is missing from the text rather than written as false. A default-built error
    // reads as Other with an empty message.
    const Case cases[] = {
        {page_form(ProviderError<>{ProviderErrorKind::NotConnected, "m"}),
         R"({"kind":"NotConnected","message":"m"})"},
        {page_form(ProviderError<>{ProviderErrorKind::AuthorizationRequired, "m"}),
         R"({"kind":"AuthorizationRequired","message":"m"})"},
        {page_form(ProviderError<>{ProviderErrorKind::ConfigMissing, "m"}),
         R"({"kind":"ConfigMissing","message":"m"})"},
        {page_form(ProviderError<>{ProviderErrorKind::Cancelled, "m"}),
         R"({"kind":"Cancelled","message":"m"})"},
        {page_form(ProviderError<>{ProviderErrorKind::Network, "m"}),
         R"({"kind":"Network","message":"m"})"},
        {page_form(ProviderError<>{ProviderErrorKind::RateLimited, "m"}),
         R"({"kind":"RateLimited","message":"m"})"},
        {page_form(ProviderError<>{ProviderErrorKind::PermissionMissing, "m"}),
         R"({"kind":"PermissionMissing","message":"m"})"},
        {page_form(ProviderError<>{ProviderErrorKind::Other, "m"}),
         R"({"kind":"Other","message":"m"})"},
        {page_form(ProviderError<>{}), R"({"kind":"Other","message":""})"},
        {page_form(ProviderError<>{ProviderErrorKind::Network, "say \"x\"\n"}),
         R"({"kind":"Network","message":"say \"x\"\n"})"},
        // Facebook: the shared kinds and its Page kinds.
        {page_form(FacebookError{ProviderErrorKind::PermissionMissing, "m"}),
         R"({"kind":"PermissionMissing","message":"m"})"},
        {page_form(FacebookError{FacebookPageKind::NoManagedPages, "m"}),
         R"({"kind":"NoManagedPages","message":"m"})"},
        {page_form(FacebookError{FacebookPageKind::TargetPageNotFound, "m"}),
         R"({"kind":"TargetPageNotFound","message":"m"})"},
        {page_form(FacebookError{FacebookPageKind::PageTokenUnavailable, "m"}),
         R"({"kind":"PageTokenUnavailable","message":"m"})"},
        {page_form(FacebookError{FacebookPageKind::PageTokenInvalid, "m"}),
         R"({"kind":"PageTokenInvalid","message":"m"})"},
        // YouTube: a Google account without a channel.
        {page_form(YoutubeError{YoutubeChannelKind::NoChannel, "m"}),
         R"({"kind":"NoChannel","message":"m"})"},
        {page_form(YoutubeError{ProviderErrorKind::RateLimited, "m"}),
         R"({"kind":"RateLimited","message":"m"})"},
        // The Spotify for Artists sign-in.
        {page_form(ArtistSessionError{ArtistSignInKind::ConsentRequired, "m"}),
         R"({"kind":"ConsentRequired","message":"m"})"},
        {page_form(ArtistSessionError{ArtistSignInKind::TimedOut, "m"}),
         R"({"kind":"TimedOut","message":"m"})"},
        {page_form(ArtistSessionError{ProviderErrorKind::Cancelled, "m"}),
         R"({"kind":"Cancelled","message":"m"})"},
        // A locked keyring says so after the kind and message; no other error has the member.
        {page_form(ProviderError<>{ProviderErrorKind::Other, "m", true}),
         R"({"kind":"Other","message":"m","locked":true})"},
        {page_form(FacebookError{FacebookPageKind::PageTokenUnavailable, "m", true}),
         R"({"kind":"PageTokenUnavailable","message":"m","locked":true})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.json, c.expected);
}

// A connector's own kind is neither equal to the shared kind it is reported as nor to Other.
TEST(ProviderErrorTest, AnOwnKindIsItselfAndIsReportedAsItsSharedKind) {
    // PageTokenInvalid keeps its own identity for the page, while shared() gives
    // AuthorizationRequired to code that knows only the shared kinds. Equality compares the kind
    // itself, not what shared() returns, so the two differ here.
    const Kind<FacebookPageKind> invalid = FacebookPageKind::PageTokenInvalid;
    EXPECT_EQ(invalid, FacebookPageKind::PageTokenInvalid);
    EXPECT_NE(invalid, ProviderErrorKind::AuthorizationRequired);
    EXPECT_NE(invalid, FacebookPageKind::PageTokenUnavailable);
    EXPECT_EQ(invalid.shared(), ProviderErrorKind::AuthorizationRequired);

    const Kind<YoutubeChannelKind> no_channel = YoutubeChannelKind::NoChannel;
    EXPECT_NE(no_channel, ProviderErrorKind::Other);
    // NoChannel has no counterpart in the connector interface and arrives as Internal; RateLimited
    // below has one and keeps its name. The message passes unchanged in both cases.
    EXPECT_EQ(from_provider(YoutubeError{no_channel, "none"}),
              (ConnectorError{ConnectorErrorKind::Internal, "none"}));
    EXPECT_EQ(from_provider(ProviderError<>{ProviderErrorKind::RateLimited, "later"}),
              (ConnectorError{ConnectorErrorKind::RateLimited, "later"}));
}

// The connector interface keeps whether the keyring was locked, and the page receives it.
TEST(ProviderErrorTest, ALockedKeyringStaysLockedThroughTheConnectorInterface) {
    // Other becomes Internal on the way, so the flag is the one thing left that tells a locked
    // keyring from any other internal failure.
    const ConnectorError locked =
        from_provider(YoutubeError{ProviderErrorKind::Other, "the collection is not open", true});
    EXPECT_EQ(locked,
              (ConnectorError{ConnectorErrorKind::Internal, "the collection is not open", true}));
    EXPECT_EQ(page_form(locked),
              R"({"kind":"Internal","message":"the collection is not open","locked":true})");
    // Plain json sorts its members by name, which puts locked between kind and message; the
    // ordered form above keeps locked last. Both hold the same data.
    EXPECT_EQ(nlohmann::json(locked).dump(),
              R"({"kind":"Internal","locked":true,"message":"the collection is not open"})");
    // The message mentions a lock but the flag was not set, so the result stays unlocked: the flag
    // is never worked out from the text.
    EXPECT_FALSE(from_provider(YoutubeError{ProviderErrorKind::Other, "is locked"}).locked);
}

}  // namespace
}  // namespace brindlecove::connectors::framework::error

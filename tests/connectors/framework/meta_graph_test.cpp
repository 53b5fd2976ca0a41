// The shared Meta Graph layer: how a failed answer is classified, and one request against a
// loopback Graph server (bearer only, encoded ids, ordered query, the order of the checks).

#include "connectors/framework/meta_graph/graph.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_server.hpp"

namespace brindlecove::connectors::framework::meta_graph {
namespace {

// Checks how an HTTP answer becomes either a body or a Failure with a kind and a text. The first
// tests call the pure functions directly; the fixtures then send real requests to a local server,
// so that encoding, headers and the order of checks are seen as they go over the wire. Reads with
// get treat 401 and 403 specially before classifying the body, while the token exchange at the end
// sends those statuses through the ordinary classification. The expected failures are compared
// whole, so changing a message text means changing it here as well.
constexpr std::string_view kRejected = "Token rejected. Please reconnect.";
// The api text is inserted into the reach, read and parse messages. The other two are complete
// messages: access_denied answers a 401 or 403, and token_rejected answers error code 190.
constexpr Wording kWording{.api = "the Example Graph API",
                           .access_denied = "Access was denied. Please reconnect.",
                           .token_rejected = kRejected};
constexpr std::string_view kBase = "https://graph.facebook.com/v21.0";

TEST(MetaGraphErrors, ClassifiesFailedAnswers) {
    const std::string code190 = R"({"error":{"message":"Session expired","code":190}})";
    struct Case {
        std::uint16_t status;
        std::optional<std::string> retry_after;
        std::string body;
        Failure expected;
    };
    // Status 429 is decided first, even over code 190. Its Retry-After is used only as a whole,
    // non-negative number of seconds after trimming, so " +120 " gives 120, while -5, 1.5 and a
    // date are left out of the text. After that, code 190 asks for a new authorization and other
    // readable errors keep Graph's message. The type member does not decide: OAuthException with
    // code 100 stays a Network failure. Code 190 counts only in a readable body, so without a
    // message it is ignored.
    const Case cases[] = {
        {429,
         " +120 ",
         "",
         {FailureKind::RateLimited, "Rate limited by the provider. Retry after 120 seconds."}},
        {429,
         "120",
         code190,
         {FailureKind::RateLimited, "Rate limited by the provider. Retry after 120 seconds."}},
        {429, "-5", "", {FailureKind::RateLimited, "Rate limited by the provider."}},
        {429, "1.5", "", {FailureKind::RateLimited, "Rate limited by the provider."}},
        {429,
         "Wed, 21 Oct 2026 07:28:00 GMT",
         "",
         {FailureKind::RateLimited, "Rate limited by the provider."}},
        {429, std::nullopt, "", {FailureKind::RateLimited, "Rate limited by the provider."}},
        {400, std::nullopt, code190, {FailureKind::AuthorizationRequired, std::string(kRejected)}},
        {400,
         std::nullopt,
         R"({"error":{"message":"Bad field","code":100,"type":"OAuthException"}})",
         {FailureKind::Network, "Meta Graph API request failed (400 Bad Request): Bad field"}},
        {400,
         std::nullopt,
         R"({"error":{"message":"No code"}})",
         {FailureKind::Network, "Meta Graph API request failed (400 Bad Request): No code"}},
        {500,
         std::nullopt,
         "<html><body>Oops</body></html>",
         {FailureKind::Network,
          "Meta Graph API request failed with status 500 Internal Server Error"}},
        // Unreadable bodies: no message, code as text or with a fraction, a repeated member,
        // text after the value.
        {400,
         std::nullopt,
         R"({"error":{"code":190}})",
         {FailureKind::Network, "Meta Graph API request failed with status 400 Bad Request"}},
        {400,
         std::nullopt,
         R"({"error":{"message":"m","code":"190"}})",
         {FailureKind::Network, "Meta Graph API request failed with status 400 Bad Request"}},
        {400,
         std::nullopt,
         R"({"error":{"message":"m","code":190.5}})",
         {FailureKind::Network, "Meta Graph API request failed with status 400 Bad Request"}},
        {400,
         std::nullopt,
         R"({"error":{"message":"m","message":"n","code":190}})",
         {FailureKind::Network, "Meta Graph API request failed with status 400 Bad Request"}},
        {400,
         std::nullopt,
         code190 + " x",
         {FailureKind::Network, "Meta Graph API request failed with status 400 Bad Request"}},
        {599,
         std::nullopt,
         "",
         {FailureKind::Network,
          "Meta Graph API request failed with status 599 <unknown status code>"}},
        {300,
         std::nullopt,
         R"({"error":{"message":"moved"}})",
         {FailureKind::Network, "Meta Graph API request failed (300 Multiple Choices): moved"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_graph_error(c.status, c.retry_after, c.body, kRejected), c.expected)
            << c.status << " " << c.body;
    }
}

// Maps each kind to the provider kind of the same name. Callers act on these kinds, so a wrong
// pairing would, for example, ask for a reconnect where waiting is enough.
TEST(MetaGraphErrors, FailureKindsAreTheProvidersSharedKinds) {
    EXPECT_EQ(provider_kind(FailureKind::AuthorizationRequired),
              error::ProviderErrorKind::AuthorizationRequired);
    EXPECT_EQ(provider_kind(FailureKind::RateLimited), error::ProviderErrorKind::RateLimited);
    EXPECT_EQ(provider_kind(FailureKind::Network), error::ProviderErrorKind::Network);
}

// A missing lifetime counts as one hour, so 1000 gives 1000 + 3600 - 60 = 4540. A short lifetime
// is not raised to a minimum: 30 gives 970, which is already past.
TEST(MetaGraphExchangedExpiry, SixtySecondsBeforeTheGivenLifetimeAndSaturating) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(exchanged_expiry(std::nullopt, 1000), 1000 + 3540);
    EXPECT_EQ(exchanged_expiry(3600, 1000), 1000 + 3540);
    EXPECT_EQ(exchanged_expiry(30, 1000), 970);
    // The order of the steps shows here. A given lifetime is first added to the current time,
    // stopping at the maximum, and then reduced by 60; subtracting first would give kMax instead.
    EXPECT_EQ(exchanged_expiry(kMax, 1000), kMax - 60);
    // kMin + 1000 - 60 is kMin + 940. With a current time of 0 the subtraction would go below the
    // range, so the result stays at kMin.
    EXPECT_EQ(exchanged_expiry(kMin, 1000), kMin + 940);
    EXPECT_EQ(exchanged_expiry(kMin, 0), kMin);
    // Without a lifetime the result stays at kMax and is not 60 below it, so the default acts as a
    // single addition of 3540 that saturates.
    EXPECT_EQ(exchanged_expiry(std::nullopt, kMax), kMax);
}

TEST(MetaGraphErrors, AGraphMessageIsCutToThePeerTextLimit) {
    const std::string body = R"({"error":{"message":")" + std::string(5000, 'x') + R"("}})";
    const auto failure = parse_graph_error(400, std::nullopt, body, kRejected);
    // A loose upper bound for the whole text: it leaves room for the prefix with the status in
    // front of the cut message.
    EXPECT_LT(failure.message.size(), 1200u);
}

class MetaGraphRequest : public ::testing::Test {
  protected:
    // Must stay declared before http_, which is made from it, because members are initialised in
    // declaration order.
    testing::FakeServer server_;
    support::http::ClientFactory http_ = server_.client_factory();
};

TEST_F(MetaGraphRequest, SendsTheTokenAsBearerTheIdAsOneSegmentAndTheQueryInOrder) {
    // Queued without a path, so the answer does not depend on how the address was encoded; the
    // exact target is checked afterwards.
    server_.enqueue({.body = R"({"ok":true})"});
    const Request request{
        .segments = {"12/../x?y#z", "owned_pages"},
        .query = {{"fields", "id,name,picture.type(large)"}, {"limit", "100"}, {"after", "c u"}}};
    auto body = get(kBase, request, "token-1", http_, kWording);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, R"({"ok":true})");
    const auto sent = server_.requests().at(0);
    // In a segment the slashes and even the dots are encoded, so "/../" inside an id cannot change
    // the path and "?" or "#" cannot end it. In the query the dots stay and a space becomes "+",
    // so "c u" is sent as c+u.
    EXPECT_EQ(
        sent.target,
        "/v21.0/12%2F%2E%2E%2Fx%3Fy%23z/owned_pages?fields=id%2Cname%2Cpicture.type%28large%29"
        "&limit=100&after=c+u");
    EXPECT_EQ(sent.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent.query().find("token-1"), std::string::npos);
}

// Unlike the query pairs, which would send the comma as %2C, an address_query is appended without
// encoding. The caller must pass text that is already fit for an address.
TEST_F(MetaGraphRequest, AnAddressQueryTravelsAsWritten) {
    server_.on("GET", "/v21.0/me", {.body = "{}"});
    ASSERT_TRUE(
        get(kBase, {.segments = {"me"}, .address_query = "fields=id,name"}, "t", http_, kWording));
    EXPECT_EQ(server_.requests().at(0).target, "/v21.0/me?fields=id,name");
}

TEST_F(MetaGraphRequest, ATokenWithALineBreakOrNulIsRefusedBeforeSending) {
    // The explicit length 3 is needed: built from the literal alone, the string would end at the
    // NUL and be the acceptable token "a".
    for (std::string token : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        auto body = get(kBase, {.segments = {"me"}}, token, http_, kWording);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error().kind, FailureKind::Network);
        EXPECT_TRUE(body.error().message.starts_with("failed to reach the Example Graph API: "));
    }
    // The failure text says the service could not be reached, though no request was sent at all:
    // the token is refused while the request is being prepared, as its characters cannot stand in
    // a header.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(MetaGraphRequest, StatusChecksInOrder) {
    struct Case {
        testing::CannedResponse answer;
        Failure expected;
    };
    // A 401 or 403 gives the access_denied text without regard to the body, so the code 190 in the
    // first case does not lead to token_rejected; the same body with status 400 does. A redirect
    // is a failure like any other status, even when it points to the same host.
    const Case cases[] = {
        // 401 and 403 whatever the body, even a code 190 error.
        {{.status = 401, .body = R"({"error":{"message":"m","code":190}})"},
         {FailureKind::AuthorizationRequired, "Access was denied. Please reconnect."}},
        {{.status = 403, .body = "not json"},
         {FailureKind::AuthorizationRequired, "Access was denied. Please reconnect."}},
        {{.status = 400, .body = R"({"error":{"message":"m","code":190}})"},
         {FailureKind::AuthorizationRequired, std::string(kRejected)}},
        {{.status = 429, .headers = {{"Retry-After", "7"}}},
         {FailureKind::RateLimited, "Rate limited by the provider. Retry after 7 seconds."}},
        {{.status = 302, .headers = {{"Location", "https://graph.facebook.com/v21.0/elsewhere"}}},
         {FailureKind::Network, "Meta Graph API request failed with status 302 Found"}},
    };
    for (const auto& c : cases) {
        // Registering the same path again replaces the previous answer, so each case sees its own.
        server_.on("GET", "/v21.0/me", c.answer);
        auto body = get(kBase, {.segments = {"me"}}, "t", http_, kWording);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), c.expected) << c.answer.status;
    }
    // No redirect was followed.
    EXPECT_EQ(server_.requests_to("/v21.0/elsewhere").size(), 0u);
}

TEST_F(MetaGraphRequest, AnUnreadableBodyIsReportedBeforeTheStatus) {
    // The body breaks off before its end. With a complete body a 401 would say that access was
    // denied, so the read error in its place shows that the body is read in full before the status
    // is looked at.
    server_.on("GET", "/v21.0/me",
               {.status = 401, .body = std::string(4000, 'x'), .cut_body = true});
    auto body = get(kBase, {.segments = {"me"}}, "t", http_, kWording);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, FailureKind::Network);
    EXPECT_TRUE(body.error().message.starts_with("failed to read the Example Graph API response: "))
        << body.error().message;
}

// Ill-formed UTF-8 costs the bad bytes, each maximal bad sequence one U+FFFD, never the answer:
// a caption keeps its other characters and a failure's message and code 190 still count.
TEST_F(MetaGraphRequest, BadUtf8BytesBecomeReplacementCharacters) {
    // The single byte E9 is one bad sequence, and the three bytes that start a four-byte character
    // are together another, so two replacement characters are expected and not four. The spaces
    // after the escapes also matter to the compiler, as a hex escape takes in any hex digits that
    // follow it.
    const std::string bad = "caf\xE9 \xF0\x9F\x98 ok";  // a Latin-1 byte, a cut-off emoji
    const std::string replaced = "caf\uFFFD \uFFFD ok";
    // The declared charset is not used: read as Latin-1, the byte E9 would be a valid letter and
    // not be replaced.
    server_.on("GET", "/v21.0/me",
               {.body = R"({"caption":")" + bad + R"("})",
                .content_type = "application/json; charset=iso-8859-1"});
    auto body = get(kBase, {.segments = {"me"}}, "t", http_, kWording);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, R"({"caption":")" + replaced + R"("})");

    struct Case {
        testing::CannedResponse answer;
        Failure expected;
    };
    // The repair has to happen before the error is parsed. Otherwise the bad bytes would make the
    // body unreadable, and the failure would lose its message and the meaning of code 190.
    const Case cases[] = {
        {{.status = 400, .body = R"({"error":{"message":")" + bad + R"(","code":190}})"},
         {FailureKind::AuthorizationRequired, std::string(kRejected)}},
        {{.status = 400, .body = R"({"error":{"message":")" + bad + R"(","code":100}})"},
         {FailureKind::Network, "Meta Graph API request failed (400 Bad Request): " + replaced}},
    };
    for (const auto& c : cases) {
        server_.on("GET", "/v21.0/me", c.answer);
        auto failed = get(kBase, {.segments = {"me"}}, "t", http_, kWording);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.expected) << c.answer.body;
    }
}

// The smallest record get_record can read; the name and the field list come from json_fields.
struct Identity {
    std::string id;
    static constexpr auto json_fields() {
        return support::json::record<Identity>("Identity",
                                               support::json::field("id", &Identity::id));
    }
};

TEST_F(MetaGraphRequest, ASuccessBodyMustBeOneRecord) {
    // White space around the record is accepted.
    server_.on("GET", "/v21.0/me", {.body = R"( {"id":"1"} )"});
    auto read = get_record<Identity>(kBase, {.segments = {"me"}}, "t", http_, kWording);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, "1");

    // The first object is complete, but a second value after it makes the whole answer a parse
    // failure, so no partly read record is returned.
    server_.on("GET", "/v21.0/me", {.body = R"({"id":"1"} {})"});
    read = get_record<Identity>(kBase, {.segments = {"me"}}, "t", http_, kWording);
    ASSERT_FALSE(read);
    EXPECT_TRUE(
        read.error().message.starts_with("failed to parse the Example Graph API response: "));
}

TEST_F(MetaGraphRequest, NoAnswerFailsWithTheReachText) {
    // Sends each connection to local port 1, where the test relies on nothing listening, so
    // connecting fails without leaving the machine.
    const auto unreachable =
        support::http::ClientFactory::production().route_all_to("127.0.0.1", 1);
    auto body = get(kBase, {.segments = {"me"}}, "t", unreachable, kWording);
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().message.starts_with("failed to reach the Example Graph API: "));
}

}  // namespace
}  // namespace brindlecove::connectors::framework::meta_graph

namespace brindlecove::connectors::framework::meta_graph {
namespace {

// Holds complete phrases for reach, read and parse where Wording has an api name to insert. There
// is no access_denied text, because the exchange does not single out 401 and 403.
constexpr ExchangeWording kExchangeWording{.reach = "failed to reach the token endpoint",
                                           .read = "failed to read the token response",
                                           .parse = "failed to parse the token response",
                                           .token_rejected = kRejected};
// The values contain a space, "&" and "+", characters that would split or alter the query if they
// were sent unencoded.
constexpr Exchange kExchange{.app_id = "app 1", .app_secret = "s&cret", .user_token = "user+tok"};

class MetaGraphExchange : public ::testing::Test {
  protected:
    // Declared before http_ because the factory is made from it.
    testing::FakeServer server_;
    support::http::ClientFactory http_ = server_.client_factory();
};

TEST_F(MetaGraphExchange, SendsTheFourPairsInOrderWithoutAuthorization) {
    server_.on("GET", "/v21.0/oauth/access_token",
               {.body = R"({"access_token":"long","token_type":"bearer","expires_in":5183944})"});
    auto answer = extend_token(kBase, kExchange, http_, kExchangeWording);
    ASSERT_TRUE(answer) << answer.error().message;
    // The token_type member is read past and not kept.
    EXPECT_EQ(*answer, (TokenResponse{"long", 5183944}));
    const auto sent = server_.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    // The user token's "+" has to go out as %2B, since a plain "+" in a query stands for a space,
    // as it does in app+1. The user token travels in the query here, which is why no Authorization
    // header is expected.
    EXPECT_EQ(sent.query(),
              "grant_type=fb_exchange_token&client_id=app+1&client_secret=s%26cret"
              "&fb_exchange_token=user%2Btok");
    EXPECT_FALSE(sent.header("Authorization").has_value());
}

TEST_F(MetaGraphExchange, ReadsTheAnswerStrictly) {
    struct Case {
        std::string body;
        std::optional<TokenResponse> expected;
    };
    // An empty expectation means the text must be refused. A null lifetime counts as missing, and
    // a negative one is passed on as it is, so code using expires_in must cope with -5. The number
    // as a string, a missing token and a repeated token are parse failures.
    const Case cases[] = {
        {R"({"access_token":"t"})", TokenResponse{"t", std::nullopt}},
        {R"({"access_token":"t","expires_in":null})", TokenResponse{"t", std::nullopt}},
        {R"({"access_token":"t","expires_in":-5})", TokenResponse{"t", -5}},
        {R"({"expires_in":60})", std::nullopt},
        {R"({"access_token":"t","expires_in":"60"})", std::nullopt},
        {R"({"access_token":"t","access_token":"u"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        // Calls the reader directly, so these cases check the parsing alone, without a request or
        // a status.
        auto read = read_token_response(c.body, kExchangeWording);
        if (c.expected) {
            ASSERT_TRUE(read) << c.body;
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read) << c.body;
            EXPECT_EQ(read.error().kind, FailureKind::Network);
            EXPECT_TRUE(read.error().message.starts_with("failed to parse the token response: "));
        }
    }
}

TEST_F(MetaGraphExchange, FailuresGoThroughTheGraphErrorReaderAndNeverShowTheAddress) {
    struct Case {
        testing::CannedResponse answer;
        Failure expected;
    };
    // The plain 401 is a Network failure here, where get would ask for a reconnect. The 403 does
    // ask for one, but because of code 190 in its body and not because of the status.
    const Case cases[] = {
        // 401 and 403 are read like any other failure status here.
        {{.status = 401, .body = "nope"},
         {FailureKind::Network, "Meta Graph API request failed with status 401 Unauthorized"}},
        {{.status = 403, .body = R"({"error":{"message":"m","code":190}})"},
         {FailureKind::AuthorizationRequired, std::string(kRejected)}},
        {{.status = 400, .body = R"({"error":{"message":"Bad","code":100}})"},
         {FailureKind::Network, "Meta Graph API request failed (400 Bad Request): Bad"}},
        {{.status = 429, .headers = {{"Retry-After", "3"}}},
         {FailureKind::RateLimited, "Rate limited by the provider. Retry after 3 seconds."}},
    };
    for (const auto& c : cases) {
        server_.on("GET", "/v21.0/oauth/access_token", c.answer);
        auto answer = extend_token(kBase, kExchange, http_, kExchangeWording);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected) << c.answer.status;
    }

    // The answer has a success status but a body that is cut short, so the failure comes from
    // reading, before any parsing.
    server_.on("GET", "/v21.0/oauth/access_token",
               {.body = std::string(4000, 'x'), .cut_body = true});
    auto cut = extend_token(kBase, kExchange, http_, kExchangeWording);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().message.starts_with("failed to read the token response: "));

    auto unreachable = support::http::ClientFactory::production().route_all_to("127.0.0.1", 1);
    auto none = extend_token(kBase, kExchange, unreachable, kExchangeWording);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with("failed to reach the token endpoint: "));
    // The query carries the app secret and the user token, and errors from an HTTP client often
    // quote the address. Both failure texts are therefore searched for each value in its plain and
    // its encoded form.
    for (const auto* text : {&cut.error().message, &none.error().message}) {
        for (const char* secret : {"s&cret", "s%26cret", "user+tok", "user%2Btok"})
            EXPECT_EQ(text->find(secret), std::string::npos) << *text;
    }
}

TEST_F(MetaGraphExchange, TheAnswerIsReadAsTheGraphReaderReadsOne) {
    // The bad byte sits in a member that is not kept. It must be replaced before parsing, as get
    // does, or a good token would be lost over it. An ordinary literal is used because a raw one
    // would not turn \xFF into a byte.
    server_.on("GET", "/v21.0/oauth/access_token",
               {.body = "{\"access_token\":\"long\",\"token_type\":\"bearer\xFF\"}"});
    auto answer = extend_token(kBase, kExchange, http_, kExchangeWording);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->access_token, "long");

    // The same holds for a failure: with the byte replaced the body can be parsed, so code 190 is
    // still found.
    server_.on("GET", "/v21.0/oauth/access_token",
               {.status = 400, .body = "{\"error\":{\"message\":\"caf\xE9\",\"code\":190}}"});
    answer = extend_token(kBase, kExchange, http_, kExchangeWording);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              (Failure{FailureKind::AuthorizationRequired, std::string(kRejected)}));
}

TEST_F(MetaGraphExchange, NoClientFailsWithTheBuildText) {
    auto no_client = server_.client_factory();
    // Naming a missing certificate file does not fail at this line. The error appears when
    // extend_token builds the client, before anything is sent, which is why the request count
    // stays at 0.
    no_client.trust_ca_file("/nonexistent/ca.pem");
    auto answer = extend_token(kBase, kExchange, no_client, kExchangeWording);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, FailureKind::Network);
    EXPECT_TRUE(answer.error().message.starts_with("failed to build HTTP client: "))
        << answer.error().message;
    EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace brindlecove::connectors::framework::meta_graph

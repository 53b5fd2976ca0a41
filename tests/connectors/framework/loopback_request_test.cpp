// The callback server's reading of request heads and its judgement of a request target.

#include "connectors/framework/loopback_request.hpp"

#include <string>

#include <gtest/gtest.h>

namespace brindlecove::connectors::framework::loopback {
namespace {

constexpr Words kRequestWords{
    .connector = "x", .provider = "X", .prefix = "X", .register_hint = "register it"};
// These 32 characters need no percent-encoding, so the tests can paste the state into a query as
// it is and have it compare equal after decoding.
constexpr std::string_view kRequestState = "S-state_0123456789abcdefghijklmn";

TEST(LoopbackRequestTest, HeadsAreReadUpToTheBlankLineWithinTheLimit) {
    struct Case {
        std::string received;
        HeadStatus status;
        // Stays empty unless the head is Complete: a request that is cut short, malformed or too
        // large yields no target.
        std::string target;
    };
    // The filler sizes follow from the text around them: the request line with its line end takes
    // 17 bytes, "X: " 3 and the closing line ends 4, so 24 in all. A filler of kMaxHeadBytes - 24
    // ends the head exactly on the limit and is Complete, while kMaxHeadBytes - 22 overshoots by
    // two bytes and is TooLarge. In the POST case the body after the blank line does not affect
    // the result.
    const Case cases[] = {
        {"GET /callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n", HeadStatus::Complete,
         "/callback?code=a"},
        {"POST /callback HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", HeadStatus::Complete,
         "/callback"},
        {"GET /callback HTTP/1.1\r\nHost: x\r\n", HeadStatus::Incomplete, ""},
        {"", HeadStatus::Incomplete, ""},
        {"GET /callback\r\n\r\n", HeadStatus::Malformed, ""},
        {" /callback HTTP/1.1\r\n\r\n", HeadStatus::Malformed, ""},
        {"GET  HTTP/1.1\r\n\r\n", HeadStatus::Malformed, ""},
        {"G(T /callback HTTP/1.1\r\n\r\n", HeadStatus::Malformed, ""},
        {"GET /callback FTP/1\r\n\r\n", HeadStatus::Malformed, ""},
        {"GET /call\rback HTTP/1.1\r\n\r\n", HeadStatus::Malformed, ""},
        {"GET /call\nback HTTP/1.1\r\n\r\n", HeadStatus::Malformed, ""},
        {"GET /call\tback HTTP/1.1\r\n\r\n", HeadStatus::Malformed, ""},
        {"GET /x HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a'), HeadStatus::TooLarge, ""},
        // The blank line must fall within the limit.
        {"GET /x HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 22, 'a') + "\r\n\r\n",
         HeadStatus::TooLarge, ""},
        {"GET /x HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 24, 'a') + "\r\n\r\n",
         HeadStatus::Complete, "/x"},
    };
    for (const auto& c : cases) {
        const RequestHead head = scan_request_head(c.received);
        // Cut to 40 characters, because some inputs are as long as the whole head limit and would
        // flood the failure output.
        EXPECT_EQ(head.status, c.status) << c.received.substr(0, 40);
        EXPECT_EQ(head.target, c.target) << c.received.substr(0, 40);
    }
}

TEST(LoopbackRequestTest, StateComesBeforeErrorAndCode) {
    const std::string state = "state=" + std::string(kRequestState);
    const Error bad_state{ErrorKind::Other, std::string(kUnexpectedState)};
    struct Case {
        std::string target;
        Page page;
        // Empty when the request settles nothing, as for a favicon; otherwise the code, or the
        // error, that ends the sign-in.
        std::optional<Outcome> outcome;
    };
    // The path is compared as sent, so a trailing slash or an encoded letter (%63 for c) is
    // NotFound. Values are decoded as form data: a%2Bb+c becomes "a+b c". An empty code still
    // counts as a code, but a missing one gives the same error as a wrong state, even when the
    // state is right.
    const Case cases[] = {
        {"/favicon.ico", Page::NotFound, std::nullopt},
        {"/callback/?" + state + "&code=a", Page::NotFound, std::nullopt},
        {"/%63allback?" + state + "&code=a", Page::NotFound, std::nullopt},
        {"http://evil/callback?" + state + "&code=a", Page::NotCompleted, std::nullopt},
        {"/callback?" + state + "&code=abc", Page::Completed, "abc"},
        {"/callback?code=a&" + state + "&code=b", Page::Completed, "b"},
        {"/callback?" + state + "&code=", Page::Completed, ""},
        {"/callback?" + state + "&code=a%2Bb+c", Page::Completed, "a+b c"},
        {"/callback?code=a", Page::NotCompleted, std::unexpected(bad_state)},
        {"/callback?state=other&code=a", Page::NotCompleted, std::unexpected(bad_state)},
        {"/callback?" + state + "x&code=a", Page::NotCompleted, std::unexpected(bad_state)},
        // The last state counts.
        {"/callback?" + state + "&state=other&code=a", Page::NotCompleted,
         std::unexpected(bad_state)},
        {"/callback?" + state, Page::NotCompleted, std::unexpected(bad_state)},
        // error ends the sign-in only with the right state.
        {"/callback?error=access_denied&state=wrong", Page::NotCompleted,
         std::unexpected(bad_state)},
        {"/callback?error=access_denied", Page::NotCompleted, std::unexpected(bad_state)},
        {"/callback?error=access_denied&code=a&" + state, Page::NotCompleted,
         std::unexpected(
             Error{ErrorKind::Cancelled, "X sign-in was not completed (access_denied)."})},
        {"/callback?error=&" + state, Page::NotCompleted,
         std::unexpected(Error{ErrorKind::Cancelled, "X sign-in was not completed ()."})},
    };
    for (const auto& c : cases) {
        const Verdict verdict = judge_callback(c.target, 53688, kRequestState, kRequestWords);
        EXPECT_EQ(verdict.page, c.page) << c.target;
        EXPECT_EQ(verdict.outcome, c.outcome) << c.target;
    }
}

TEST(LoopbackRequestTest, EchoedErrorKeepsOnlyTheErrorCharacters) {
    EXPECT_EQ(echoed_error("access_denied"), "access_denied");
    EXPECT_EQ(echoed_error("a b!#~"), "a b!#~");
    // Quote, backslash, newline, DEL and the two non-ASCII bytes are dropped one by one, while the
    // angle brackets stay, which leaves <xy>.
    EXPECT_EQ(echoed_error("<\"x\\\ny\x7f\xc3\xa9>"), "<xy>");
    // The result is cut to 64 characters, so the 100 given here lose 36.
    EXPECT_EQ(echoed_error(std::string(100, 'e')), std::string(64, 'e'));
    // The text the page would show holds no markup quotes or control bytes from the request.
    const Verdict verdict =
        judge_callback("/callback?state=" + std::string(kRequestState) + "&error=%22%0D%0Aevil", 1,
                       kRequestState, kRequestWords);
    // The filter works on the decoded value: %22%0D%0A turns into a quote, CR and LF, which are
    // dropped, leaving evil. This check is fatal because the next line dereferences the outcome.
    ASSERT_TRUE(verdict.outcome);
    EXPECT_EQ(verdict.outcome->error().message, "X sign-in was not completed (evil).");
}

}  // namespace
}  // namespace brindlecove::connectors::framework::loopback

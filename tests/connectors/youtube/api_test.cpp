// The channel half of the YouTube Data API against a loopback TLS stand-in for Google: the
// requests sent, the answer records read strictly, the mappings, and the exchange's messages.

#include "connectors/youtube/api.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_server.hpp"

namespace brindlecove::connectors::youtube::api {
namespace {

using testing::CannedResponse;
using testing::FakeServer;
using types::YoutubeError;
using types::YoutubeErrorKind;

// Each test scripts a local server with canned answers per path, calls the real fetch functions
// through a client factory that leads their requests to it, and checks the returned value or
// error. Where the request itself matters, the test also reads the server's log of what arrived.
// Answers pass through two stages the tests keep apart: the HTTP exchange, which can refuse, limit
// or break off, and the strict read of the JSON body. Counts travel as text, so their parsing also
// has a table test of its own that needs no server.
constexpr std::string_view kToken = "ya29.token";

// GoogleTest builds a new fixture for each test, so every test starts with an empty request log
// and no scripted answers.
class YoutubeApiTest : public ::testing::Test {
  protected:
    FakeServer server;
    // Must stay below `server`: members are initialised in the order they are declared, and this
    // initialiser calls into the server.
    support::http::ClientFactory http = server.client_factory();

    // Scripts the GET answer for a path. A later call for the same path takes the place of the
    // earlier one, which lets a test walk through several answers in turn.
    void answer(const std::string& path, CannedResponse response) {
        server.on("GET", path, std::move(response));
    }
    // Scripts one channels answer and fetches it at once. The result has two layers: the outer one
    // says whether the fetch failed, the inner optional is empty when the channel is unchanged.
    // Tests therefore dereference twice to reach the data.
    Result<std::optional<ChannelSnippetData>> snippet(std::string body,
                                                      std::optional<std::string> etag = {}) {
        answer("/youtube/v3/channels", {.body = std::move(body)});
        return fetch_channel_snippet(kToken, etag, http);
    }
};

// The extras are pasted in as raw JSON, so a non-empty one must begin with its own comma. For
// example, an item extra of `,"x":1` gives `{"id":"UC1","snippet":{"title":"T"},"x":1}`.
std::string channel_item(const std::string& snippet_extra, const std::string& item_extra = "") {
    return R"({"id":"UC1","snippet":{"title":"T")" + snippet_extra + "}" + item_extra + "}";
}

TEST_F(YoutubeApiTest, SnippetRequestIsConditionalOnlyWithAnEtag) {
    answer("/youtube/v3/channels", {.body = R"({"etag":"e1","items":[)" + channel_item("") + "]}"});
    ASSERT_TRUE(fetch_channel_snippet(kToken, std::nullopt, http));
    // The body is not JSON, so a fetch that tried to parse it would fail. Success here shows that
    // the 304 status settles the outcome first.
    server.on("GET", "/youtube/v3/channels", CannedResponse{.status = 304, .body = "not read"});
    auto unchanged = fetch_channel_snippet(kToken, "e1", http);
    ASSERT_TRUE(unchanged);
    // An empty optional inside a successful result is how "unchanged" is told apart from a
    // failure.
    EXPECT_EQ(*unchanged, std::nullopt);

    const auto sent = server.requests();
    // An ASSERT rather than an EXPECT, because the lines below index into the log and would read
    // past its end if a request were missing.
    ASSERT_EQ(sent.size(), 2u);
    // The comma between the two parts is percent-encoded, so `snippet,contentDetails` arrives as
    // `snippet%2CcontentDetails`.
    EXPECT_EQ(sent[0].target, "/youtube/v3/channels?part=snippet%2CcontentDetails&mine=true");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer ya29.token");
    EXPECT_EQ(sent[0].header("If-None-Match"), std::nullopt);
    EXPECT_EQ(sent[1].header("If-None-Match"), "e1");

    // A refusal of a conditional request is a refusal, not "unchanged".
    server.on("GET", "/youtube/v3/channels", CannedResponse{.status = 401});
    auto refused = fetch_channel_snippet(kToken, "e1", http);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (YoutubeError{YoutubeErrorKind::AuthorizationRequired,
                                             "YouTube access was denied. Please reconnect."}));
}

TEST_F(YoutubeApiTest, SnippetMapping) {
    // The answer holds two channels, and the checks below expect only values of UC1, so the first
    // item is the one mapped. The thumbnail's `width` has no counterpart in the result and must
    // not make the strict read fail.
    auto full =
        snippet(R"({"etag":"e","items":[)" +
                channel_item(R"(,"description":"D","customUrl":"@c","publishedAt":"2020",)"
                             R"("thumbnails":{"high":{"url":"h","width":1},"default":{"url":"d"}})",
                             R"(,"contentDetails":{"relatedPlaylists":{"uploads":"UU1"}})") +
                R"(,{"id":"UC2","snippet":{"title":"second"}}]})");
    ASSERT_TRUE(full) << full.error().message;
    const ChannelSnippetData& data = **full;
    EXPECT_EQ(data.channel_id, "UC1");
    EXPECT_EQ(data.title, "T");
    EXPECT_EQ(data.description, "D");
    EXPECT_EQ(data.custom_url, "@c");
    EXPECT_EQ(data.published_at, "2020");
    // Both `high` and `default` are offered; the larger one is taken.
    EXPECT_EQ(data.thumbnail_url, "h");
    EXPECT_EQ(data.uploads_playlist_id, "UU1");
    EXPECT_EQ(data.etag, "e");

    auto bare = snippet(R"({"items":[)" + channel_item("") + "]}");
    ASSERT_TRUE(bare);
    // A missing description becomes an empty string, while the other missing members below become
    // empty optionals.
    EXPECT_EQ((*bare)->description, "");
    EXPECT_EQ((*bare)->custom_url, std::nullopt);
    EXPECT_EQ((*bare)->published_at, std::nullopt);
    EXPECT_EQ((*bare)->thumbnail_url, std::nullopt);
    EXPECT_EQ((*bare)->etag, std::nullopt);

    // The uploads playlist sits two objects deep. The four cases leave it out at each level in
    // turn and finally set it to null; each time the channel still reads, just without a playlist.
    for (const char* details :
         {"", R"(,"contentDetails":{})", R"(,"contentDetails":{"relatedPlaylists":{}})",
          R"(,"contentDetails":{"relatedPlaylists":{"uploads":null}})"}) {
        auto read = snippet(R"({"items":[)" + channel_item("", details) + "]}");
        ASSERT_TRUE(read) << details;
        EXPECT_EQ((*read)->uploads_playlist_id, std::nullopt) << details;
    }

    struct Thumbs {
        const char* json;
        std::optional<std::string> url;
    };
    // A null size counts as absent, so the search falls through from `medium` to `default`. With
    // both present `medium` wins, and with no size at all there is no URL.
    for (const Thumbs& t : {Thumbs{R"({"default":{"url":"d"}})", "d"},
                            Thumbs{R"({"medium":null,"default":{"url":"d"}})", "d"},
                            Thumbs{R"({"medium":{"url":"m"},"default":{"url":"d"}})", "m"},
                            Thumbs{"null", std::nullopt}, Thumbs{"{}", std::nullopt}}) {
        auto read = snippet(R"({"items":[)" +
                            channel_item(R"(,"thumbnails":)" + std::string(t.json)) + "]}");
        ASSERT_TRUE(read) << t.json;
        EXPECT_EQ((*read)->thumbnail_url, t.url) << t.json;
    }

    const YoutubeError no_channel{types::YoutubeChannelKind::NoChannel,
                                  "This Google account doesn't have a YouTube channel yet. Create "
                                  "one at youtube.com, then reconnect."};
    // An empty list and a missing `items` member mean the same thing. An explicit null does not:
    // the next test expects that to be unreadable.
    for (const char* body : {R"({"items":[]})", R"({"etag":"e"})"}) {
        auto read = snippet(body);
        ASSERT_FALSE(read) << body;
        EXPECT_EQ(read.error(), no_channel) << body;
    }
}

// One fault anywhere in the body fails the whole fetch; no partly filled channel comes back.
TEST_F(YoutubeApiTest, UnreadableAnswersFailTheWholeOperation) {
    const std::string prefix = "failed to parse the YouTube Data API response: ";
    struct Case {
        const char* name;
        std::string body;
        // An empty string here turns this check off, since searching for it succeeds in any
        // message. Those cases then rest on the error kind and the common prefix alone.
        const char* in_message;
    };
    // The last item member cases show how strict the read is: a second `items` is refused even
    // though both copies are equal, and text behind a complete object is refused too.
    const Case cases[] = {
        {"thumbnail without url",
         R"({"items":[)" + channel_item(R"(,"thumbnails":{"high":{"width":1}})") + "]}", "url"},
        {"item without id", R"({"items":[{"snippet":{"title":"T"}}]})", "missing field `id`"},
        {"items null", R"({"items":null})", ""},
        {"repeated member", R"({"items":[],"items":[]})", "duplicate field `items`"},
        {"text after the answer", R"({"items":[]} x)", ""},
        {"not JSON", "<html>", ""},
    };
    for (const Case& c : cases) {
        auto read = snippet(c.body);
        ASSERT_FALSE(read) << c.name;
        // A body that cannot be read is reported under the same kind as a connection failure; only
        // the message prefix tells the two apart.
        EXPECT_EQ(read.error().kind, YoutubeErrorKind::Network) << c.name;
        EXPECT_TRUE(read.error().message.starts_with(prefix)) << read.error().message;
        EXPECT_NE(read.error().message.find(c.in_message), std::string::npos)
            << c.name << ": " << read.error().message;
    }

    // Counts are strings; a number makes the answer unreadable.
    answer("/youtube/v3/channels", {.body = R"({"items":[{"statistics":{"viewCount":5}}]})"});
    // Unlike text that is no valid count, which leaves just that count empty, a count of the wrong
    // JSON type fails the whole fetch.
    auto stats = fetch_channel_statistics(kToken, http);
    ASSERT_FALSE(stats);
    EXPECT_TRUE(stats.error().message.starts_with(prefix));
}

TEST_F(YoutubeApiTest, ExchangeFailures) {
    // Takes the error without looking for success first, so pass it only answers that must make
    // the fetch fail.
    const auto status = [&](CannedResponse r) {
        answer("/youtube/v3/channels", std::move(r));
        return fetch_channel_statistics(kToken, http).error();
    };
    const YoutubeError denied{YoutubeErrorKind::AuthorizationRequired,
                              "YouTube access was denied. Please reconnect."};
    EXPECT_EQ(status({.status = 401}), denied);
    // 403 is treated like 401, and the status decides before the body is parsed: this body is not
    // JSON, yet no parse error appears.
    EXPECT_EQ(status({.status = 403, .body = "not read"}), denied);
    // The body `{}` keeps the case honest: the failure has to come from the status, as the text
    // itself is well-formed JSON.
    EXPECT_EQ(status({.status = 500, .body = "{}"}),
              (YoutubeError{YoutubeErrorKind::Network,
                            "YouTube Data API request failed with status 500 Internal Server "
                            "Error"}));
    // Only the two conditional requests take 304 as "unchanged".
    EXPECT_EQ(status({.status = 304}),
              (YoutubeError{YoutubeErrorKind::Network,
                            "YouTube Data API request failed with status 304 Not Modified"}));

    const std::string with_wait = "Rate limited by the provider. Retry after 30 seconds.";
    const std::string without = "Rate limited by the provider.";
    struct Limited {
        std::optional<std::string> retry_after;
        std::string message;
    };
    // The wait is named only when the header reads as a whole number of seconds; a plus sign and
    // surrounding spaces are accepted. A date, a negative number, an empty value, a digit followed
    // by non-ASCII bytes and a missing header all keep the rate-limit error but drop the sentence
    // about the wait.
    for (const Limited& l :
         {Limited{"30", with_wait}, Limited{"+30", with_wait}, Limited{" 30 ", with_wait},
          Limited{"Wed, 21 Oct 2015 07:28:00 GMT", without}, Limited{"-5", without},
          Limited{"", without}, Limited{"3\xc3\xa9", without}, Limited{std::nullopt, without}}) {
        CannedResponse r{.status = 429};
        // Without a value no header is sent at all, which is a different case from the empty
        // header in the list.
        if (l.retry_after)
            r.headers.emplace_back("Retry-After", *l.retry_after);
        EXPECT_EQ(status(r), (YoutubeError{YoutubeErrorKind::RateLimited, l.message}))
            << l.retry_after.value_or("(none)");
    }

    // The connection ends before the announced body does. The expected prefix says "read", not
    // "parse", so the break must be noticed before the JSON reader sees the text.
    auto cut = status({.body = std::string(4096, 'x'), .cut_body = true});
    EXPECT_EQ(cut.kind, YoutubeErrorKind::Network);
    EXPECT_TRUE(cut.message.starts_with("failed to read the YouTube Data API response: "))
        << cut.message;

    // 400 MiB, streamed: read only up to the body limit, then the same failure as a cut body.
    auto huge = status({.body = R"({"items":[{"statistics":{"viewCount":")",
                        .padding = std::string(1 << 20, '9'),
                        .padding_repeat = 400});
    // The limit of 4194304 bytes is 4 MiB. The opening text plus four of the 1 MiB pieces already
    // exceeds it, so almost all of the 400 pieces are never needed.
    EXPECT_EQ(huge, (YoutubeError{YoutubeErrorKind::Network,
                                  "failed to read the YouTube Data API response: error reading "
                                  "response body: the body is larger than the limit of 4194304 "
                                  "bytes"}));

    // Nothing listens where the requests go.
    auto nowhere = support::http::ClientFactory::production();
    // Sends every connection to port 1 on the local machine, so the test provokes a connection
    // failure without touching the network.
    nowhere.route_all_to("127.0.0.1", 1);
    auto unreachable = fetch_channel_statistics(kToken, nowhere);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, YoutubeErrorKind::Network);
    EXPECT_TRUE(unreachable.error().message.starts_with("failed to reach the YouTube Data API: "))
        << unreachable.error().message;
    // The message must not carry the address of the request, so the host name may not appear
    // anywhere in it.
    EXPECT_EQ(unreachable.error().message.find("googleapis"), std::string::npos);
}

// Unlike the snippet fetch, where an empty list is an error, statistics for no channel are a
// success with every count empty.
TEST_F(YoutubeApiTest, ChannelStatistics) {
    answer("/youtube/v3/channels", {.body = R"({"items":[]})"});
    auto empty = fetch_channel_statistics(kToken, http);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->subscriber_count, std::nullopt);
    EXPECT_EQ(empty->view_count, std::nullopt);
    EXPECT_EQ(server.requests().back().target, "/youtube/v3/channels?part=statistics&mine=true");

    // Each count is read by itself: "12" gives 12, "+7" gives 7, and "1e3" is no whole number and
    // stays empty without harming the others. The set `hiddenSubscriberCount` flag does not
    // suppress the subscriber count, and the empty second item does not replace the first.
    answer("/youtube/v3/channels",
           {.body = R"({"items":[{"statistics":{"subscriberCount":"12","videoCount":"+7",)"
                    R"("viewCount":"1e3","hiddenSubscriberCount":true}},{"statistics":{}}]})"});
    auto stats = fetch_channel_statistics(kToken, http);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->subscriber_count, 12u);
    EXPECT_EQ(stats->video_count, 7u);
    EXPECT_EQ(stats->view_count, std::nullopt);
}

TEST(YoutubeCountTest, ParseCount) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::uint64_t> count;
    };
    // The table marks the edges. 18446744073709551615 is the largest 64-bit value and is accepted;
    // one more gives no count instead of wrapping round to 0. One leading plus and leading zeros
    // are allowed, but a sign without digits, a minus, a second plus and spaces on either side are
    // not.
    const Case cases[] = {
        {"12", 12},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"++1", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_count(c.text), c.count) << c.text.value_or("(absent)");
}

TEST_F(YoutubeApiTest, RecentUploads) {
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += std::string(i == 0 ? "" : ",") + R"({"snippet":{"title":"t"},"contentDetails":{}})";
    answer("/youtube/v3/playlistItems", {.body = R"({"etag":"p1","items":[)" + ten + "]}"});
    // All ten items lack a video ID and are dropped. The space in the playlist ID tests query
    // encoding: it must arrive as a plus sign.
    auto none = fetch_recent_uploads(kToken, "UU 1", std::nullopt, http);
    ASSERT_TRUE(none && *none);
    // The inner optional is set and the list is empty, so "nothing to show" stays distinct from
    // "unchanged", which has no list at all.
    EXPECT_TRUE((*none)->videos.empty());
    EXPECT_EQ((*none)->etag, "p1");
    EXPECT_EQ(server.requests().back().target,
              "/youtube/v3/playlistItems?part=snippet%2CcontentDetails&playlistId=UU+1&"
              "maxResults=10");
    EXPECT_EQ(server.requests().back().header("If-None-Match"), std::nullopt);

    // The four items step through the rules. The first has both dates, the second has no content
    // details and is skipped, the third has only the snippet's date, and the fourth has no date.
    answer(
        "/youtube/v3/playlistItems",
        {.body =
             R"({"items":[)"
             R"({"snippet":{"title":"a","publishedAt":"s1","thumbnails":{"default":{"url":"d"}}},)"
             R"("contentDetails":{"videoId":"v1","videoPublishedAt":"c1"}},)"
             R"({"snippet":{"title":"skipped"}},)"
             R"({"snippet":{"title":"b","publishedAt":"s2"},"contentDetails":{"videoId":"v2"}},)"
             R"({"snippet":{"title":"c"},"contentDetails":{"videoId":"v3"}}]})"});
    auto listed = fetch_recent_uploads(kToken, "UU1", std::nullopt, http);
    // Checks the result and then the optional inside it; the double dereference below needs both
    // to hold.
    ASSERT_TRUE(listed && *listed);
    const auto& videos = (*listed)->videos;
    ASSERT_EQ(videos.size(), 3u);
    // The video's own date c1 wins over the snippet's s1. The next entry falls back to s2, and the
    // last gets an empty string. The three trailing members stay empty, as this listing does not
    // fill them.
    EXPECT_EQ(videos[0], (types::YoutubeVideoSummary{"v1", "a", "d", "c1", {}, {}, {}}));
    EXPECT_EQ(videos[1], (types::YoutubeVideoSummary{"v2", "b", {}, "s2", {}, {}, {}}));
    EXPECT_EQ(videos[2], (types::YoutubeVideoSummary{"v3", "c", {}, "", {}, {}, {}}));
    EXPECT_EQ((*listed)->etag, std::nullopt);

    answer("/youtube/v3/playlistItems", {.status = 304});
    auto unchanged = fetch_recent_uploads(kToken, "UU1", "p1", http);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, std::nullopt);
    EXPECT_EQ(server.requests().back().header("If-None-Match"), "p1");
}

TEST_F(YoutubeApiTest, VideoStatistics) {
    // With no IDs there is nothing to ask for, so the answer is an empty map and the server sees
    // no request.
    auto none = fetch_video_statistics(kToken, {}, http);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(server.request_count(), 0u);

    // Video "a" appears twice, and "c", which is asked for below, does not appear at all.
    answer("/youtube/v3/videos",
           {.body = R"({"items":[{"id":"a","statistics":{"viewCount":"1","likeCount":"2",)"
                    R"("commentCount":"3"}},{"id":"b","statistics":{"viewCount":"5"}},)"
                    R"({"id":"a","statistics":{"viewCount":"9"}}]})"});
    auto stats = fetch_video_statistics(kToken, {"a", "b", "c"}, http);
    ASSERT_TRUE(stats);
    EXPECT_EQ(server.requests().back().target, "/youtube/v3/videos?part=statistics&id=a%2Cb%2Cc");
    // "c" gets no entry, so callers must expect requested IDs to be missing from the map.
    ASSERT_EQ(stats->size(), 2u);
    EXPECT_EQ(stats->at("a").view_count, 9u);  // the later item wins
    // The later item replaces the earlier one whole. Its missing like count is not filled in from
    // the 2 that the first item carried.
    EXPECT_EQ(stats->at("a").like_count, std::nullopt);
    EXPECT_EQ(stats->at("b").view_count, 5u);
    EXPECT_EQ(stats->at("b").like_count, std::nullopt);

    // An item without its `statistics` object is an error here, whereas single counts may be
    // absent, as "b" showed above.
    answer("/youtube/v3/videos", {.body = R"({"items":[{"id":"a"}]})"});
    auto unreadable = fetch_video_statistics(kToken, {"a"}, http);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().message.find("statistics"), std::string::npos)
        << unreadable.error().message;
}

}  // namespace
}  // namespace brindlecove::connectors::youtube::api

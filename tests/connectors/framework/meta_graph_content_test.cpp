// The shared Meta Graph list reads: the cursor paging rule and its budget against a loopback
// Graph server, the Graph time reader, the picture rule, the choice of a post's photos, the
// post and comment conversions, and the merge of a post's conversation.

#include "connectors/framework/meta_graph/content.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_server.hpp"

namespace brindlecove::connectors::framework::meta_graph {
namespace {

// Runs the list readers and JSON conversions over canned answers. The templates under test fill
// the structs below by member name, so a member renamed or retyped here has to keep fitting what
// those templates assign. The paging tests take the whole path, from the request query to parsed
// comments, while the conversion tests parse a text first and then move the parsed item into the
// conversion. The conversation tests need no server, because a lambda answers each read by object
// id.
constexpr Wording kContentWording{.api = "the Example Graph API",
                                  .access_denied = "Access was denied. Please reconnect.",
                                  .token_rejected = "Token rejected."};
constexpr std::string_view kContentBase = "https://graph.facebook.com/v21.0";

// The defaulted comparison lets a test compare whole vectors of media at once; Post and Comment
// have none, so their tests look at single members. An empty image_url marks a photo that came
// without an image and still counts as a photo.
struct Media {
    std::string id;
    std::optional<std::string> image_url;
    bool operator==(const Media&) const = default;
};
struct Post {
    std::string id;
    std::optional<std::string> message;
    std::int64_t created_time_unix = 0;
    std::optional<std::string> permalink_url;
    std::optional<std::string> full_picture;
    // The counts are optional so that a count missing from the answer stays distinct from a
    // reported zero.
    std::optional<std::uint64_t> reactions_count;
    std::optional<std::uint64_t> comments_count;
    std::optional<std::uint64_t> shares_count;
    std::vector<Media> attached_media;
};
struct Comment {
    std::string id;
    std::optional<std::string> message;
    std::optional<std::string> author_name;
    std::optional<std::string> author_picture_url;
    std::int64_t created_time_unix = 0;
    std::optional<std::uint64_t> like_count;
    // A vector of the type being defined is allowed here because std::vector accepts an incomplete
    // element type since C++17.
    std::vector<Comment> replies;
};

// ---- Paging ----

class MetaGraphPaging : public ::testing::Test {
  protected:
    // Page n (1-based) of the comments list answers `body(n)`.
    void serve(std::function<testing::CannedResponse(int)> body) {
        server_.on("GET", "/v21.0/obj/comments", [body](const testing::RecordedRequest& r) {
            const auto at = r.query().find("after=c");
            // The marker "after=c" is seven characters long, so the number starts at at + 7. A
            // request with after=c3 asks for what follows page 3 and gets page 4; one without a
            // cursor gets page 1.
            const int page = at == std::string::npos ? 1 : std::stoi(r.query().substr(at + 7)) + 1;
            return body(page);
        });
    }
    std::expected<std::vector<Comment>, Failure> read(std::size_t budget) {
        return fetch_comments<Comment>(kContentBase, "obj", "token", http_, kContentWording,
                                       budget);
    }
    // Each page holds one comment whose id and time both come from n, so page 3 holds c3 created
    // at 3. An empty paging text leaves the member out, since writing it without a value would
    // make the body invalid JSON.
    static std::string page(int n, std::string paging) {
        return R"({"data":[{"id":"c)" + std::to_string(n) + R"(","created_time":)" +
               std::to_string(n) + "}]" + (paging.empty() ? "" : ",\"paging\":" + paging) + "}";
    }
    // Offers both things a further page needs, a cursor and a next address. The address is only a
    // marker: the following request is expected on the original list path with the cursor added.
    static std::string next(int n) {
        return R"({"cursors":{"after":"c)" + std::to_string(n) + R"("},"next":"https://x"})";
    }
    // Returns the queries in the order the server recorded them, so one comparison checks their
    // text, their order and their number.
    std::vector<std::string> queries() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            out.push_back(r.query());
        return out;
    }

    // Must stay declared before http_, which is built from it: members are initialised in
    // declaration order.
    testing::FakeServer server_;
    support::http::ClientFactory http_ = server_.client_factory();
};

// Each answer offers another page, so nothing but the budget can end the read. With one comment
// per page, a budget of 4 gives four requests and four comments, the last being c4.
TEST_F(MetaGraphPaging, FollowsTheCursorUntilTheBudgetIsSpent) {
    serve([](int n) { return testing::CannedResponse{.body = page(n, next(n))}; });
    auto comments = read(4);
    ASSERT_TRUE(comments) << comments.error().message;
    ASSERT_EQ(comments->size(), 4u);
    EXPECT_EQ(comments->back().id, "c4");
    // The page size stays at 50 even when the budget is 4, and only the cursor changes between
    // requests, appended last. Commas, braces and parentheses are percent-encoded while dots are
    // left as they are.
    const std::string fixed =
        "fields=id%2Cmessage%2Cfrom%7Bid%2Cname%2Cpicture.type%28normal%29%7D%2Ccreated_time%"
        "2Clike_count%2Ccomments.summary%28false%29.limit%2850%29%7Bid%2Cmessage%2Cfrom%7Bid%"
        "2Cname%2Cpicture.type%28normal%29%7D%2Ccreated_time%2Clike_count%7D&filter=toplevel&"
        "limit=50";
    EXPECT_EQ(queries(), (std::vector<std::string>{fixed, fixed + "&after=c1", fixed + "&after=c2",
                                                   fixed + "&after=c3"}));
    // These are lengths before encoding: the comments list decodes from the query above to 174
    // characters. Editing either field list means updating its number here, and for comments the
    // query text too.
    EXPECT_EQ(kCommentsFields.size(), 174u);
    EXPECT_EQ(kPostsFields.size(), 218u);
}

// Going on takes both a next address and an after cursor. The texts cover a next without cursors,
// a cursor without next, empty cursors, a before cursor alone and no paging at all; each must end
// the list normally after one page, not as an error.
TEST_F(MetaGraphPaging, EndsWhenTheAnswerOffersNoUsableNextPage) {
    for (const std::string& paging : {
             std::string(R"({"next":"https://x"})"),
             std::string(R"({"cursors":{"after":"c1"}})"),
             std::string(R"({"cursors":{},"next":"https://x"})"),
             std::string(R"({"cursors":{"before":"b"},"next":"https://x"})"),
             std::string(),
         }) {
        // A fresh server for each text keeps the request count at one per case; the fixture's
        // server would add them up.
        testing::FakeServer server;
        server.on("GET", "/v21.0/obj/comments", {.body = page(1, paging)});
        auto comments = fetch_comments<Comment>(kContentBase, "obj", "token",
                                                server.client_factory(), kContentWording, 4);
        ASSERT_TRUE(comments) << paging;
        EXPECT_EQ(comments->size(), 1u) << paging;
        EXPECT_EQ(server.request_count(), 1u) << paging;
    }
}

// An empty data array does not mean the end of the list, since the paging member decides that.
// Page 1 is empty but offers c1, so page 2 is read and its one comment is the result.
TEST_F(MetaGraphPaging, AnEmptyPageThatOffersMoreIsFollowed) {
    serve([](int n) {
        if (n == 1)
            return testing::CannedResponse{.body = R"({"data":[],"paging":)" + next(1) + "}"};
        return testing::CannedResponse{.body = page(n, "")};
    });
    auto comments = read(4);
    ASSERT_TRUE(comments);
    EXPECT_EQ(comments->size(), 1u);
    EXPECT_EQ(server_.request_count(), 2u);
}

// Pages 1 and 2 were read successfully, yet their comments are not returned: the caller gets an
// error instead of a shortened list. Exactly three requests also shows that page 3 is not tried
// again and page 4 is not asked for.
TEST_F(MetaGraphPaging, AFailedPageFailsTheWholeList) {
    serve([](int n) {
        if (n == 3)
            return testing::CannedResponse{.status = 500, .body = "oops"};
        return testing::CannedResponse{.body = page(n, next(n))};
    });
    auto comments = read(4);
    ASSERT_FALSE(comments);
    EXPECT_EQ(comments.error().message,
              "Meta Graph API request failed with status 500 Internal Server Error");
    EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(MetaGraphPaging, RepliesNestedPastTheDepthLimitFailWithTheParseMessage) {
    std::string nested = R"({"id":"r","created_time":1})";
    // Each round wraps the comment in three more levels: a comment object, its comments object and
    // a data array. After 80 rounds that is 241 levels, and the outer list adds two. The text is
    // well-formed JSON, so depth is the only reason to refuse it.
    for (int i = 0; i < 80; ++i)
        nested = R"({"id":"r","created_time":1,"comments":{"data":[)" + nested + "]}}";
    server_.on("GET", "/v21.0/obj/comments", {.body = R"({"data":[)" + nested + "]}"});
    auto comments = read(4);
    ASSERT_FALSE(comments);
    EXPECT_TRUE(comments.error().message.starts_with(
        "failed to parse the Example Graph API response: recursion limit exceeded"))
        << comments.error().message;
}

// ---- Readers ----

struct Timed {
    // A record with a single member, so that each time text goes through UnixTimestamp as it would
    // inside a larger answer. The template argument on the field picks that reader, while the
    // value lands in a plain integer.
    std::int64_t at = 0;
    static constexpr auto json_fields() {
        return support::json::record<Timed>("Timed",
                                            support::json::field<UnixTimestamp>("at", &Timed::at));
    }
};

TEST(MetaGraphTime, ReadsNumbersDigitsAndBothDateForms) {
    constexpr std::int64_t kNoon = 1'709'294'400;  // 2024-03-01T12:00:00Z
    // The texts carry their own quotes where they are JSON strings, so the same digits are tried
    // as a number and as a string. Offsets are applied, so 13:00 at +0100 is noon UTC, and a
    // fraction is dropped and not rounded: .999 still gives noon.
    const std::pair<const char*, std::int64_t> good[] = {
        {"1709294400", kNoon},
        {"-5", -5},
        {R"("1709294400")", kNoon},
        {R"("+12")", 12},
        {R"("-12")", -12},
        {R"("2024-03-01T12:00:00+0000")", kNoon},
        {R"("2024-03-01T13:00:00+0100")", kNoon},
        {R"("2024-03-01T12:00:00Z")", kNoon},
        {R"("2024-03-01T12:00:00.999Z")", kNoon},
        {R"("2024-03-01T12:00:00+00:00")", kNoon},
    };
    for (const auto& [text, expected] : good) {
        auto read = support::json::from_text<Timed>(std::string(R"({"at":)") + text + "}");
        ASSERT_TRUE(read) << text << ": " << read.error().to_string();
        EXPECT_EQ(read->at, expected) << text;
    }
}

TEST(MetaGraphTime, RefusesOtherTextsAndTypes) {
    // Given for a value that is neither a string nor an integer within 64 signed bits, such as
    // 9223372036854775808, one above the maximum. A string gets a date message instead, even
    // twenty digits: they do not fit an integer, so the text is judged as a date.
    constexpr std::string_view kUntagged = "data did not match any variant of untagged enum Repr";
    const std::pair<const char*, std::string_view> bad[] = {
        {R"("2024-03-01")", "invalid unix timestamp: premature end of input"},
        {R"("")", "invalid unix timestamp: premature end of input"},
        {R"("+")", "invalid unix timestamp: premature end of input"},
        {R"("yesterday")", "invalid unix timestamp: input contains invalid characters"},
        {R"("99999999999999999999")", "invalid unix timestamp: input contains invalid characters"},
        {R"("2024-03-01T12:00:00+00000")",
         "invalid unix timestamp: input contains invalid characters"},
        {R"("2024-13-01T12:00:00Z")", "invalid unix timestamp: input is out of range"},
        {R"("2023-02-29T12:00:00Z")", "invalid unix timestamp: input is out of range"},
        {R"("2024-03-01T12:00:00Z!")", "invalid unix timestamp: trailing input"},
        {"1.5", kUntagged},
        {"1e3", kUntagged},
        {"null", kUntagged},
        {"true", kUntagged},
        {"[]", kUntagged},
        {"{}", kUntagged},
        {"9223372036854775808", kUntagged},
        {"-9223372036854775809", kUntagged},
    };
    for (const auto& [text, reason] : bad) {
        auto read = support::json::from_text<Timed>(std::string(R"({"at":)") + text + "}");
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, reason) << text;
    }
}

TEST(MetaGraphPicture, TheSilhouetteOrNoPictureGivesNone) {
    // A missing silhouette flag counts as false, and a data object without a url parses but yields
    // no picture.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"data":{"url":"u"}})", "u"},
        {R"({"data":{"url":"u","is_silhouette":false}})", "u"},
        {R"({"data":{"url":"u","is_silhouette":true}})", std::nullopt},
        {R"({"data":{}})", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto read = support::json::from_text<PictureField>(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(picture_url(std::move(*read)), expected) << text;
    }
    EXPECT_EQ(picture_url(std::nullopt), std::nullopt);
    // The data wrapper is required, and the flag may be left out but not be null; both are parse
    // errors, unlike the empty results above.
    EXPECT_FALSE(support::json::from_text<PictureField>(R"({"url":"u"})"));
    EXPECT_FALSE(support::json::from_text<PictureField>(R"({"data":{"is_silhouette":null}})"));
}

// ---- Conversions ----

std::vector<Media> media_of(const std::string& attachments) {
    auto read = support::json::from_text<AttachmentsField>(attachments);
    // A non-fatal check, because ASSERT macros need a function returning void. A text that does
    // not parse is therefore recorded as a failure and goes on as absent attachments.
    EXPECT_TRUE(read) << attachments;
    return attached_media<Media>(read ? std::optional(std::move(*read)) : std::nullopt);
}

// Builds one album attachment whose photos are named p0, p1 and so on, without images. The extra
// items come first, so a test can check that unusable entries ahead of the photos do not hide
// them.
std::string album(int photos, const std::string& extra = "") {
    std::string items = extra;
    for (int i = 0; i < photos; ++i)
        items += std::string(items.empty() ? "" : ",") +
                 R"({"media_type":"photo","target":{"id":"p)" + std::to_string(i) + R"("}})";
    return R"({"data":[{"media_type":"album","subattachments":{"data":[)" + items + "]}}]}";
}

TEST(MetaGraphAttachedMedia, OnlyTheFirstPhotoOrAlbumPhotosCount) {
    const std::string photo =
        R"({"media_type":"photo","target":{"id":"ph"},"media":{"image":{"src":"s"}}})";
    EXPECT_EQ(media_of(R"({"data":[)" + photo + "]}"), (std::vector<Media>{{"ph", "s"}}));
    EXPECT_EQ(media_of(R"({"data":[{"media_type":"photo","target":{"id":"ph"}}]})"),
              (std::vector<Media>{{"ph", std::nullopt}}));
    // Only the first attachment is considered, so a photo behind a share gives nothing. The type
    // must match exactly, "Photo" being refused, and a photo without a target id is left out
    // because there would be no object to name.
    for (const std::string& none : {
             std::string(R"({"data":[]})"),
             std::string(R"({})"),
             std::string(R"({"data":[{"media_type":"photo","media":{"image":{"src":"s"}}}]})"),
             std::string(R"({"data":[{"media_type":"Photo","target":{"id":"ph"}}]})"),
             std::string(R"({"data":[{"media_type":"video","target":{"id":"v"}}]})"),
             std::string(R"({"data":[{"target":{"id":"ph"}}]})"),
             std::string(R"({"data":[{"media_type":"share"},)") + photo + "]}",
             std::string(R"({"data":[{"media_type":"album"}]})"),
         }) {
        EXPECT_TRUE(media_of(none).empty()) << none;
    }
    // An album is cut to 50 photos, here from 60.
    EXPECT_EQ(media_of(album(60)).size(), 50u);
    // Inside an album the unusable entries are skipped one by one: a video, a photo without a
    // target and a target without a type. The two photos after them remain, in order.
    const auto skipped = media_of(album(
        2,
        R"({"media_type":"video","target":{"id":"v"}},{"media_type":"photo"},{"target":{"id":"x"}})"));
    EXPECT_EQ(skipped, (std::vector<Media>{{"p0", std::nullopt}, {"p1", std::nullopt}}));
}

TEST(MetaGraphConversions, PostCountsStayAbsentWhenNotGiven) {
    auto bare = support::json::from_text<PostItem>(R"({"id":"p","created_time":3})");
    ASSERT_TRUE(bare);
    const Post post = post_from<Post>(std::move(*bare));
    EXPECT_EQ(post.reactions_count, std::nullopt);
    EXPECT_EQ(post.comments_count, std::nullopt);
    EXPECT_EQ(post.shares_count, std::nullopt);

    // A total of 0 must come through as 0 and not as absent, and the message keeps its surrounding
    // spaces.
    auto full = support::json::from_text<PostItem>(
        R"({"id":"p","created_time":3,"reactions":{"summary":{"total_count":4},"data":[]},)"
        R"("comments":{"summary":{"total_count":0}},"shares":{"count":2},"message":" m "})");
    ASSERT_TRUE(full);
    const Post counted = post_from<Post>(std::move(*full));
    EXPECT_EQ(counted.reactions_count, 4u);
    EXPECT_EQ(counted.comments_count, 0u);
    EXPECT_EQ(counted.shares_count, 2u);
    EXPECT_EQ(counted.message, " m ");

    // The id and the time are required, a reactions object must carry its summary, counts must be
    // whole and not negative, and a repeated member is refused instead of one copy winning.
    for (const char* bad : {
             R"({"created_time":3})",
             R"({"id":"p"})",
             R"({"id":"p","created_time":3,"reactions":{"data":[]}})",
             R"({"id":"p","created_time":3,"shares":{"count":-1}})",
             R"({"id":"p","created_time":3,"shares":{"count":1.5}})",
             R"({"id":"p","id":"q","created_time":3})",
         }) {
        EXPECT_FALSE(support::json::from_text<PostItem>(bad)) << bad;
    }
}

TEST(MetaGraphConversions, CommentsKeepTheirRepliesAndTheAuthorRules) {
    // The author has a silhouette picture, so the name is kept while the picture is dropped. The
    // replies offer a further page, but the conversion has no client to fetch it with and keeps
    // the three replies given, in their order.
    auto item = support::json::from_text<CommentItem>(
        R"({"id":"c","created_time":1,"from":{"id":"u","name":"Ann","picture":{"data":)"
        R"({"url":"pic","is_silhouette":true}}},"comments":{"data":[)"
        R"({"id":"r1","created_time":2},{"id":"r2","created_time":3,"like_count":1},)"
        R"({"id":"r3","created_time":4}],"paging":{"cursors":{"after":"x"},"next":"n"}}})");
    ASSERT_TRUE(item) << item.error().to_string();
    const Comment comment = comment_from<Comment>(std::move(*item));
    EXPECT_EQ(comment.author_name, "Ann");
    EXPECT_EQ(comment.author_picture_url, std::nullopt);
    EXPECT_EQ(comment.like_count, std::nullopt);
    ASSERT_EQ(comment.replies.size(), 3u);
    EXPECT_EQ(comment.replies[1].like_count, 1u);
    EXPECT_TRUE(comment.replies[2].replies.empty());

    auto anonymous = support::json::from_text<CommentItem>(R"({"id":"c","created_time":1})");
    ASSERT_TRUE(anonymous);
    const Comment bare = comment_from<Comment>(std::move(*anonymous));
    EXPECT_EQ(bare.author_name, std::nullopt);
    EXPECT_EQ(bare.author_picture_url, std::nullopt);
    // Leaving out the author is fine, but an author object whose picture is empty fails the whole
    // comment.
    EXPECT_FALSE(support::json::from_text<CommentItem>(
        R"({"id":"c","created_time":1,"from":{"picture":{}}})"));
}

// ---- Conversations ----

struct Refusal {
    // A local error type with just a message, which shows that the merge works with the error of
    // the caller's own read function.
    std::string message;
};
using Read = std::expected<std::vector<Comment>, Refusal>;

Comment at(std::string id, std::int64_t time, std::string message = "") {
    Comment comment;
    comment.id = std::move(id);
    comment.created_time_unix = time;
    comment.message = std::move(message);
    return comment;
}

TEST(MetaGraphConversation, MergesSourcesOnceEachOldestFirstAndNamesFailedPhotos) {
    // Answers for "post" and "ok" and fails for any other id, with the id in the message so that
    // each failure can be told apart. Comment b is in both sources with different texts, which
    // reveals which copy survives.
    const auto fetch = [](std::string_view id) -> Read {
        if (id == "post")
            return std::vector<Comment>{at("b", 20, "post's copy"), at("a", 30)};
        if (id == "ok")
            return std::vector<Comment>{at("b", 20, "photo's copy"), at("c", 10)};
        return std::unexpected(Refusal{"failed to reach: " + std::string(id)});
    };
    auto conversation = read_conversation<Comment>("post", {"ok", "bad1", "bad2"}, fetch);
    ASSERT_TRUE(conversation);
    ASSERT_EQ(conversation->comments.size(), 3u);
    // The times 20 and 30 from the post and 20 and 10 from the photo become c, b, a. The copy of b
    // from the post wins over the one from the photo.
    EXPECT_EQ(conversation->comments[0].id, "c");
    EXPECT_EQ(conversation->comments[1].message, "post's copy");
    EXPECT_EQ(conversation->comments[2].id, "a");
    // One readable photo out of three is enough to set the flag; the two failures are reported in
    // the limitation with their ids and reasons.
    EXPECT_TRUE(conversation->included_media_comments);
    EXPECT_EQ(conversation->limitation,
              "Could not read comments on 2 of this post's attached photo(s) (object bad1: failed "
              "to reach: bad1; object bad2: failed to reach: bad2). Showing the comments that "
              "were available.");

    // A failed photo does not fail the conversation, but with none readable the flag is false. A
    // post without photos has a false flag too, and its empty limitation tells the two apart.
    auto all_failed = read_conversation<Comment>("post", {"bad"}, fetch);
    ASSERT_TRUE(all_failed);
    EXPECT_FALSE(all_failed->included_media_comments);
    auto no_media = read_conversation<Comment>("post", {}, fetch);
    ASSERT_TRUE(no_media);
    EXPECT_FALSE(no_media->included_media_comments);
    EXPECT_EQ(no_media->limitation, std::nullopt);

    // The post itself is the one source that must be readable. Its error is passed on unchanged,
    // although photo "ok" could have been read.
    auto post_failed = read_conversation<Comment>("gone", {"ok"}, fetch);
    ASSERT_FALSE(post_failed);
    EXPECT_EQ(post_failed.error().message, "failed to reach: gone");
}

}  // namespace
}  // namespace brindlecove::connectors::framework::meta_graph

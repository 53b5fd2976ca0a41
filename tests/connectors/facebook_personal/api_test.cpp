// The Facebook profile Graph reads: exact paths, fields and pair orders, the page budgets, the
// refusals and the conversions.

#include "connectors/facebook_personal/api.hpp"

#include <string>

#include "fixture.hpp"

namespace brindlecove::connectors::facebook_personal::api {
namespace {

using brindlecove::testing::CannedResponse;
using types::FacebookPersonalErrorKind;

// Kept percent-encoded because the tests compare the raw query. A limit of 0 beside summary(true)
// asks for the totals of reactions and comments without their rows.
constexpr const char* kPostsQuery =
    "fields=id%2Cmessage%2Ccreated_time%2Cpermalink_url%2Cfull_picture%2Creactions.summary%"
    "28true%29.limit%280%29%2Ccomments.summary%28true%29.limit%280%29%2Cshares%2Cattachments."
    "limit%281%29%7Bmedia_type%2Ctarget%2Cmedia%2Csubattachments.limit%2850%29%7Bmedia_type%"
    "2Ctarget%2Cmedia%7D%7D&limit=25";

// Builds one Graph list answer. With more set it carries a next link and a cursor; the link is
// only a marker here, and the cursor is what the following request sends as after. Without it
// there is no paging object at all. The items are pasted in as they are, so they must already be
// valid JSON.
std::string page(const std::string& items, bool more, const std::string& cursor = "C") {
    std::string body = R"({"data":[)" + items + "]";
    if (more)
        body += R"(,"paging":{"next":"https://x","cursors":{"after":")" + cursor + R"("}})";
    return body + "}";
}

class FacebookPersonalApiTest : public testing::FacebookPersonalTest {};

TEST_F(FacebookPersonalApiTest, TheProfileDropsASilhouetteAndPermissionsKeepOnlyGranted) {
    server_.on("GET", testing::kMe,
               {.body = R"({"id":"U1","name":"Ann","picture":{"data":{"url":"https://p",)"
                        R"("is_silhouette":true}}})"});
    auto profile = fetch_personal_profile("tok", http_);
    ASSERT_TRUE(profile) << profile.error().message;
    // A silhouette is Facebook's placeholder picture, so its URL is dropped and the profile has
    // none, although the answer carried one.
    EXPECT_EQ(*profile, (PersonalProfile{"U1", "Ann", std::nullopt}));
    const auto sent = server_.requests_to(testing::kMe).at(0);
    EXPECT_EQ(sent.query(), "fields=id%2Cname%2Cpicture.type%28large%29");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");

    server_.on("GET", testing::kPermissions,
               {.body = R"({"data":[{"permission":"user_posts","status":"granted"},)"
                        R"({"permission":"user_photos","status":"declined"},)"
                        R"({"permission":"user_videos","status":"Granted"}]})"});
    // The status is matched exactly: "declined" is left out, and so is "Granted" with a capital.
    EXPECT_EQ(fetch_granted_permissions("tok", http_),
              (std::unordered_set<std::string>{"user_posts"}));
    server_.on("GET", testing::kPermissions, {.body = "{}"});
    // An answer without a data key reads as no permissions and still succeeds, whereas an explicit
    // null, tested next, fails the read. Callers can so tell an empty grant from a malformed
    // answer.
    EXPECT_EQ(fetch_granted_permissions("tok", http_), std::unordered_set<std::string>{});
    server_.on("GET", testing::kPermissions, {.body = R"({"data":null})"});
    EXPECT_FALSE(fetch_granted_permissions("tok", http_));
}

TEST_F(FacebookPersonalApiTest, ABadByteInTheProfileBecomesAReplacementCharacter) {
    // The literal is split after the escape because a hex escape takes every hex digit that
    // follows, and the "e" is one. As UTF-8, the byte E9 opens a three-byte sequence that "e"
    // cannot continue, so only that byte is replaced and the letter stays.
    server_.on("GET", testing::kMe,
               {.body = "{\"id\":\"U1\",\"name\":\"Ren\xE9"
                        "e\"}"});
    auto profile = fetch_personal_profile("tok", http_);
    ASSERT_TRUE(profile) << profile.error().message;
    EXPECT_EQ(profile->name,
              "Ren\uFFFD"
              "e");
}

TEST_F(FacebookPersonalApiTest, RefusalsAndFailuresOfARead) {
    struct Case {
        CannedResponse answer;
        FacebookPersonalErrorKind kind;
        std::string message;
    };
    // The first row shows the order of the checks: status 403 gives the access-denied message even
    // though the body holds code 190, which under status 400 gives the expired message. The last
    // two rows are readable JSON that does not fit a profile: one has no name, the other a picture
    // without its data.
    const Case cases[] = {
        {{.status = 403, .body = R"({"error":{"message":"x","code":190}})"},
         FacebookPersonalErrorKind::AuthorizationRequired,
         "Facebook access was denied. Please reconnect."},
        {{.status = 400, .body = R"({"error":{"message":"x","code":190}})"},
         FacebookPersonalErrorKind::AuthorizationRequired,
         "Your Facebook authorization has expired or was revoked. Please reconnect."},
        // A byte that is not UTF-8 in the message leaves the code readable.
        {{.status = 400, .body = "{\"error\":{\"message\":\"x\xFF\",\"code\":190}}"},
         FacebookPersonalErrorKind::AuthorizationRequired,
         "Your Facebook authorization has expired or was revoked. Please reconnect."},
        {{.body = R"({"id":"U1"})"},
         FacebookPersonalErrorKind::Network,
         "failed to parse the Facebook Graph API response: "},
        {{.body = R"({"id":"U1","name":"A","picture":{}})"},
         FacebookPersonalErrorKind::Network,
         "failed to parse the Facebook Graph API response: "},
    };
    for (const Case& c : cases) {
        server_.on("GET", testing::kMe, c.answer);
        auto profile = fetch_personal_profile("tok", http_);
        ASSERT_FALSE(profile);
        EXPECT_EQ(profile.error().kind, c.kind);
        // Only the start is compared, because the parser's own detail may follow the fixed text.
        EXPECT_TRUE(profile.error().message.starts_with(c.message)) << profile.error().message;
    }
}

TEST_F(FacebookPersonalApiTest, PostsReadTwoPagesAtMostWithSinceBeforeAfter) {
    // Every answer claims there is more, so the read can only stop at its own page budget. The
    // missing after pair is how the handler recognises the first request.
    server_.on("GET", testing::kPosts, [&](const brindlecove::testing::RecordedRequest& r) {
        const bool first = r.query().find("after=") == std::string::npos;
        return CannedResponse{
            .body = page(first ? R"({"id":"p1","created_time":"2024-01-31T12:34:56+0000",)"
                                 R"("shares":{"count":0},"attachments":{"data":[{"media_type":)"
                                 R"("album","subattachments":{"data":[{"media_type":"video",)"
                                 R"("target":{"id":"v"}},{"media_type":"photo","target":)"
                                 R"({"id":"ph"},"media":{"image":{"src":"https://i"}}}]}}]}})"
                               : R"({"id":"p2","created_time":5,"reactions":{"summary":)"
                                 R"({"total_count":3}}})",
                         true)};
    });
    auto posts = fetch_personal_posts("tok", 100, http_);
    ASSERT_TRUE(posts) << posts.error().message;
    ASSERT_EQ(posts->size(), 2u);
    // The time 12:34:56 is 45,296 seconds into a day that starts at 1706659200, which gives
    // 1706704496. A share count of 0 is kept as a real zero. Of the album's two entries only the
    // photo becomes attached media; the video is skipped.
    EXPECT_EQ((*posts)[0], (types::FacebookPersonalPost{.id = "p1",
                                                        .created_time_unix = 1706704496,
                                                        .shares_count = 0,
                                                        .attached_media = {{"ph", "https://i"}}}));
    // This post gives created_time as the number 5 and is still accepted. It has no shares object,
    // so its count is absent, not 0.
    EXPECT_EQ((*posts)[1].reactions_count, 3u);
    EXPECT_FALSE((*posts)[1].shares_count);
    const auto sent = server_.requests_to(testing::kPosts);
    ASSERT_EQ(sent.size(), 2u);
    // The since pair is repeated on the second page and stands before after, whose value C comes
    // from the first answer's cursor.
    EXPECT_EQ(sent[0].query(), std::string(kPostsQuery) + "&since=100");
    EXPECT_EQ(sent[1].query(), std::string(kPostsQuery) + "&since=100&after=C");

    server_.on("GET", testing::kPosts, {.body = page(R"({"id":"p","created_time":1})", false)});
    ASSERT_TRUE(fetch_personal_posts("tok", std::nullopt, http_));
    // Without a start time no since pair is sent at all. This is the latest request on the path,
    // since the two earlier ones are still on record.
    EXPECT_EQ(server_.requests_to(testing::kPosts).back().query(), kPostsQuery);
}

TEST_F(FacebookPersonalApiTest, PhotosAndVideosCarryTheirPairsAndAFailedPageFailsTheRead) {
    // The time arrives as digits in a string here, and "7" is read as 7 seconds, so posts and
    // photos together cover the date text, number and numeric string forms.
    server_.on("GET", testing::kPhotos,
               {.body = page(R"({"id":"f","picture":"t","created_time":"7"})", false)});
    auto photos = fetch_personal_photos("tok", std::nullopt, http_);
    ASSERT_TRUE(photos) << photos.error().message;
    EXPECT_EQ(*photos, (std::vector<types::FacebookPersonalPhoto>{
                           {.id = "f", .thumbnail_url = "t", .created_time_unix = 7}}));
    EXPECT_EQ(server_.requests_to(testing::kPhotos).at(0).query(),
              "fields=id%2Cpicture%2Csource%2Clink%2Ccreated_time&type=uploaded&limit=25");

    // The first page succeeds and promises another, and that one answers 500. The video already
    // read is not returned: a partial list could pass for the complete one.
    server_.on("GET", testing::kVideos, [](const brindlecove::testing::RecordedRequest& r) {
        if (r.query().find("after=") != std::string::npos)
            return CannedResponse{.status = 500};
        return CannedResponse{.body = page(R"({"id":"v","created_time":1})", true)};
    });
    auto videos = fetch_personal_videos("tok", 3, http_);
    ASSERT_FALSE(videos);
    EXPECT_EQ(videos.error().message,
              "Meta Graph API request failed with status 500 Internal Server Error");
    EXPECT_EQ(server_.requests_to(testing::kVideos).at(0).query(),
              "fields=id%2Ctitle%2Cdescription%2Cpicture%2Ccreated_time%2Cpermalink_url&limit=25&"
              "since=3");
}

TEST_F(FacebookPersonalApiTest, CommentsReadFourPagesUnderOneEncodedSegment) {
    // The server matches the decoded path, while the check on the raw target below looks at what
    // was really sent. The reply list has its own next link and cursor R, to see whether the read
    // follows it.
    server_.on("GET", "/v21.0/a.b/?c/comments",
               {.body = page(R"({"id":"c","created_time":1,"from":{"name":"N","picture":)"
                             R"({"data":{"url":"https://u"}}},"like_count":0,"comments":{)"
                             R"("data":[{"id":"r","created_time":2}],"paging":{"next":"x",)"
                             R"("cursors":{"after":"R"}}}})",
                             true)});
    auto comments = fetch_comments("tok", "a.b/?c", http_);
    ASSERT_TRUE(comments) << comments.error().message;
    // Four pages of one comment each, all with the same id, give four entries, so repeated ids are
    // not merged.
    EXPECT_EQ(comments->size(), 4u);
    // Takes the requests on all paths, not only this one. Exactly four means the pages used them
    // up and the cursor of the replies was not followed.
    const auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 4u);
    // The id has to stay one path segment. Sent raw, its slash would split the path and its
    // question mark would start the query, addressing another object; the dot is encoded as well.
    EXPECT_TRUE(sent[0].target.starts_with("/v21.0/a%2Eb%2F%3Fc/comments?")) << sent[0].target;
    EXPECT_EQ(sent[0].query(),
              "fields=id%2Cmessage%2Cfrom%7Bid%2Cname%2Cpicture.type%28normal%29%7D%2Ccreated_"
              "time%2Clike_count%2Ccomments.summary%28false%29.limit%2850%29%7Bid%2Cmessage%"
              "2Cfrom%7Bid%2Cname%2Cpicture.type%28normal%29%7D%2Ccreated_time%2Clike_count%7D&"
              "filter=toplevel&limit=50");
    // Fields the answer lacks keep their defaults, so the reply compares equal with only an id and
    // a time, while a like_count of 0 is kept as a value.
    EXPECT_EQ(comments->at(0),
              (types::FacebookPersonalComment{.id = "c",
                                              .author_name = "N",
                                              .author_picture_url = "https://u",
                                              .created_time_unix = 1,
                                              .like_count = 0,
                                              .replies = {{.id = "r", .created_time_unix = 2}}}));
}

}  // namespace
}  // namespace brindlecove::connectors::facebook_personal::api

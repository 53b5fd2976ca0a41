#pragma once

// Posts and comments as the Graph API answers them, for every Meta connector that reads them
// (the Facebook Pages and the Facebook profile): the wire records, the two list reads with the
// connector's request budget, the choice of a post's attached photos, the conversions into the
// connector's own records, and the merge of a post's conversation from the post's comments and
// its photos' comments.
//
// The connector's records are named by their members: a post record has `id`, `message`,
// `created_time_unix`, `permalink_url`, `full_picture`, `reactions_count`, `comments_count`,
// `shares_count` and `attached_media` (a list of records with `id` and `image_url`); a comment
// record has `id`, `message`, `author_name`, `author_picture_url`, `created_time_unix`,
// `like_count` and `replies` (a list of comment records).
//
// Reading is strict: a required member missing, a member of the wrong type or a member given
// twice anywhere fails the whole answer; members the records do not name are skipped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connectors/framework/meta_graph/graph.hpp"
#include "connectors/framework/meta_graph/paging.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::framework::meta_graph {

// ---- Wire records ----

struct SummaryCount {
    std::uint64_t total_count = 0;

    static constexpr auto json_fields() {
        return support::json::record<SummaryCount>(
            "SummaryCount", support::json::field("total_count", &SummaryCount::total_count));
    }
};

// A summarised edge (`reactions`, `comments`); its `data` is not read.
struct SummaryField {
    SummaryCount summary;

    static constexpr auto json_fields() {
        return support::json::record<SummaryField>(
            "SummaryField", support::json::field("summary", &SummaryField::summary));
    }
};

struct SharesField {
    std::uint64_t count = 0;

    static constexpr auto json_fields() {
        return support::json::record<SharesField>(
            "SharesField", support::json::field("count", &SharesField::count));
    }
};

struct AttachmentTarget {
    std::optional<std::string> id;

    static constexpr auto json_fields() {
        return support::json::record<AttachmentTarget>(
            "AttachmentTarget", support::json::field("id", &AttachmentTarget::id));
    }
};

struct MediaImage {
    std::optional<std::string> src;

    static constexpr auto json_fields() {
        return support::json::record<MediaImage>("MediaImage",
                                                 support::json::field("src", &MediaImage::src));
    }
};

struct MediaField {
    std::optional<MediaImage> image;

    static constexpr auto json_fields() {
        return support::json::record<MediaField>("MediaField",
                                                 support::json::field("image", &MediaField::image));
    }
};

// One item of an album.
struct SubattachmentItem {
    std::optional<std::string> media_type;
    std::optional<AttachmentTarget> target;
    std::optional<MediaField> media;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = SubattachmentItem;
        return support::json::record<S>("SubattachmentItem", field("media_type", &S::media_type),
                                        field("target", &S::target), field("media", &S::media));
    }
};

struct SubattachmentsField {
    std::vector<SubattachmentItem> data;

    static constexpr auto json_fields() {
        return support::json::record<SubattachmentsField>(
            "SubattachmentsField",
            support::json::field("data", &SubattachmentsField::data).or_empty());
    }
};

struct AttachmentItem {
    std::optional<std::string> media_type;
    std::optional<AttachmentTarget> target;
    std::optional<MediaField> media;
    std::optional<SubattachmentsField> subattachments;

    static constexpr auto json_fields() {
        using support::json::field;
        using A = AttachmentItem;
        return support::json::record<A>("AttachmentItem", field("media_type", &A::media_type),
                                        field("target", &A::target), field("media", &A::media),
                                        field("subattachments", &A::subattachments));
    }
};

struct AttachmentsField {
    std::vector<AttachmentItem> data;

    static constexpr auto json_fields() {
        return support::json::record<AttachmentsField>(
            "AttachmentsField", support::json::field("data", &AttachmentsField::data).or_empty());
    }
};

struct PostItem {
    std::string id;
    std::optional<std::string> message;
    std::int64_t created_time = 0;
    std::optional<std::string> permalink_url;
    std::optional<std::string> full_picture;
    std::optional<SummaryField> reactions;
    std::optional<SummaryField> comments;
    std::optional<SharesField> shares;
    std::optional<AttachmentsField> attachments;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = PostItem;
        return support::json::record<P>(
            "PostItem", field("id", &P::id), field("message", &P::message),
            field<UnixTimestamp>("created_time", &P::created_time),
            field("permalink_url", &P::permalink_url), field("full_picture", &P::full_picture),
            field("reactions", &P::reactions), field("comments", &P::comments),
            field("shares", &P::shares), field("attachments", &P::attachments));
    }
};

struct PostsListResponse {
    std::vector<PostItem> data;
    std::optional<Paging> paging;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<PostsListResponse>(
            "PostsListResponse", field("data", &PostsListResponse::data).or_empty(),
            field("paging", &PostsListResponse::paging));
    }
};

// The commenter; the request asks for its id too, which nothing reads.
struct CommentFromField {
    std::optional<std::string> name;
    std::optional<PictureField> picture;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<CommentFromField>(
            "CommentFromField", field("name", &CommentFromField::name),
            field("picture", &CommentFromField::picture));
    }
};

struct CommentItem;

// One page of comments, and also the replies nested in a comment (whose paging is never
// followed). The nesting is bounded by the parse's depth limit.
struct CommentsField {
    std::vector<CommentItem> data;
    std::optional<Paging> paging;

    static constexpr auto json_fields();
};

struct CommentItem {
    std::string id;
    std::optional<std::string> message;
    std::optional<CommentFromField> from;
    std::int64_t created_time = 0;
    std::optional<std::uint64_t> like_count;
    std::optional<CommentsField> comments;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = CommentItem;
        return support::json::record<C>(
            "CommentItem", field("id", &C::id), field("message", &C::message),
            field("from", &C::from), field<UnixTimestamp>("created_time", &C::created_time),
            field("like_count", &C::like_count), field("comments", &C::comments));
    }
};

constexpr auto CommentsField::json_fields() {
    using support::json::field;
    return support::json::record<CommentsField>("CommentsField",
                                                field("data", &CommentsField::data).or_empty(),
                                                field("paging", &CommentsField::paging));
}

// ---- Requests ----

// The posts fields: totals of reactions and comments only, the first attachment, at most 50
// album items.
inline constexpr std::string_view kPostsFields =
    "id,message,created_time,permalink_url,full_picture,reactions.summary(true).limit(0),"
    "comments.summary(true).limit(0),shares,attachments.limit(1){media_type,target,media,"
    "subattachments.limit(50){media_type,target,media}}";
inline constexpr std::string_view kPostsLimit = "25";

// The comments fields: the author with a normal-size picture, and up to 50 replies with the
// same fields (the replies asked for no replies of their own).
inline constexpr std::string_view kCommentsFields =
    "id,message,from{id,name,picture.type(normal)},created_time,like_count,"
    "comments.summary(false).limit(50){id,message,from{id,name,picture.type(normal)},"
    "created_time,like_count}";
inline constexpr std::string_view kCommentsLimit = "50";

// The most album photos one post takes.
inline constexpr std::size_t kMaxAlbumPhotos = 50;

// ---- Conversions ----

// A post's photos: only the first attachment counts. "photo" with a target id gives that one;
// "album" gives its "photo" items with a target id, the first 50 of them; anything else none.
// Kinds are compared byte for byte.
template <class Media>
std::vector<Media> attached_media(std::optional<AttachmentsField>&& attachments) {
    std::vector<Media> out;
    if (!attachments || attachments->data.empty())
        return out;
    AttachmentItem& first = attachments->data.front();
    const auto image_of = [](std::optional<MediaField>& media) -> std::optional<std::string> {
        if (!media || !media->image)
            return std::nullopt;
        return std::move(media->image->src);
    };
    const auto take = [&](std::optional<AttachmentTarget>& target,
                          std::optional<MediaField>& media) {
        if (!target || !target->id)
            return false;
        out.push_back(Media{std::move(*target->id), image_of(media)});
        return true;
    };
    if (first.media_type == std::optional<std::string>("photo")) {
        take(first.target, first.media);
    } else if (first.media_type == std::optional<std::string>("album") && first.subattachments) {
        for (auto& item : first.subattachments->data) {
            if (out.size() == kMaxAlbumPhotos)
                break;
            if (item.media_type == std::optional<std::string>("photo"))
                take(item.target, item.media);
        }
    }
    return out;
}

template <class Post>
Post post_from(PostItem&& item) {
    using Media = typename decltype(Post::attached_media)::value_type;
    Post post{};
    post.id = std::move(item.id);
    post.message = std::move(item.message);
    post.created_time_unix = item.created_time;
    post.permalink_url = std::move(item.permalink_url);
    post.full_picture = std::move(item.full_picture);
    if (item.reactions)
        post.reactions_count = item.reactions->summary.total_count;
    if (item.comments)
        post.comments_count = item.comments->summary.total_count;
    if (item.shares)
        post.shares_count = item.shares->count;
    post.attached_media = attached_media<Media>(std::move(item.attachments));
    return post;
}

// Replies are converted by the same rule, to the depth the answer nests them; their paging is
// dropped.
template <class Comment>
Comment comment_from(CommentItem&& item) {
    Comment comment{};
    comment.id = std::move(item.id);
    comment.message = std::move(item.message);
    if (item.from) {
        comment.author_name = std::move(item.from->name);
        comment.author_picture_url = picture_url(std::move(item.from->picture));
    }
    comment.created_time_unix = item.created_time;
    comment.like_count = item.like_count;
    if (item.comments) {
        comment.replies.reserve(item.comments->data.size());
        for (auto& reply : item.comments->data)
            comment.replies.push_back(comment_from<Comment>(std::move(reply)));
    }
    return comment;
}

// ---- Reads ----

// The posts under `segments` (such as {page id, "posts"}): `fields`, `limit` = 25, `since`
// when given, then `after`; at most `budget` requests.
template <class Post>
std::expected<std::vector<Post>, Failure> fetch_posts(std::string_view base,
                                                      std::vector<std::string> segments,
                                                      std::string_view access_token,
                                                      const support::http::ClientFactory& http,
                                                      const Wording& wording, std::size_t budget,
                                                      std::optional<std::int64_t> since = {}) {
    Request request{
        .segments = std::move(segments),
        .query = {{"fields", std::string(kPostsFields)}, {"limit", std::string(kPostsLimit)}}};
    if (since)
        request.query.emplace_back("since", std::to_string(*since));
    return get_paged<PostsListResponse>(
        base, request, access_token, http, wording, budget,
        [](PostItem&& item) { return post_from<Post>(std::move(item)); });
}

// The top-level comments of one object, each with its replies: `fields`, `filter` =
// "toplevel", `limit` = 50, then `after`; at most `budget` requests.
template <class Comment>
std::expected<std::vector<Comment>, Failure> fetch_comments(
    std::string_view base, std::string_view object_id, std::string_view access_token,
    const support::http::ClientFactory& http, const Wording& wording, std::size_t budget) {
    const Request request{.segments = {std::string(object_id), "comments"},
                          .query = {{"fields", std::string(kCommentsFields)},
                                    {"filter", "toplevel"},
                                    {"limit", std::string(kCommentsLimit)}}};
    return get_paged<CommentsField>(
        base, request, access_token, http, wording, budget,
        [](CommentItem&& item) { return comment_from<Comment>(std::move(item)); });
}

// ---- Lists ----

// A cached list and a fetched one merged by `id`: every cached item, then every fetched one, a
// later item replacing an earlier one of the same id in its place (so a fetched item wins);
// then newest first by `created_time_unix`, stably (equal times keep that order), and the first
// `cap` kept.
template <class Item>
std::vector<Item> merge_by_id(std::vector<Item> cached, std::vector<Item> fetched,
                              std::size_t cap) {
    std::vector<Item> merged;
    merged.reserve(cached.size() + fetched.size());
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(cached.size() + fetched.size());
    const auto add = [&](Item& item) {
        const auto [at, inserted] = position.try_emplace(item.id, merged.size());
        if (inserted)
            merged.push_back(std::move(item));
        else
            merged[at->second] = std::move(item);
    };
    for (auto& item : cached)
        add(item);
    for (auto& item : fetched)
        add(item);
    std::stable_sort(merged.begin(), merged.end(), [](const Item& a, const Item& b) {
        return a.created_time_unix > b.created_time_unix;
    });
    if (merged.size() > cap)
        merged.resize(cap);
    return merged;
}

// ---- Conversations ----

// The comments of every source, in source order and each source's order, the first comment
// seen under an id kept (a comment read through the post wins over its copy read through a
// photo), then sorted oldest first, stably. No cap.
template <class Comment>
std::vector<Comment> merge_comment_sources(std::vector<std::vector<Comment>>&& sources) {
    std::vector<Comment> kept;
    std::set<std::string, std::less<>> seen;
    for (auto& source : sources) {
        for (auto& comment : source) {
            if (seen.insert(comment.id).second)
                kept.push_back(std::move(comment));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Comment& a, const Comment& b) {
        return a.created_time_unix < b.created_time_unix;
    });
    return kept;
}

// "Could not read comments on {count} of this post's attached photo(s) ({failures joined by
// "; "}). Showing the comments that were available."
std::string limitation_sentence(const std::vector<std::string>& failures);

template <class Comment>
struct Conversation {
    std::vector<Comment> comments;
    bool included_media_comments = false;   // at least one photo's comments were read
    std::optional<std::string> limitation;  // none when no photo's read failed
};

// The post's comments (its failure is the answer), then each photo's in the order given (a
// failure becomes "object {id}: {message}" in the limitation), merged. `fetch(id)` answers an
// object's comments or an error with a `message`.
template <class Comment, class Fetch>
auto read_conversation(std::string_view post_id, const std::vector<std::string>& media_ids,
                       Fetch fetch)
    -> std::expected<Conversation<Comment>,
                     typename decltype(fetch(std::string_view()))::error_type> {
    auto own = fetch(post_id);
    if (!own)
        return std::unexpected(std::move(own.error()));
    std::vector<std::vector<Comment>> sources;
    sources.push_back(std::move(*own));
    Conversation<Comment> conversation;
    std::vector<std::string> failures;
    for (const auto& media_id : media_ids) {
        auto read = fetch(media_id);
        if (read) {
            sources.push_back(std::move(*read));
            conversation.included_media_comments = true;
        } else {
            failures.push_back("object " + media_id + ": " + read.error().message);
        }
    }
    conversation.comments = merge_comment_sources(std::move(sources));
    if (!failures.empty())
        conversation.limitation = limitation_sentence(failures);
    return conversation;
}

}  // namespace brindlecove::connectors::framework::meta_graph

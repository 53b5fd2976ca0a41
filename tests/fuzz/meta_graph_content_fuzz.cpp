// The Graph's posts and comments answers, converted into the Facebook Pages records: the first
// byte picks the reader (posts list or comments page), the rest is the body. A read never crashes;
// what reads converts without failing, a post keeps at most 50 photos, and a comment tree converts
// to the depth it was read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "connectors/facebook/types.hpp"
#include "connectors/framework/meta_graph/content.hpp"

namespace meta_graph = brindlecove::connectors::framework::meta_graph;

namespace {

using Post = brindlecove::connectors::facebook::types::FacebookPost;
using Comment = brindlecove::connectors::facebook::types::FacebookComment;

std::size_t count(const std::vector<Comment>& comments) {
    std::size_t n = comments.size();
    for (const auto& c : comments)
        n += count(c.replies);
    return n;
}
std::size_t count(const std::vector<meta_graph::CommentItem>& items) {
    std::size_t n = items.size();
    for (const auto& c : items)
        n += c.comments ? count(c.comments->data) : 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        auto read = brindlecove::support::json::from_text<meta_graph::PostsListResponse>(body);
        if (!read)
            return 0;
        for (auto& item : read->data) {
            const std::string id = item.id;
            const Post post = meta_graph::post_from<Post>(std::move(item));
            FUZZ_CHECK(post.id == id);
            FUZZ_CHECK(post.attached_media.size() <= meta_graph::kMaxAlbumPhotos);
        }
    } else {
        auto read = brindlecove::support::json::from_text<meta_graph::CommentsField>(body);
        if (!read)
            return 0;
        const std::size_t items = count(read->data);
        std::vector<std::vector<Comment>> sources(1);
        for (auto& item : read->data)
            sources[0].push_back(meta_graph::comment_from<Comment>(std::move(item)));
        FUZZ_CHECK(count(sources[0]) == items);
        const auto merged = meta_graph::merge_comment_sources(std::move(sources));
        for (std::size_t i = 1; i < merged.size(); ++i)
            FUZZ_CHECK(merged[i - 1].created_time_unix <= merged[i].created_time_unix);
    }
    return 0;
}

// The answers TikTok sends the connector: the first byte picks the reader (the user-info answer,
// the video-list answer, the token endpoint's answer, its refusal), the rest is the body. A read
// never crashes; an answer that passes the answer rule becomes page records, which written and
// read back are equal; a refusal always has a message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/tiktok/api.hpp"
#include "connectors/tiktok/oauth.hpp"
#include "read_back.hpp"

namespace api = brindlecove::connectors::tiktok::api;
namespace oauth = brindlecove::connectors::tiktok::oauth;
namespace json = brindlecove::support::json;

template <class Record>
void written_reads_back(const Record& record) {
    auto again = json::from_text<Record>(json::to_text(record));
    FUZZ_CHECK(again && *again == record);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto status = static_cast<std::uint16_t>(data[0] < 128 ? 200 : 300 + data[0]);
    const api::Answer answer{.status = status, .retry_after = "3", .body = std::string(body)};
    switch (data[0] % 4) {
        case 0:
            if (auto read = api::judge<api::UserInfoResponse>(answer))
                written_reads_back(api::to_profile(std::move(read->data.user)));
            else
                FUZZ_CHECK(!read.error().message.empty());
            break;
        case 1:
            if (auto read = api::judge<api::VideoListResponse>(answer)) {
                for (auto& item : read->data.videos)
                    written_reads_back(api::to_video_summary(std::move(item)));
            } else {
                FUZZ_CHECK(!read.error().message.empty());
            }
            break;
        case 2:
            brindlecove::fuzz::read_back<oauth::TikTokErrorBody>(body);
            (void)json::from_text<oauth::TokenResponse>(body);
            break;
        default:
            FUZZ_CHECK(!oauth::refusal_error(status, body).message.empty());
            break;
    }
    return 0;
}

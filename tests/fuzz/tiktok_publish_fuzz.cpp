// TikTok's content posting answers (creator info, the start of an upload, the status fetch)
// under the Open API answer rule: the first byte picks the answer and its status, the rest is
// the body. Whatever is accepted writes out and reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "check.hpp"
#include "connectors/tiktok/api.hpp"
#include "connectors/tiktok/publish_api.hpp"

namespace api = brindlecove::connectors::tiktok::api;
namespace publish_api = brindlecove::connectors::tiktok::publish_api;
namespace json = brindlecove::support::json;

namespace {

constexpr std::uint16_t kStatuses[] = {200, 201, 400, 401, 403, 429, 500, 599};

template <class Response>
void check_answer(const api::Answer& answer) {
    auto judged = api::judge<Response>(answer);
    if (!judged) {
        FUZZ_CHECK(!judged.error().message.empty());
        return;
    }
    FUZZ_CHECK(answer.status >= 200 && answer.status <= 299 && judged->error.code == "ok");
    if (judged->data) {
        const std::string text = json::to_text(*judged->data);
        using Data = std::remove_cvref_t<decltype(*judged->data)>;
        auto again = json::from_text<Data>(text);
        FUZZ_CHECK(again && json::to_text(*again) == text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    api::Answer answer;
    answer.status = kStatuses[(data[0] >> 2) % 8];
    answer.retry_after = (data[0] & 0x20) != 0 ? std::optional<std::string>("7") : std::nullopt;
    answer.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            check_answer<publish_api::CreatorInfoResponse>(answer);
            break;
        case 1:
            check_answer<publish_api::InitResponse>(answer);
            break;
        default:
            check_answer<publish_api::StatusResponse>(answer);
            break;
    }
    return 0;
}

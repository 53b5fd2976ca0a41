// The two TikTok drafts as the page sends them (and as job payloads hold them): every key
// required and strictly typed, others ignored. A draft that reads, written as a payload and
// read again, is equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "publishing/tiktok_drafts.hpp"
#include "support/json.hpp"

namespace drafts = brindlecove::publishing::tiktok_drafts;
namespace json = brindlecove::support::json;

template <class Draft>
void round_trip(std::string_view text) {
    const auto draft = json::from_text<Draft>(text);
    if (!draft)
        return;
    const auto again = json::from_json<Draft>(drafts::as_payload(*draft));
    FUZZ_CHECK(again && *again == *draft);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<drafts::TikTokPostDraft>(text);
    round_trip<drafts::TikTokDirectPostDraft>(text);
    return 0;
}

// The Graph answers the Instagram connector reads: the first byte picks the reader (the Page
// search, the profile, the media list, a failed answer, the token exchange's answer), the rest
// is the body. A read never crashes; a profile or media read becomes the page record, which
// written and read back is equal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/instagram/api.hpp"
#include "connectors/instagram/oauth.hpp"
#include "read_back.hpp"

namespace api = brindlecove::connectors::instagram::api;
namespace json = brindlecove::support::json;
namespace instagram = brindlecove::connectors::instagram;
namespace meta_graph = brindlecove::connectors::framework::meta_graph;

template <class Record>
void written_reads_back(const Record& record) {
    auto again = json::from_text<Record>(json::to_text(record));
    FUZZ_CHECK(again && *again == record);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0:
            if (auto read = json::from_text<api::AccountsListResponse>(body))
                (void)meta_graph::next_cursor(std::move(read->paging));
            break;
        case 1:
            if (auto read = json::from_text<api::ProfileResponse>(body))
                written_reads_back(api::to_profile(std::move(*read)));
            break;
        case 2:
            if (auto read = json::from_text<api::MediaListResponse>(body)) {
                for (auto& item : read->data)
                    written_reads_back(api::to_media_summary(std::move(item)));
            }
            break;
        case 3: {
            const auto failure = instagram::oauth::parse_graph_error(
                static_cast<std::uint16_t>(400 + data[0] % 200), std::nullopt, body);
            FUZZ_CHECK(!failure.message.empty());
            break;
        }
        default:
            (void)meta_graph::read_token_response(body, instagram::oauth::kExchangeWording);
            brindlecove::fuzz::read_back<meta_graph::TokenResponse>(body);
            break;
    }
    return 0;
}

// The Graph's Page discovery answers of the Facebook Pages connector: the first byte picks the
// reader (Page list, Page profile, permissions, business list, user identity, the token
// exchange's answer), the rest is the body. A read never crashes; a Page list converts whole,
// and an identity or a token answer read, written and read back is equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "connectors/facebook/api.hpp"
#include "connectors/facebook/oauth.hpp"
#include "read_back.hpp"

namespace api = brindlecove::connectors::facebook::api;
namespace json = brindlecove::support::json;
namespace facebook = brindlecove::connectors::facebook;
namespace meta_graph = brindlecove::connectors::framework::meta_graph;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 6) {
        case 0:
            if (auto read = json::from_text<api::AccountsListResponse>(body)) {
                for (auto& item : read->data) {
                    const auto page = api::managed_page_from(std::move(item));
                    FUZZ_CHECK(page.to_summary().page_id == page.id);
                }
            }
            break;
        case 1:
            (void)json::from_text<api::PageResponse>(body);
            break;
        case 2:
            (void)json::from_text<api::PermissionsResponse>(body);
            break;
        case 3:
            (void)json::from_text<api::BusinessesListResponse>(body);
            break;
        case 5:
            (void)meta_graph::read_token_response(body, facebook::oauth::kExchangeWording);
            brindlecove::fuzz::read_back<meta_graph::TokenResponse>(body);
            break;
        default:
            if (auto read = json::from_text<api::FacebookUserIdentity>(body)) {
                auto again = json::from_text<api::FacebookUserIdentity>(json::to_text(*read));
                FUZZ_CHECK(again && *again == *read);
            }
            break;
    }
    return 0;
}

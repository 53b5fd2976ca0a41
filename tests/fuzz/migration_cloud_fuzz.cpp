// What the cloud identity migration reads from Brindlecove Cloud: the workspace and identity
// lists, one identity's token download, the created identity, the credential upload's answer
// and the error envelope of a refused request. The first byte picks the reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "connectors/framework/cloud_client.hpp"
#include "migration/cloud_answers.hpp"

namespace cloud_client = brindlecove::connectors::framework::cloud_client;
namespace cloud_answers = brindlecove::migration::cloud_answers;
namespace json = brindlecove::support::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 6) {
        case 0:
            (void)json::from_text<std::vector<cloud_client::WorkspaceRow>>(text);
            break;
        case 1:
            (void)json::from_text<std::vector<cloud_client::IdentityRow>>(text);
            break;
        case 2:
            if (auto token = cloud_answers::pulled_token(text))
                FUZZ_CHECK(!token->access_token.empty() &&
                           (!token->refresh_token || !token->refresh_token->empty()));
            break;
        case 3:
            (void)cloud_answers::created_identity_id(text);
            break;
        case 4:
            (void)cloud_answers::platform_identity_id(text);
            break;
        default: {
            brindlecove::support::http::Response response;
            response.status = 400 + data[0] % 200;
            response.body = std::string(text);
            (void)cloud_client::refused_message(response);
        }
    }
    return 0;
}

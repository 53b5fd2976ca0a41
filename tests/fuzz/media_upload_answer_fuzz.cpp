// The product cloud's answers to a media upload: the stored media of a draft upload, and the
// error body of a refusal. An answer that reads, written and read again, is equal; the error
// reader never fails, it only finds a message or none.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "publishing/media_upload.hpp"
#include "support/json.hpp"

namespace upload = brindlecove::publishing::media_upload;
namespace json = brindlecove::support::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto media = json::from_text<upload::UploadedMedia>(text)) {
        const auto again = json::from_text<upload::UploadedMedia>(json::to_text(*media));
        FUZZ_CHECK(again && *again == *media);
    }
    (void)upload::parse_error_body(text);
    (void)json::parse_ordered_json(text);
    return 0;
}

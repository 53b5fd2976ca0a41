// The callback server's reading of a request head and its judgement of the request target, on
// bytes any local process may send. A complete head's target is one line without blanks; a
// verdict's page agrees with its outcome, and the texts it answers, the echoed provider error
// included, hold RFC 6749's error characters only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/framework/loopback_request.hpp"

namespace loopback = brindlecove::connectors::framework::loopback;

namespace {

constexpr std::string_view kState = "expected-state";
constexpr loopback::Words kWords{
    .connector = "x", .provider = "X", .prefix = "X", .register_hint = "register it"};

bool error_char(char c) {
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const loopback::RequestHead head = loopback::scan_request_head(bytes);
    FUZZ_CHECK(head.status != loopback::HeadStatus::TooLarge || size >= loopback::kMaxHeadBytes);
    if (head.status == loopback::HeadStatus::Complete) {
        FUZZ_CHECK(!head.target.empty());
        FUZZ_CHECK(head.target.find_first_of(" \r\n") == std::string::npos);
    }

    // The whole input as a target, and the head's target when there is one.
    for (std::string_view target : {bytes, std::string_view(head.target)}) {
        const loopback::Verdict verdict = loopback::judge_callback(target, 53688, kState, kWords);
        if (!verdict.outcome) {
            FUZZ_CHECK(verdict.page != loopback::Page::Completed);
            continue;
        }
        if (verdict.outcome->has_value()) {
            FUZZ_CHECK(verdict.page == loopback::Page::Completed);
            continue;
        }
        FUZZ_CHECK(verdict.page == loopback::Page::NotCompleted);
        // The message shown to the user holds nothing from the request but the echoed error.
        for (char c : verdict.outcome->error().message)
            FUZZ_CHECK(error_char(c));
    }

    const std::string echoed = loopback::echoed_error(bytes);
    FUZZ_CHECK(echoed.size() <= 64);
    for (char c : echoed)
        FUZZ_CHECK(error_char(c));
    return 0;
}

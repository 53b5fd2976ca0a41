// The guards on addresses and paths the page hands over: the cloud address (checked against a
// configured address, the input's first line), the diagnostics report path and the media path.
// Whatever a guard accepts holds no NUL, and an accepted address parses.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "runtime/input_guard.hpp"
#include "support/url.hpp"

namespace guard = brindlecove::runtime::input_guard;
namespace url = brindlecove::support::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    const std::optional<std::string> configured =
        newline == std::string_view::npos ? std::nullopt
                                          : std::optional<std::string>(text.substr(0, newline));
    const std::string_view address =
        newline == std::string_view::npos ? text : text.substr(newline + 1);

    if (auto accepted = guard::check_api_url(address, configured)) {
        FUZZ_CHECK(!guard::has_nul(*accepted));
        FUZZ_CHECK(url::parse(*accepted).has_value());
    }

    const std::filesystem::path path{std::string(text)};
    if (guard::checked_report_path(path))
        FUZZ_CHECK(!guard::has_nul(text));
    if (auto media = guard::checked_media_file(path)) {
        FUZZ_CHECK(!guard::has_nul(text));
        FUZZ_CHECK(!guard::has_hidden_component(*media));
    }
    (void)guard::has_hidden_component(path);
    return 0;
}

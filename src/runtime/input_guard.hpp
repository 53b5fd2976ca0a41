#pragma once

// Checks of the outside values the page hands to native code before anything acts on them.
// Each guard answers the cleaned value or one lower-case message for the user; the guards write
// and log nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/url.hpp"

namespace brindlecove::runtime::input_guard {

// The media size limit: a decimal gigabyte. A file of exactly this size is accepted.
inline constexpr std::uintmax_t kMaxMediaBytes = 1'000'000'000;

// True when the text holds a NUL byte. The system's calls read a path only up to its first NUL,
// so a checked text with one would name a different file than the one checked: every guard
// refuses such a text before any other check.
bool has_nul(std::string_view text);

// A cloud API address from the page (`cloudApiUrl`), checked against the configured address of
// runtime::cloud_config::configured_address. Answers the trimmed text without trailing "/", as
// written. When CLOUD_API_URL is present but not usable every address is refused ("the
// configured cloud API address is invalid").
std::expected<std::string, std::string> checked_api_url(std::string_view address);

// The same check against an explicitly given configured address. None: no origin check, but
// plain http is accepted only for a loopback host.
std::expected<std::string, std::string> check_api_url(std::string_view address,
                                                      const std::optional<std::string>& configured);

// A local media file to upload (`localFilePath`). Answers its canonical path.
std::expected<std::filesystem::path, std::string> checked_media_file(
    const std::filesystem::path& path);

// The path the diagnostics report is to be written to. The caller writes to the path it passed.
std::expected<void, std::string> checked_report_path(const std::filesystem::path& path);

// The (scheme, host, port) of an address, the port being explicit or the scheme's default.
support::url::Origin origin_of(const support::url::Url& url);

// True when an ordinary name component of the path begins with a dot.
bool has_hidden_component(const std::filesystem::path& path);

}  // namespace brindlecove::runtime::input_guard

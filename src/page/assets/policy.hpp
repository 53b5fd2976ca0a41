#pragma once

// The Content-Security-Policy header of an HTML response: the configured directives with the
// asset hashes and the document's fresh nonces added.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecove::page::assets::policy {

// Placeholders a document may carry in nonce attributes; each is replaced by a fresh nonce
// that the policy then admits.
inline constexpr std::string_view kScriptNoncePlaceholder = "__BRINDLECOVE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__BRINDLECOVE_STYLE_NONCE__";

struct Additions {
    std::span<const std::string_view> script_sources;
    std::span<const std::string_view> style_sources;
};

// Appends `additions` to the script-src and style-src directives of `configured` (directives
// separated by ";"), adding a directive that is missing. The result joins directives with
// "; ".
std::string with_sources(std::string_view configured, const std::vector<std::string>& script,
                         const std::vector<std::string>& style);

// A fresh random nonce (128 bits, hexadecimal).
std::string random_nonce();

using NonceSource = std::function<std::string()>;

// Prepares an HTML document for sending: replaces the nonce placeholders in `document` by
// fresh nonces from `nonce` and answers the policy header built from `configured`, the
// global and the document's hashes and those nonces.
std::string apply(std::string_view configured, std::string& document, Additions global,
                  Additions own, const NonceSource& nonce = random_nonce);

}  // namespace brindlecove::page::assets::policy

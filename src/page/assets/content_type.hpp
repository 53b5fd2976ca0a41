#pragma once

// The content type of a served asset, from its bytes and the request path.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindlecove::page::assets::content_type {

// The type of a file by its leading bytes (images, fonts, archives, audio and video,
// documents, and the text kinds HTML, XML and shell script); empty when nothing is recognised.
std::string_view sniff(std::span<const std::uint8_t> bytes);

// The type of a file by the last dot-separated part of its path ("text/html" for anything
// unknown).
std::string_view by_extension(std::string_view path);

// The type served for `bytes` requested at `path`: SVG by extension, else a recognised
// signature, else (nothing or plain text recognised) by extension.
std::string_view for_response(std::span<const std::uint8_t> bytes, std::string_view path);

}  // namespace brindlecove::page::assets::content_type

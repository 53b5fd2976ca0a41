/*
 * Checks which content type is served for a body and its path, through one table run against
 * for_response(). The rows fix an order of precedence: an .svg path decides first, then a
 * recognised signature in the bytes, then the extension. When neither the bytes nor the extension
 * is known, the answer is text/html.
 */
#include "page/assets/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brindlecove::page::assets::content_type {
namespace {

using namespace std::string_view_literals;

// Views the text as unsigned bytes without copying, so the text has to outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ContentType, ServedTypeFromSignatureThenExtension) {
    struct Case {
        std::string_view bytes;
        std::string_view path;
        std::string_view type;
    };
    // The tar marker sits at offset 257, after that many zero bytes. The string is a named local
    // because the table keeps only a view of it.
    const std::string tar = std::string(257, '\0') + "ustar";
    // The sv suffix keeps embedded zero bytes: the RIFF row is 16 bytes long, where a plain
    // literal would end after 4. The mp4 literal is split because the "f" of "ftyp" would
    // otherwise be read as another hex digit of \x18.
    const Case cases[] = {
        // Signatures win over the extension.
        {"\x89PNG\r\n\x1a\n...."sv, "assets/logo.js", "image/png"},
        {"\xff\xd8\xff\xe0"sv, "photo", "image/jpeg"},
        {"GIF89a"sv, "a.gif", "image/gif"},
        {"RIFF\0\0\0\0WEBPVP8 "sv, "a.webp", "image/webp"},
        {"\0\0\1\0\1\0"sv, "favicon.ico", "image/vnd.microsoft.icon"},
        {"wOF2...."sv, "font.woff2", "font/woff2"},
        {"PK\3\4...."sv, "a.zip", "application/zip"},
        {tar, "a.tar", "application/x-tar"},
        {"\0\0\0\x18"
         "ftypmp42"sv,
         "clip.mp4", "video/mp4"},
        {"OggS...."sv, "a.ogg", "audio/ogg"},
        {"%PDF-1.7"sv, "doc", "application/pdf"},
        {"  <!DOCTYPE html>"sv, "assets/missing.js", "text/html"},
        {"<div>hello</div>"sv, "x.css", "text/html"},
        {"<?xml version=\"1.0\"?><a/>"sv, "feed", "text/xml"},
        {"#!/bin/sh\n"sv, "run", "text/x-shellscript"},
        // SVG by extension whatever the content.
        {"<?xml version=\"1.0\"?><svg/>"sv, "logo.svg", "image/svg+xml"},
        {"\x89PNG\r\n\x1a\n"sv, "icon.svg", "image/svg+xml"},
        // Nothing recognised: the extension.
        {"body{}"sv, "assets/index.css", "text/css"},
        {"a{}"sv, "x.less", "text/css"},
        {"export {}"sv, "assets/index.js", "text/javascript"},
        {"export {}"sv, "assets/index.mjs", "text/javascript"},
        {"{}"sv, "data.json", "application/json"},
        {"{}"sv, "data.jsonld", "application/ld+json"},
        {"a,b"sv, "t.csv", "text/csv"},
        {"hello"sv, "notes.txt", "text/plain"},
        {"\1\2"sv, "blob.bin", "application/octet-stream"},
        {"<p>x"sv, "page.html", "text/html"},
        {"text"sv, "archive.unknown", "text/html"},
        {"text"sv, "no-extension", "text/html"},
        // A tag must be followed by a space or ">" to count as HTML.
        {"<pre>x</pre>"sv, "a.css", "text/css"},
    };
    for (const Case& c : cases) {
        // Names the row by its path when the expectation below fails, and the loop then goes on to
        // the remaining rows.
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(for_response(bytes_of(c.bytes), c.path), c.type);
    }
}

}  // namespace
}  // namespace brindlecove::page::assets::content_type

/*
 * Chooses a content type for a served file, first from its bytes and then from its path. The byte
 * check runs a table of fixed signatures, then container formats whose subtype sits deeper in the
 * header, then textual openings; the first hit wins, and an empty view means no hit. The path
 * check is the fallback and never comes back empty. Returned views refer to string literals, so
 * they outlive the arguments.
 */
#include "page/assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace brindlecove::page::assets::content_type {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Compares magic with the bytes starting at offset. The length check comes first, so callers can
// probe short or empty input without a check of their own.
bool has_at(Bytes bytes, std::size_t offset, std::string_view magic) {
    if (bytes.size() < offset + magic.size()) {
        return false;
    }
    for (std::size_t i = 0; i < magic.size(); ++i) {
        if (bytes[offset + i] != static_cast<std::uint8_t>(magic[i])) {
            return false;
        }
    }
    return true;
}

// One fixed byte pattern and the type it stands for. Patterns holding zero bytes need the sv
// suffix on their literals, because a view made from a plain literal stops at the first zero: the
// big-endian TIFF pattern would shrink from four bytes to two.
struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view type;
};

using namespace std::string_view_literals;

// Fixed leading signatures, checked in order.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "II*\0"sv, "image/tiff"},
    Signature{0, "MM\0*"sv, "image/tiff"},
    Signature{0, "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    Signature{0, "\xff\x0a"sv, "image/jxl"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\0\1\0\0\0"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "PK\3\4"sv, "application/zip"},
    Signature{0, "\x1f\x8b"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Signature{0,
              "\xfd"
              "7zXZ\0"sv,
              "application/x-xz"},
    Signature{0, "Rar!\x1a\x07"sv, "application/vnd.rar"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "\0asm"sv, "application/wasm"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\xff\xfb"sv, "audio/mpeg"},
    Signature{0, "\xff\xf3"sv, "audio/mpeg"},
    Signature{0, "\xff\xf2"sv, "audio/mpeg"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "%!"sv, "application/postscript"},
};

// RIFF containers: the form type at offset 8.
std::string_view riff_type(Bytes bytes) {
    if (!has_at(bytes, 0, "RIFF")) {
        return {};
    }
    // Bytes 4 to 7 hold the chunk size, which is not checked. Another form type yields an empty
    // view and sniffing goes on.
    if (has_at(bytes, 8, "WEBP")) {
        return "image/webp";
    }
    if (has_at(bytes, 8, "WAVE")) {
        return "audio/x-wav";
    }
    if (has_at(bytes, 8, "AVI ")) {
        return "video/x-msvideo";
    }
    return {};
}

// ISO base media files: the major brand of the leading `ftyp` box.
std::string_view iso_media_type(Bytes bytes) {
    // The box size fills bytes 0 to 3, the word ftyp bytes 4 to 7 and the brand bytes 8 to 11,
    // hence the minimum of 12.
    if (!has_at(bytes, 4, "ftyp") || bytes.size() < 12) {
        return {};
    }
    std::string_view brand(reinterpret_cast<const char*>(bytes.data() + 8), 4);
    if (brand == "avif" || brand == "avis") {
        return "image/avif";
    }
    if (brand == "heic" || brand == "heix" || brand == "mif1") {
        return "image/heif";
    }
    if (brand == "M4A " || brand == "M4B ") {
        return "audio/m4a";
    }
    if (brand == "qt  ") {
        return "video/quicktime";
    }
    if (brand.starts_with("3g")) {
        return "video/3gpp";
    }
    // Brands not named above, such as "isom", count as MP4.
    return "video/mp4";
}

// Tells WebM from other Matroska files. Both open with the same four EBML bytes, so the document
// type has to be found further on; it is searched for as plain text in the first 64 bytes instead
// of parsing the elements.
std::string_view matroska_type(Bytes bytes) {
    if (!has_at(bytes, 0, "\x1a\x45\xdf\xa3")) {
        return {};
    }
    std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                          std::min<std::size_t>(bytes.size(), 64));
    return head.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
}

bool is_html_space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The HTML patterns of the WHATWG MIME sniffing rules: after leading white space, one of
// these tags (any letter case) followed by a space or ">".
bool looks_like_html(Bytes bytes) {
    static constexpr std::array<std::string_view, 17> kTags{"<!DOCTYPE HTML",
                                                            "<HTML",
                                                            "<HEAD",
                                                            "<SCRIPT",
                                                            "<IFRAME",
                                                            "<H1",
                                                            "<DIV",
                                                            "<FONT",
                                                            "<TABLE",
                                                            "<A",
                                                            "<STYLE",
                                                            "<TITLE",
                                                            "<B",
                                                            "<BODY",
                                                            "<BR",
                                                            "<P",
                                                            "<!--"};
    std::size_t start = 0;
    while (start < bytes.size() && is_html_space(bytes[start])) {
        ++start;
    }
    for (std::string_view tag : kTags) {
        // Strictly more bytes than the tag are needed, because the byte after it is read below.
        if (bytes.size() <= start + tag.size()) {
            continue;
        }
        bool match = true;
        for (std::size_t i = 0; i < tag.size() && match; ++i) {
            // Only the input is upper-cased, so the entries of kTags must be written in capitals.
            match = std::toupper(bytes[start + i]) == static_cast<unsigned char>(tag[i]);
        }
        std::uint8_t next = bytes[start + tag.size()];
        // The check on the next byte keeps short tags from matching longer ones: an opening
        // article tag starts like the one for A, but an r follows, so it does not count.
        if (match && (next == ' ' || next == '>')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string_view sniff(std::span<const std::uint8_t> bytes) {
    for (const Signature& signature : kSignatures) {
        if (has_at(bytes, signature.offset, signature.magic)) {
            return signature.type;
        }
    }
    for (auto special : {riff_type, iso_media_type, matroska_type}) {
        if (std::string_view type = special(bytes); !type.empty()) {
            return type;
        }
    }
    // Needs the declaration at byte 0; unlike the HTML check, no white space is skipped.
    if (has_at(bytes, 0, "<?xml")) {
        return "text/xml";
    }
    if (has_at(bytes, 0, "#!")) {
        return "text/x-shellscript";
    }
    if (looks_like_html(bytes)) {
        return "text/html";
    }
    return {};
}

// Looks up what follows the last dot, matching case exactly. "app.min.js" gives "js" and so
// text/javascript; "site.CSS" and "docs/about" give text/html. With no dot the whole path serves
// as the extension, so a bare "js" also gives text/javascript.
std::string_view by_extension(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Entry kTypes[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const Entry& entry : kTypes) {
        if (entry.extension == extension) {
            return entry.type;
        }
    }
    return "text/html";
}

// SVG is settled before sniffing because a file that opens with an XML declaration would otherwise
// be served as text/xml. A recognised signature outranks the extension: PNG bytes requested as
// "a.txt" go out as image/png.
std::string_view for_response(std::span<const std::uint8_t> bytes, std::string_view path) {
    if (path.ends_with(".svg")) {
        return "image/svg+xml";
    }
    std::string_view sniffed = sniff(bytes);
    if (sniffed.empty() || sniffed == "text/plain") {
        return by_extension(path);
    }
    return sniffed;
}

}  // namespace brindlecove::page::assets::content_type

#pragma once

// What the readers take from a page's visible text, and the script of their hidden windows that
// hands that text back through the document title.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecove::connectors::spotify_artist::page_text {

// The script polls the body's visible text every 300 ms. With a phrase, the text is reported
// once it contains the phrase (any letter case); without one, once it has been non-empty for
// `settle`. When nothing reportable was seen by `deadline`, it reports "not-found". Reports set
// the title to `prefix` + "found:" + the text percent-encoded (a document title collapses white
// space, line feeds included, which the readers need), or `prefix` + "not-found".
std::string polling_script(std::string_view prefix, std::chrono::milliseconds deadline,
                           std::chrono::milliseconds settle,
                           std::optional<std::string_view> phrase);

// What a title says for `prefix`: the text of a "found:" report (decoded), not-found, or nothing
// of ours.
struct TitleReport {
    bool found = false;
    std::string text;
};
std::optional<TitleReport> read_title(std::string_view title, std::string_view prefix);

// The first occurrence of `needle` in `haystack` with only A-Z folded onto a-z; npos if none.
std::size_t find_ignore_ascii_case(std::string_view haystack, std::string_view needle);

// The ASCII digits of the run that ends the text (after trailing white space is removed): digits,
// ',' '.' and white space; a line feed ends the run unless `across_lines`. None when the run has
// no digit.
std::optional<std::string> trailing_figure_digits(std::string_view before, bool across_lines);

// The digits as an unsigned 64-bit number, or the parser's error text.
std::expected<std::uint64_t, std::string> parse_u64(std::string_view digits);

// The public page's monthly listener count: the figure right before "monthly listeners".
std::optional<std::uint64_t> monthly_listeners(std::string_view text);
// The world rank: the digits right after the last '#' before "in the world".
std::optional<std::uint32_t> world_rank(std::string_view text);

}  // namespace brindlecove::connectors::spotify_artist::page_text

/*
 * Carries a page's visible text out of a hidden window and picks figures from it. polling_script
 * builds JavaScript that writes the text into the document title behind a prefix, and read_title
 * undoes that encoding on the native side, so both must be given the same prefix. The figure
 * readers work on the decoded text: they find a fixed phrase, collect the digits beside it and
 * pass them to parse_u64. No state is kept between calls.
 */
#include "connectors/spotify_artist/page_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::spotify_artist::page_text {

namespace {

// The script in polling_script spells both marks out as literals, so a change here has to be made
// there too.
constexpr std::string_view kFound = "found:";
constexpr std::string_view kNotFound = "not-found";
constexpr std::string_view kListenersPhrase = "monthly listeners";
constexpr std::string_view kWorldPhrase = "in the world";

// Bytes outside A-Z pass through untouched, so multi-byte UTF-8 characters compare byte for byte
// and the locale plays no part.
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string polling_script(std::string_view prefix, std::chrono::milliseconds deadline,
                           std::chrono::milliseconds settle,
                           std::optional<std::string_view> phrase) {
    // dump() adds the quotes and escapes, which makes the prefix a complete JavaScript string
    // literal. It throws when the prefix is not valid UTF-8.
    const std::string quoted_prefix = nlohmann::json(std::string(prefix)).dump();
    // Without a phrase the script gets the bare word null, which it tests with ===. The script
    // lowercases only the page text, so a phrase has to arrive in lower case to match.
    const std::string quoted_phrase =
        phrase ? nlohmann::json(std::string(*phrase)).dump() : std::string("null");
    // Doubled braces are fmt's escape for single ones; each lone {} takes an argument in order.
    // Without a phrase, text that is present at the deadline still gets its full settle time: with
    // a 10 s deadline and 3 s settle, text first seen at 9 s is reported at about 12 s. The inner
    // catch is needed because encodeURIComponent throws on an unpaired surrogate.
    return fmt::format(
        R"js((function () {{
  var prefix = {};
  var phrase = {};
  var deadline = Date.now() + {};
  var settle = {};
  var firstSeen = null;
  var timer = setInterval(function () {{
    var text = null;
    try {{ text = document.body ? document.body.innerText : ""; }} catch (e) {{ text = null; }}
    var result = false;
    if (text) {{
      if (phrase === null) {{
        if (firstSeen === null) firstSeen = Date.now();
        result = Date.now() - firstSeen >= settle;
      }} else {{
        result = text.toLowerCase().indexOf(phrase) !== -1;
      }}
    }}
    if (result) {{
      clearInterval(timer);
      // The title collapses white space, so the text travels percent-encoded.
      var encoded;
      try {{ encoded = encodeURIComponent(text); }}
      catch (e) {{ encoded = encodeURIComponent(text.replace(/[\uD800-\uDFFF]/g, "\uFFFD")); }}
      document.title = prefix + "found:" + encoded;
    }} else if ((!text || phrase !== null) && Date.now() >= deadline) {{
      clearInterval(timer);
      document.title = prefix + "not-found";
    }}
  }}, 300);
}})();)js",
        quoted_prefix, quoted_phrase, deadline.count(), settle.count());
}

std::optional<TitleReport> read_title(std::string_view title, std::string_view prefix) {
    if (!title.starts_with(prefix))
        return std::nullopt;
    title.remove_prefix(prefix.size());
    if (title.starts_with(kFound)) {
        // Percent-decoding can yield arbitrary bytes, so the result goes through the lossy UTF-8
        // conversion before anyone searches it.
        return TitleReport{true, support::text::from_utf8_lossy(
                                     support::url::percent_decode(title.substr(kFound.size())))};
    }
    // Compared whole, unlike the found mark: with further characters after it, the title counts as
    // not ours.
    if (title == kNotFound)
        return TitleReport{false, {}};
    return std::nullopt;
}

std::size_t find_ignore_ascii_case(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size())
        return std::string_view::npos;
    // The bound keeps haystack[at + i] in range for the whole needle. An empty needle matches at
    // 0.
    for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && fold(haystack[at + i]) == fold(needle[i]))
            ++i;
        if (i == needle.size())
            return at;
    }
    return std::string_view::npos;
}

// Separators are dropped, not interpreted: "1,234,567", "1.234.567" and "1 234 567" all give
// "1234567", and a '.' never acts as a decimal point.
std::optional<std::string> trailing_figure_digits(std::string_view before, bool across_lines) {
    std::string_view rest = support::text::trim_end(before);
    std::string digits;
    // Walk back a character at a time; white space may be several bytes long.
    while (!rest.empty()) {
        const char last = rest.back();
        if (is_digit(last) || last == ',' || last == '.') {
            if (is_digit(last))
                digits.push_back(last);
            rest.remove_suffix(1);
            continue;
        }
        // Has to come before the general white-space test, which would otherwise step over the
        // line feed.
        if (last == '\n' && !across_lines)
            break;
        // The white-space character that ends `rest`, if one does (at most 3 bytes in UTF-8).
        std::size_t length = 0;
        // Tries the last one, two and three bytes, and accepts a length only when the white-space
        // character starting there reaches exactly to the end of `rest`.
        for (std::size_t n = 1; n <= 3 && n <= rest.size() && length == 0; ++n) {
            if (support::text::white_space_length_at(rest, rest.size() - n) == n)
                length = n;
        }
        if (length == 0)
            break;
        rest.remove_suffix(length);
    }
    if (digits.empty())
        return std::nullopt;
    // The walk collected the digits from last to first: "123" was gathered as "321".
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::expected<std::uint64_t, std::string> parse_u64(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range)
        return std::unexpected(std::string("number too large to fit in target type"));
    // from_chars stops quietly at the first character that is no digit, so "12a" would pass as 12
    // without the end check. Empty input also ends here, as an invalid argument.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::unexpected(std::string("invalid digit found in string"));
    return value;
}

std::optional<std::uint64_t> monthly_listeners(std::string_view text) {
    const std::size_t at = find_ignore_ascii_case(text, kListenersPhrase);
    if (at == std::string_view::npos)
        return std::nullopt;
    const auto digits = trailing_figure_digits(text.substr(0, at), true);
    if (!digits)
        return std::nullopt;
    // A run of digits too long for 64 bits gives no count rather than a clamped one.
    auto value = parse_u64(*digits);
    if (!value)
        return std::nullopt;
    return *value;
}

std::optional<std::uint32_t> world_rank(std::string_view text) {
    const std::size_t at = find_ignore_ascii_case(text, kWorldPhrase);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t hash = text.substr(0, at).rfind('#');
    if (hash == std::string_view::npos)
        return std::nullopt;
    // For "#42 in the world" the hash is at 0 and `end` stops at 3, which leaves "42". With no
    // digit after the hash the slice is empty and parse_u64 refuses it.
    std::size_t end = hash + 1;
    while (end < text.size() && is_digit(text[end]))
        ++end;
    const auto value = parse_u64(text.substr(hash + 1, end - hash - 1));
    // Checked before narrowing, since 4294967296 would otherwise wrap to 0.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace brindlecove::connectors::spotify_artist::page_text

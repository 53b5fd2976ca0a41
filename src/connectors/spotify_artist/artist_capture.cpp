/*
 * Supplies the parts of a capture that need no window: the JSON forms of its outcome and errors,
 * the capture file's name and the script that runs in the page. The script wraps the page's own
 * request functions and reports each finished request by writing kRelayPrefix and a JSON record
 * into the document title. capture_shapes installs it, takes the prefix off again and parses the
 * rest, so both sides depend on the same constant. The code keeps no state between calls.
 */
#include "connectors/spotify_artist/artist_capture.hpp"

#include <array>
#include <ctime>

#include <fmt/format.h>

#include "connectors/spotify_artist/artist_session.hpp"

namespace brindlecove::connectors::spotify_artist::artist_capture {

namespace {

using Kind = ArtistCaptureErrorKind;

}  // namespace

void to_json(nlohmann::ordered_json& out, const CaptureOutcome& outcome) {
    out = nlohmann::ordered_json::object();
    // An ordered_json keeps its keys in insertion order, so the order of these assignments is the
    // order in the output.
    out["filePath"] = outcome.file_path;
    out["entriesCaptured"] = outcome.entries_captured;
}

std::string_view kind_name(ArtistCaptureErrorKind kind) {
    switch (kind) {
        case Kind::NoSession:
            return "NoSession";
        case Kind::NotArmed:
            return "NotArmed";
        case Kind::Other:
            break;
    }
    // Reached by Other and also by a value outside the enumerators, so the caller gets a usable
    // name in either case.
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const ArtistCaptureError& failure) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(failure.kind));
    out["message"] = failure.message;
}

ArtistCaptureError other(std::string message) {
    return {Kind::Other, std::move(message)};
}

// The stamp is UTC in whole seconds: 5 March 2024, 07:08:09 UTC gives "20240305T070809Z". Two
// calls for one identity within the same second therefore give the same name.
std::string capture_file_name(std::string_view identity_id,
                              std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 32> stamp{};
    // The stamp takes 16 characters plus a terminator, which fits in the 32. strftime returns the
    // length without the terminator, and the view below is cut to it.
    const std::size_t length = std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);
    return fmt::format("s4a-capture-{}-{}.json", artist_session::sanitize_account_key(identity_id),
                       std::string_view(stamp.data(), length));
}

std::string capture_script() {
    // Dumping the prefix as JSON yields a quoted and escaped string, which can stand in the script
    // as a JavaScript literal.
    const std::string prefix = nlohmann::json(std::string(kRelayPrefix)).dump();
    // Doubled braces are fmt's escape for single ones; the lone {} after PREFIX is the one
    // placeholder. The fetch wrapper reads a clone, because a body can be consumed just once and
    // the page still needs its own. It relays after the text has arrived, cut to LIMIT, and
    // rethrows a failed request so that the page sees the same error. For XMLHttpRequest, open
    // stores method and address on the object for send to relay at loadend, which also fires after
    // errors and aborts; these records carry no headers or body.
    return fmt::format(R"js((function () {{
  var PREFIX = {};
  var LIMIT = 20000;
  function relay(record) {{
    try {{ document.title = PREFIX + JSON.stringify(record); }} catch (e) {{}}
  }}
  function headersOf(source) {{
    var out = {{}};
    try {{
      if (source) new Headers(source).forEach(function (value, name) {{ out[name] = value; }});
    }} catch (e) {{ out = {{}}; }}
    return out;
  }}
  if (typeof window.fetch === "function") {{
    var pageFetch = window.fetch;
    window.fetch = function (input, init) {{
      var url = "", method = "GET", headers = {{}};
      try {{
        var request = (input && typeof input === "object") ? input : null;
        url = typeof input === "string" ? input : (request && typeof request.url === "string" ? request.url : "");
        method = (init && init.method) || (request && request.method) || "GET";
        headers = headersOf((init && init.headers) || (request && request.headers) || null);
      }} catch (e) {{}}
      return pageFetch.apply(this, arguments).then(function (response) {{
        var record = {{ type: "fetch", method: method, url: url, status: response.status,
                       requestHeaders: headers, responseHeaders: headersOf(response.headers) }};
        try {{
          response.clone().text().then(function (text) {{
            record.responseBodyPreview = text.slice(0, LIMIT);
            relay(record);
          }}, function () {{
            record.responseBodyPreview = null;
            relay(record);
          }});
        }} catch (e) {{
          record.responseBodyPreview = null;
          relay(record);
        }}
        return response;
      }}, function (failure) {{
        relay({{ type: "fetch", method: method, url: url, status: null, error: String(failure) }});
        throw failure;
      }});
    }};
  }}
  if (typeof window.XMLHttpRequest === "function") {{
    var proto = window.XMLHttpRequest.prototype;
    var pageOpen = proto.open, pageSend = proto.send;
    proto.open = function (method, url) {{
      this.__bcvMethod = method;
      this.__bcvUrl = url;
      return pageOpen.apply(this, arguments);
    }};
    proto.send = function () {{
      var xhr = this;
      try {{
        xhr.addEventListener("loadend", function () {{
          relay({{ type: "xhr", method: xhr.__bcvMethod, url: xhr.__bcvUrl, status: xhr.status }});
        }});
      }} catch (e) {{}}
      return pageSend.apply(this, arguments);
    }};
  }}
}})();)js",
                       prefix);
}

}  // namespace brindlecove::connectors::spotify_artist::artist_capture

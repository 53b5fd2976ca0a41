/*
 * Sends HTTP requests through libcurl's easy interface and turns each outcome into a Response or
 * an HttpError. ClientFactory gathers settings for a Client; Client::send uses a fresh handle per
 * request, while a Session keeps one handle, and so its connection, between sends. Both check the
 * request and set libcurl up first, then hand over to Client::perform, which sets the options,
 * runs the blocking transfer and sorts out failures. The callbacks reach perform's local state
 * through pointers: they fill the Exchange with status, headers and body, and leave flags in it
 * that tell perform why a transfer was broken off.
 */
#include "support/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "support/url.hpp"

namespace brindlecove::support::http {
namespace {

using Clock = std::chrono::steady_clock;

// ---- messages ---------------------------------------------------------------------------

HttpError make_error(ErrorKind kind, std::string detail) {
    // Puts the prefix that belongs to the kind before the detail; a Build detail stands as it is.
    // A Timeout with the detail "timed out after 5000 ms waiting for the answer" reads "error
    // sending request: timed out after 5000 ms waiting for the answer". Callers fill in
    // file_error, file_ended or head afterwards where they apply.
    std::string message;
    switch (kind) {
        case ErrorKind::Build:
            message = std::move(detail);
            break;
        case ErrorKind::InvalidRequest:
            message = "invalid request: " + detail;
            break;
        case ErrorKind::Connect:
        case ErrorKind::Tls:
        case ErrorKind::Timeout:
        case ErrorKind::Transport:
            message = "error sending request: " + detail;
            break;
        case ErrorKind::BodyUnreadable:
            message = "error reading response body: " + detail;
            break;
    }
    return HttpError{kind, std::move(message), std::nullopt};
}

// `body` is whether the final headers had arrived when time ran out, which is what tells a slow
// body from an answer that never came.
std::string timed_out_text(std::chrono::milliseconds limit, bool body) {
    return fmt::format("timed out after {} ms {}", limit.count(),
                       body ? "while reading the body" : "waiting for the answer");
}

// Takes every occurrence of `needle` out of `text`, so an address never reaches a message.
void erase_all(std::string& text, std::string_view needle) {
    // An empty needle is found at every position and erasing it removes nothing, so the loop below
    // would never end.
    if (needle.empty()) {
        return;
    }
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) {
        text.erase(at, needle.size());
    }
}

// ---- checks -----------------------------------------------------------------------------

bool has_line_break_or_nul(std::string_view text) {
    // The length 3 is given because the literal holds a NUL: measured as a C string, the set would
    // stop before it and NUL would go unnoticed.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whether `name` is a header field name by HTTP's token rule: at least one character, and nothing
// but ASCII letters, digits and the listed marks. A space, a colon or a byte above 0x7f refuses
// it, so a name cannot run over into the value.
bool is_token(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                      std::string_view::npos;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Compares without regard to ASCII case and without the locale: only A to Z are folded, by adding
// 32 ('A' 65 becomes 'a' 97); other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Refuses what would change meaning on its way out. A CR or LF in a header value would start a
// header line of its own, and a NUL would cut short a string that is passed on by c_str(). The
// messages name the field at fault but never repeat the refused value, so a token or password does
// not end up in an error.
std::optional<HttpError> check_request(const Request& request) {
    auto invalid = [](std::string detail) {
        return make_error(ErrorKind::InvalidRequest, std::move(detail));
    };
    if (request.url.find('\0') != std::string::npos) {
        return invalid("the address contains NUL");
    }
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) {
            return invalid("a header name is not a valid token");
        }
        if (has_line_break_or_nul(value)) {
            return invalid(fmt::format("the value of header `{}` contains CR, LF or NUL", name));
        }
    }
    if (request.bearer && has_line_break_or_nul(*request.bearer)) {
        return invalid("the bearer token contains CR, LF or NUL");
    }
    if (request.basic && (has_line_break_or_nul(request.basic->user) ||
                          has_line_break_or_nul(request.basic->password))) {
        return invalid("the basic credentials contain CR, LF or NUL");
    }
    if (const auto* multipart = std::get_if<MultipartBody>(&request.body)) {
        for (const auto& part : multipart->parts) {
            if (has_line_break_or_nul(part.name) ||
                (part.filename && has_line_break_or_nul(*part.filename)) ||
                (part.content_type && has_line_break_or_nul(*part.content_type))) {
                return invalid("a multipart part's name, file name or type contains CR, LF or NUL");
            }
        }
    }
    return std::nullopt;
}

// ---- libcurl handles --------------------------------------------------------------------

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* h) const { curl_slist_free_all(h); }
};
struct MimeDeleter {
    void operator()(curl_mime* h) const { curl_mime_free(h); }
};
// Strings that curl_url_get hands out belong to the caller and must go back through curl_free, not
// through delete.
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

// The static makes the set-up run once even when several threads arrive together, and the result
// is kept: after a failure every later call reports failure too, without another try.
bool global_init() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// The request's address with its query pairs appended, checked by libcurl's URL parser.
std::expected<std::string, HttpError> build_url(const Request& request) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        return std::unexpected(make_error(ErrorKind::InvalidRequest, "out of memory"));
    }
    // No flag permits guessing, so an address without a scheme is an error here and does not
    // become http by default.
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK) {
        return std::unexpected(make_error(ErrorKind::InvalidRequest,
                                          fmt::format("bad address: {}", curl_url_strerror(rc))));
    }
    char* scheme_raw = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_raw, 0);
    CurlString scheme(scheme_raw);
    if (!scheme ||
        (std::strcmp(scheme.get(), "https") != 0 && std::strcmp(scheme.get(), "http") != 0)) {
        return std::unexpected(
            make_error(ErrorKind::InvalidRequest, "bad address: the scheme must be http or https"));
    }
    // The fragment is never sent; the query pairs are appended to the text as libcurl gives
    // it back, so their escapes stay as encoded here.
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    char* full_raw = nullptr;
    if (auto rc = curl_url_get(url.get(), CURLUPART_URL, &full_raw, 0); rc != CURLUE_OK) {
        return std::unexpected(make_error(ErrorKind::InvalidRequest,
                                          fmt::format("bad address: {}", curl_url_strerror(rc))));
    }
    // The temporary CurlString frees libcurl's buffer at the end of this statement, after the text
    // has been copied into `full`.
    std::string full = CurlString(full_raw).get();
    if (!request.query.empty()) {
        char* existing_raw = nullptr;
        bool has_query = curl_url_get(url.get(), CURLUPART_QUERY, &existing_raw, 0) == CURLUE_OK;
        CurlString existing(existing_raw);
        if (!full.ends_with('?')) {
            full += has_query && existing && *existing.get() ? '&' : '?';
        }
        full += url::form_encode(request.query);
    }
    return full;
}

// ---- multipart file parts, streamed ----------------------------------------------------

struct FileSource {
    // The state of one file part. It owns `fd`, which free_file_part closes; `failure` points into
    // the Exchange of the running request, which must outlive the transfer.
    int fd = -1;
    curl_off_t position = 0;
    std::error_code* failure = nullptr;  // where a read error is kept for the exchange
    curl_off_t length = 0;               // the bytes the part declares
};

// libcurl's read callback for a file part; 0 tells it that the part is complete. It never gives
// more than the declared length, since that length was announced before sending: with 100 bytes
// declared and 96 sent, it asks for at most 4, even if the file has grown meanwhile.
size_t read_file_part(char* buffer, size_t size, size_t count, void* arg) {
    auto* source = static_cast<FileSource*>(arg);
    const curl_off_t left = source->length - source->position;
    if (left <= 0) {
        return 0;
    }
    const size_t wanted = std::min(size * count, static_cast<size_t>(left));
    for (;;) {
        // pread leaves the descriptor's own offset alone. That matters for a duplicated
        // descriptor, which shares its offset with the caller's.
        ssize_t n = ::pread(source->fd, buffer, wanted, source->position);
        if (n == 0) {
            // The file ended before the bytes the part declares.
            *source->failure = std::make_error_code(std::errc::io_error);
            return CURL_READFUNC_ABORT;
        }
        if (n > 0) {
            source->position += n;
            return static_cast<size_t>(n);
        }
        // A read interrupted by a signal is tried again; any other error is kept for perform,
        // because libcurl itself reports just that a callback aborted.
        if (errno != EINTR) {
            *source->failure = std::error_code(errno, std::system_category());
            return CURL_READFUNC_ABORT;
        }
    }
}

// libcurl rewinds a part when it has to send the body again. Reads go by `position`, so moving
// that number is the whole seek.
int seek_file_part(void* arg, curl_off_t offset, int origin) {
    if (origin != SEEK_SET) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    static_cast<FileSource*>(arg)->position = offset;
    return CURL_SEEKFUNC_OK;
}

// Ends the ownership that build_mime set up. libcurl calls it when the part is freed; build_mime
// calls it itself when libcurl did not take the part.
void free_file_part(void* arg) {
    auto* source = static_cast<FileSource*>(arg);
    ::close(source->fd);
    delete source;
}

// ---- a file range, streamed -------------------------------------------------------------

struct RangeSource {
    // The state of a body sent from part of a file. Unlike a FileSource it only borrows `fd`:
    // nothing here closes it, so the caller must keep it open until the request returns. `sent`
    // never exceeds `length`.
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t sent = 0;  // bytes of the range handed to libcurl
    std::error_code* failure = nullptr;
    bool* ended = nullptr;                     // set when the file ends before the range does
    std::atomic<bool>* handed_over = nullptr;  // set once every byte was handed to libcurl
};

// libcurl's read callback for a file range. With offset 1000, length 500 and 200 bytes sent, 300
// are left and the next read starts at file position 1200.
size_t read_range(char* buffer, size_t size, size_t count, void* arg) {
    auto* source = static_cast<RangeSource*>(arg);
    const std::uint64_t left = source->length - source->sent;
    if (left == 0) {
        return 0;
    }
    const auto want = static_cast<size_t>(std::min<std::uint64_t>(left, size * count));
    for (;;) {
        const ssize_t n =
            ::pread(source->fd, buffer, want, static_cast<off_t>(source->offset + source->sent));
        if (n > 0) {
            // The flag goes up when the last byte is given to libcurl, which is before the server
            // has answered and possibly before the byte has left the machine. The release store
            // lets another thread that loads it with acquire see what was written before.
            source->sent += static_cast<std::uint64_t>(n);
            if (source->sent == source->length && source->handed_over != nullptr)
                source->handed_over->store(true, std::memory_order_release);
            return static_cast<size_t>(n);
        }
        // `want` is above zero here, so 0 bytes means the end of the file. It has a flag of its
        // own, apart from read errors, so that perform can report it as file_ended.
        if (n == 0) {
            *source->ended = true;
            return CURL_READFUNC_ABORT;
        }
        if (errno != EINTR) {
            *source->failure = std::error_code(errno, std::system_category());
            return CURL_READFUNC_ABORT;
        }
    }
}

int seek_range(void* arg, curl_off_t offset, int origin) {
    auto* source = static_cast<RangeSource*>(arg);
    // An offset equal to the length is allowed and leaves nothing to send. A larger one must be
    // refused, or `length - sent` in read_range would wrap round to a huge count.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > source->length) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    source->sent = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Builds the multipart body for `easy`. On failure the unique_ptr frees the parts added so far,
// which closes the descriptors they own through free_file_part. `file_failure` is written later,
// while the parts are being read, so it must outlive the transfer.
std::expected<std::unique_ptr<curl_mime, MimeDeleter>, HttpError> build_mime(
    CURL* easy, const MultipartBody& body, std::error_code* file_failure) {
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(easy));
    for (const auto& given : body.parts) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, given.name.c_str());
        if (const auto* bytes = std::get_if<std::string>(&given.content)) {
            // libcurl copies these bytes, with their size given so that a NUL among them does not
            // end the part.
            curl_mime_data(part, bytes->data(), bytes->size());
        } else {
            // The part keeps a descriptor of its own: one it opens, or a copy of the caller's.
            const auto* path = std::get_if<std::filesystem::path>(&given.content);
            int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC)
                          : ::fcntl(std::get<OpenFile>(given.content).fd, F_DUPFD_CLOEXEC, 0);
            const std::string shown = path ? path->string() : std::string("(open file)");
            const auto* open_file = std::get_if<OpenFile>(&given.content);
            struct stat info {};
            std::error_code problem;
            if (fd < 0 || ::fstat(fd, &info) != 0) {
                problem = std::error_code(errno, std::system_category());
            } else if (!S_ISREG(info.st_mode)) {
                problem = std::make_error_code(std::errc::invalid_argument);
            } else if (open_file && open_file->length &&
                       static_cast<std::uint64_t>(info.st_size) < *open_file->length) {
                problem = std::make_error_code(std::errc::io_error);
            }
            if (problem) {
                if (fd >= 0) {
                    ::close(fd);
                }
                HttpError error = make_error(
                    ErrorKind::InvalidRequest,
                    fmt::format("could not open file `{}`: {}", shown,
                                problem == std::errc::invalid_argument ? "not a regular file"
                                                                       : problem.message()));
                error.file_error = problem;
                return std::unexpected(std::move(error));
            }
            const curl_off_t length = open_file && open_file->length
                                          ? static_cast<curl_off_t>(*open_file->length)
                                          : static_cast<curl_off_t>(info.st_size);
            // From here the FileSource owns `fd`. The raw pointer is passed to libcurl, and on
            // success the free callback is what deletes it.
            auto* source = new FileSource{fd, 0, file_failure, length};
            if (curl_mime_data_cb(part, length, read_file_part, seek_file_part, free_file_part,
                                  source) != CURLE_OK) {
                free_file_part(source);
                return std::unexpected(
                    make_error(ErrorKind::Build, "libcurl could not take a file part"));
            }
            // A part given by path takes the last component as its file name ("/tmp/a.txt" gives
            // "a.txt"). A part given by descriptor has no name to take, so it gets one only when
            // the caller names it.
            if (!given.filename && path) {
                curl_mime_filename(part, path->filename().c_str());
            }
        }
        if (given.filename) {
            curl_mime_filename(part, given.filename->c_str());
        }
        if (given.content_type) {
            curl_mime_type(part, given.content_type->c_str());
        }
    }
    return mime;
}

// ---- one exchange -----------------------------------------------------------------------

struct Exchange {
    // Kept beside the deadline because the time-out message states the limit, not the moment it
    // ran out.
    std::chrono::milliseconds limit{};
    Clock::time_point deadline;
    std::size_t max_body = kDefaultMaxBodyBytes;
    // Set at the blank line after a final answer's headers. From then on header lines are
    // trailers, and any transfer failure that is not a file's is reported as BodyUnreadable with
    // the head attached.
    bool headers_done = false;
    bool timed_out = false;  // the deadline passed (seen by the progress check)
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;    // the caller stopped the request (seen by the progress check)
    bool too_large = false;  // the body grew past `max_body`
    Response response;
    std::error_code file_failure;  // a file part or range could not be read while sending
    bool file_ended = false;       // a file range ended early
};

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// libcurl calls this once for each complete header line, the status line and the closing blank
// line included. Every path returns the full count, as any other count would abort the transfer;
// lines that make no sense are passed over instead.
size_t on_header(char* data, size_t size, size_t count, void* arg) {
    auto* exchange = static_cast<Exchange*>(arg);
    const size_t total = size * count;
    if (exchange->headers_done) {
        return total;  // trailers of a chunked body
    }
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    Response& response = exchange->response;
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) answer's headers are dropped.
        response = Response{};
        auto space = line.find(' ');
        // Three characters must follow the space: in "HTTP/1.1 200 OK" the space is at 8, so the
        // line needs at least 12 characters and the status is taken from 9 to 11.
        if (space != std::string_view::npos && line.size() >= space + 4) {
            int status = 0;
            // A character that is not a digit drops the sum to -1000, and the digits after it
            // cannot bring it back above zero: "2x0" goes 2, -1000, -10000. A negative result is
            // stored as status 0.
            for (char c : line.substr(space + 1, 3)) {
                status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : -1000;
            }
            response.status = status > 0 ? status : 0;
        }
        return total;
    }
    if (line.empty()) {
        // The blank line after an interim answer such as 100 does not end the headers; another
        // status line follows and starts the response afresh.
        if (response.status >= 200) {
            exchange->headers_done = true;
        }
        return total;
    }
    // A line that begins with a blank continues the value before it, the old folded form: "X: a"
    // followed by "  b" gives "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
        auto& last = response.headers.back().second;
        last += ' ';
        last += trim_blanks(line);
        return total;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return total;
    }
    std::string name(line.substr(0, colon));
    std::string value(trim_blanks(line.substr(colon + 1)));
    // The first Retry-After wins; later ones are still kept in the header list.
    if (!response.retry_after && iequals(name, "Retry-After")) {
        response.retry_after = value;
    }
    response.headers.emplace_back(std::move(name), std::move(value));
    return total;
}

// Stops the transfer (any count but the one given is an error to libcurl) once the body would
// grow past its limit, so a huge answer is never read whole.
size_t on_body(char* data, size_t size, size_t count, void* arg) {
    auto* exchange = static_cast<Exchange*>(arg);
    const size_t total = size * count;
    std::string& body = exchange->response.body;
    // Compares with the room left, not with a sum that could overflow. Bytes are appended only
    // after this check, so the body never exceeds the limit and the subtraction cannot wrap. With
    // a limit of 10 and 8 bytes held, a chunk of 2 fits and a chunk of 3 stops the transfer.
    if (total > exchange->max_body - body.size()) {
        exchange->too_large = true;
        return 0;
    }
    body.append(data, total);
    return total;
}

// libcurl's own total time limit ends the exchange at the deadline; this check, called at
// least once a second while the transfer runs, ends it there too should that limit be missed.
int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* exchange = static_cast<Exchange*>(arg);
    // The stop flag is looked at before the clock, so a request that is both stopped and late
    // counts as stopped. Returning 1 makes libcurl abort with a general code; the flags set here
    // are what tell perform the reason.
    if (exchange->stop != nullptr && exchange->stop->load(std::memory_order_acquire)) {
        exchange->stopped = true;
        return 1;
    }
    if (Clock::now() >= exchange->deadline) {
        exchange->timed_out = true;
        return 1;
    }
    return 0;
}

// Sorts libcurl's codes by the stage that failed. perform uses it when no final headers arrived
// and neither a stop nor a time-out explains the failure; a code not listed counts as Transport.
ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return ErrorKind::InvalidRequest;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return ErrorKind::Tls;
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        default:
            return ErrorKind::Transport;
    }
}

const char* method_name(Method method) {
    switch (method) {
        case Method::Get:
            return "GET";
        case Method::Post:
            return "POST";
        case Method::Put:
            return "PUT";
        case Method::Patch:
            return "PATCH";
        case Method::Delete:
            return "DELETE";
    }
    // Reached only by a value outside the enumeration.
    return "GET";
}

bool has_header(const Pairs& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- Response ---------------------------------------------------------------------------

std::optional<std::string_view> Response::header(std::string_view name) const {
    // The first header of that name wins when it was sent several times. The view points into this
    // Response and must not outlive it or a change to its headers.
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) {
            return std::string_view(v);
        }
    }
    return std::nullopt;
}

// Gives the value only when it consists of printable ASCII and tabs, so it can be shown or logged
// as it is: "120" passes, while a value with an escape character or a byte above 0x7e gives none.
std::optional<std::string_view> Response::retry_after_text() const {
    if (!retry_after) {
        return std::nullopt;
    }
    for (unsigned char c : *retry_after) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) {
            return std::nullopt;
        }
    }
    return std::string_view(*retry_after);
}

// ---- ClientFactory ----------------------------------------------------------------------

ClientFactory ClientFactory::production() {
    return ClientFactory{};
}

ClientFactory& ClientFactory::route_all_to(std::string host, std::uint16_t port) {
    // An empty host and port in the pattern matches every host and port.
    std::string target = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    settings_.connect_to = {fmt::format("::{}:{}", target, port)};
    return *this;
}

ClientFactory& ClientFactory::trust_ca_file(std::filesystem::path pem_file) {
    // Whether the file can be read is checked in client(), not here.
    settings_.ca_file = std::move(pem_file);
    return *this;
}

ClientFactory& ClientFactory::default_timeout(std::chrono::milliseconds timeout) {
    // Applies to requests that carry no timeout of their own.
    settings_.timeout = timeout;
    return *this;
}

void keep_tls_library_through_exit() {
    // Keeps OpenSSL from registering its clean-up at exit, which would free its state under
    // threads still using TLS. The registration happens with the first ordinary initialisation, so
    // this must be called before initialise() or any request.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

// May be called any number of times; the work is done at the first call. Every send calls it, so
// an early call only moves the cost and the error to start-up.
std::expected<void, HttpError> initialise() {
    if (!global_init()) {
        return std::unexpected(make_error(ErrorKind::Build, "libcurl could not be initialised"));
    }
    return {};
}

std::expected<Client, HttpError> ClientFactory::client() const {
    // Checked here so that an unreadable file is reported by name when the client is made, and not
    // as a TLS failure at the first request.
    if (settings_.ca_file && ::access(settings_.ca_file->c_str(), R_OK) != 0) {
        return std::unexpected(make_error(
            ErrorKind::Build, fmt::format("the certificate authority file `{}` is not readable",
                                          settings_.ca_file->string())));
    }
    return Client(settings_);
}

// ---- Client -----------------------------------------------------------------------------

namespace {

// What stops a request before any handle is made: a request that cannot be sent as it is, or
// libcurl that could not be set up.
std::optional<HttpError> refused_or_unready(const Request& request) {
    // The request is checked first, so one that is refused does not even set libcurl up.
    if (auto refused = check_request(request)) {
        return refused;
    }
    if (auto ready = initialise(); !ready) {
        return std::move(ready.error());
    }
    return std::nullopt;
}

}  // namespace

// Makes a handle for this request alone and lets perform forbid reuse of the connection, so
// nothing carries over from one call to the next.
std::expected<Response, HttpError> Client::send(const Request& request) const {
    if (auto refused = refused_or_unready(request)) {
        return std::unexpected(std::move(*refused));
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return std::unexpected(make_error(ErrorKind::Build, "libcurl could not make a handle"));
    }
    return perform(easy.get(), settings_, request, false);
}

Session Client::session() const {
    return Session(settings_);
}

// Sends through the one handle the session keeps, which is what lets a later request reuse an open
// connection. Nothing here locks, and a libcurl handle must not be used by two threads at once, so
// sends on one session have to take turns.
std::expected<Response, HttpError> Session::send(const Request& request) {
    if (auto refused = refused_or_unready(request)) {
        return std::unexpected(std::move(*refused));
    }
    // The handle is made at the first send; if that fails, the next send tries again.
    if (!handle_) {
        handle_ = {curl_easy_init(), [](void* h) { curl_easy_cleanup(h); }};
        if (!handle_) {
            return std::unexpected(make_error(ErrorKind::Build, "libcurl could not make a handle"));
        }
    }
    auto answer = Client::perform(handle_.get(), settings_, request, true);
    // Back to libcurl's defaults, so that nothing of the exchange that ended (its buffers,
    // lists and callbacks) stays set on the handle; its open connection stays in the handle's
    // cache.
    curl_easy_reset(handle_.get());
    return answer;
}

// Runs one request on a handle whose options are at their defaults. An answer of any status, 404
// and 500 included, is returned as a Response; errors are for exchanges that did not complete. The
// options point at locals of this method, so after it returns the caller must reset or clean up
// the handle before using it again.
std::expected<Response, HttpError> Client::perform(void* handle, const Settings& settings,
                                                   const Request& request, bool keep_connection) {
    CURL* h = handle;

    auto url = build_url(request);
    if (!url) {
        return std::unexpected(std::move(url.error()));
    }

    // A request stopped before it starts sends nothing.
    if (request.stop != nullptr && request.stop->load(std::memory_order_acquire)) {
        return std::unexpected(make_error(ErrorKind::Transport, "the request was stopped"));
    }

    Exchange exchange;
    exchange.limit = std::max(request.timeout.value_or(settings.timeout),
                              std::chrono::milliseconds{1});  // 0 would mean no limit to libcurl
    exchange.max_body = request.max_body_bytes.value_or(kDefaultMaxBodyBytes);
    exchange.stop = request.stop;
    // libcurl writes its description of a failure here. It can stay empty, and then the general
    // text for the code is used instead.
    char error_buffer[CURL_ERROR_SIZE] = {};

    // Settings of every request: no redirects, no proxy whatever the environment says, only
    // http and https, certificate checks on, no signals (requests run on worker threads).
    bool setup_ok = true;
    // After the first refused option the rest are skipped, and the single check before the
    // transfer turns that into an error. Nothing is sent with only part of the settings in place.
    auto set = [&](CURLoption option, auto value) {
        setup_ok = setup_ok && curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url->c_str());
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_FORBID_REUSE, keep_connection ? 0L : 1L);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &exchange);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &exchange);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(
                                exchange.limit.count(), std::numeric_limits<long>::max())));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &exchange);
    // The given file takes the place of libcurl's default bundle, and clearing the folder keeps
    // the default folder's authorities from being accepted beside it.
    if (settings.ca_file) {
        set(CURLOPT_CAINFO, settings.ca_file->c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // libcurl keeps the pointer to this list and does not copy it, so the list has to live until
    // the transfer is over; the same holds for the header list below.
    std::unique_ptr<curl_slist, SlistDeleter> connect_to;
    for (const auto& entry : settings.connect_to) {
        connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
    }
    if (connect_to) {
        set(CURLOPT_CONNECT_TO, connect_to.get());
    }

    // Headers: the caller's, then what the body and authentication need.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // curl_slist_append copies the line, so temporaries may be passed, and returns the head of the
    // list. release() before reset() keeps the unique_ptr from freeing the list that was just
    // extended.
    auto add_header = [&](const std::string& line) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, value] : request.headers) {
        // "Name:" alone would remove a header; "Name;" sends it with an empty value.
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    if (request.bearer) {
        add_header("Authorization: Bearer " + *request.bearer);
    }
    if (request.basic) {
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        set(CURLOPT_USERNAME, request.basic->user.c_str());
        set(CURLOPT_PASSWORD, request.basic->password.c_str());
    }
    // A name with nothing after the colon removes the header. Without this libcurl may announce a
    // larger body with "Expect: 100-continue" and pause for the server's reply before sending it.
    add_header("Expect:");
    const bool caller_content_type = has_header(request.headers, "Content-Type");
    // A Content-Type among the caller's headers wins over the body's. An empty type removes the
    // header, as libcurl would otherwise label the bytes as a form.
    auto content_type = [&](std::string_view type) {
        if (!caller_content_type) {
            add_header(type.empty() ? std::string("Content-Type:")
                                    : "Content-Type: " + std::string(type));
        }
    };

    // The body. In-memory bodies are passed by pointer; multipart file parts are read while
    // sending.
    std::string form_text;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    RangeSource range;
    // POSTFIELDS keeps only the pointer, so `bytes` must live until the transfer ends, as the
    // request's own strings and form_text do. The explicit size lets a body contain NUL.
    auto set_fields = [&](const std::string& bytes) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        set(CURLOPT_POSTFIELDS, bytes.data());
    };
    bool has_body = true;
    if (const auto* raw = std::get_if<RawBody>(&request.body)) {
        set_fields(raw->bytes);
        content_type(raw->content_type);
    } else if (const auto* form = std::get_if<FormBody>(&request.body)) {
        // Stored in the variable declared outside this branch, since the encoded text has to
        // outlast it.
        form_text = url::form_encode(form->fields);
        set_fields(form_text);
        content_type("application/x-www-form-urlencoded");
    } else if (const auto* json = std::get_if<JsonBody>(&request.body)) {
        set_fields(json->text);
        content_type("application/json");
    } else if (const auto* multipart = std::get_if<MultipartBody>(&request.body)) {
        // No content type is set here: libcurl writes the multipart one itself, with the boundary
        // it chose.
        auto built = build_mime(h, *multipart, &exchange.file_failure);
        if (!built) {
            return std::unexpected(std::move(built.error()));
        }
        mime = std::move(*built);
        set(CURLOPT_MIMEPOST, mime.get());
    } else if (const auto* file = std::get_if<FileRangeBody>(&request.body)) {
        // Filled in place because libcurl is given the address of `range`; `sent` starts at 0.
        range = RangeSource{.fd = file->fd,
                            .offset = file->offset,
                            .length = file->length,
                            .failure = &exchange.file_failure,
                            .ended = &exchange.file_ended,
                            .handed_over = file->handed_over};
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE,
            static_cast<curl_off_t>(
                std::min<std::uint64_t>(file->length, std::numeric_limits<curl_off_t>::max())));
        set(CURLOPT_READFUNCTION, read_range);
        set(CURLOPT_READDATA, &range);
        set(CURLOPT_SEEKFUNCTION, seek_range);
        set(CURLOPT_SEEKDATA, &range);
        content_type(file->content_type);
    } else if (request.method == Method::Post || request.method == Method::Put ||
               request.method == Method::Patch) {
        set_fields(form_text);  // an empty body with Content-Length: 0
        content_type("");
    } else {
        has_body = false;
    }
    if (!has_body) {
        set(CURLOPT_HTTPGET, 1L);
    }
    // Names the method where libcurl's own choice would be wrong. A body makes it send POST and no
    // body makes it send GET, so those two need nothing, while a DELETE without a body or a PUT
    // with one has to be named. A GET with a body is named too, or it would go out as POST.
    if (request.method != Method::Get || has_body) {
        if (!(request.method == Method::Post && has_body)) {
            set(CURLOPT_CUSTOMREQUEST, method_name(request.method));
        }
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    if (!setup_ok) {
        return std::unexpected(
            make_error(ErrorKind::Build, "libcurl refused a setting of the request"));
    }

    // Run the exchange against one deadline, from here to the answer's last byte.
    exchange.deadline = Clock::now() + exchange.limit;
    const CURLcode result = curl_easy_perform(h);

    if (result == CURLE_OK) {
        return std::move(exchange.response);
    }
    // File trouble is looked at first: the read callback's abort reaches libcurl as a general
    // code, and these two fields hold the actual cause.
    if (exchange.file_failure) {
        HttpError error =
            make_error(ErrorKind::InvalidRequest,
                       "could not read a file part: " + exchange.file_failure.message());
        error.file_error = exchange.file_failure;
        return std::unexpected(std::move(error));
    }
    if (exchange.file_ended) {
        HttpError error =
            make_error(ErrorKind::InvalidRequest, "the file ended before the bytes to send");
        error.file_ended = true;
        return std::unexpected(std::move(error));
    }
    const bool timed_out = exchange.timed_out || result == CURLE_OPERATION_TIMEDOUT;
    std::string detail;
    // The causes recorded by the callbacks go before libcurl's own text, which would say no more
    // than that a callback stopped the transfer.
    if (exchange.too_large) {
        detail = fmt::format("the body is larger than the limit of {} bytes", exchange.max_body);
    } else if (exchange.stopped) {
        detail = "the request was stopped";
    } else if (timed_out) {
        detail = timed_out_text(exchange.limit, exchange.headers_done);
    } else {
        detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
            detail.pop_back();
        }
        erase_all(detail, *url);
        erase_all(detail, request.url);
    }
    // Once the final headers are in, any cause, be it size, stop or time-out, becomes
    // BodyUnreadable. The head goes along so that the caller can still see status, headers and
    // Retry-After; the partial body is dropped so that it is not taken for a whole one.
    if (exchange.headers_done) {
        HttpError error = make_error(ErrorKind::BodyUnreadable, std::move(detail));
        exchange.response.body.clear();
        error.head = std::move(exchange.response);
        return std::unexpected(std::move(error));
    }
    // No final headers arrived. A stop is reported as Transport, ahead of a time-out, in the same
    // order as the detail text was chosen.
    const ErrorKind kind = exchange.stopped ? ErrorKind::Transport
                           : timed_out      ? ErrorKind::Timeout
                                            : kind_of(result);
    return std::unexpected(make_error(kind, detail));
}

}  // namespace brindlecove::support::http

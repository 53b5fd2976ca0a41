// Blocking HTTP client over libcurl.
//
// One request is one libcurl easy handle with its own connection: nothing (connections, DNS
// answers, cookies) is shared between requests, except between the requests of one Session,
// which sends them one after another over a connection kept open between them. Redirects are
// never followed, proxy variables
// in the environment have no effect, and a header value holding CR, LF or NUL is refused before
// anything is sent. Failures are values that tell "no answer arrived" apart from "a status
// arrived but the body could not be read"; their messages never carry the request address, a
// header value or the bearer token.
//
// Every exchange has one deadline, set when it starts: whatever the peer does (answer late,
// drip the body), the request ends by then. The answer's body is held in memory up to a limit;
// past it the transfer stops and the body counts as unreadable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace brindlecove::support::http {

// The time limit of the default settings: 30 seconds for the whole exchange, from sending the
// request (its body included) to the last byte of the answer.
inline constexpr std::chrono::milliseconds kDefaultTimeout{30'000};

// The limit on an answer's body of requests that set none: ample for any JSON interface.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{4} << 20;

enum class Method { Get, Post, Put, Patch, Delete };

// Name and value pairs, kept in the order given.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Bytes sent as they are, with the given Content-Type (none when empty).
struct RawBody {
    std::string bytes;
    std::string content_type;
};

// application/x-www-form-urlencoded, fields in the order given.
struct FormBody {
    Pairs fields;
};

// Already serialised JSON text, sent as application/json.
struct JsonBody {
    std::string text;
};

// A regular file the caller holds open, sent from its start and read with pread from that
// descriptor alone; `fd` must stay open until the send returns. With `length`, exactly that many
// bytes are sent (the size the caller judged): a file that has grown sends nothing past it, one
// that has become shorter fails the send; without it, the whole file.
struct OpenFile {
    int fd = -1;
    std::optional<std::uint64_t> length;
};

// One part of a multipart/form-data body: in-memory bytes, or a file (named, or held open)
// streamed from disk while the request is sent (never read whole into memory).
struct MultipartPart {
    std::string name;
    std::variant<std::string, std::filesystem::path, OpenFile> content;
    std::optional<std::string> filename;  // for a named file, defaults to the file's base name
    std::optional<std::string> content_type;
};

struct MultipartBody {
    std::vector<MultipartPart> parts;
};

// `length` bytes of a file the caller holds open, from `offset`, read while the request is sent
// (never held in memory whole), with the given Content-Type. `fd` must stay open until the send
// returns. Nothing past `offset + length` is read, however much the file has grown; should it
// end before then, the transfer stops and the error says so (`HttpError::file_ended`).
struct FileRangeBody {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string content_type;
    // When given, set once every byte of the range has been handed to the connection (its
    // answer may still be awaited); never cleared here.
    std::atomic<bool>* handed_over = nullptr;
};

using Body =
    std::variant<std::monostate, RawBody, FormBody, JsonBody, MultipartBody, FileRangeBody>;

struct BasicAuth {
    std::string user;
    std::string password;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    Pairs query;    // form-encoded and appended to the address's own query, in order
    Pairs headers;  // sent as given; a Content-Type here replaces the body's own
    std::optional<std::string> bearer;  // Authorization: Bearer <token>
    std::optional<BasicAuth> basic;     // Authorization: Basic …
    Body body;
    std::optional<std::chrono::milliseconds> timeout;  // else the client's default
    std::optional<std::size_t> max_body_bytes;         // else kDefaultMaxBodyBytes
    // Once it is set, the exchange is cut off at libcurl's next progress call (within about a
    // second) and fails as Transport "error sending request: the request was stopped"; nothing more
    // is sent.
    const std::atomic<bool>* stop = nullptr;
};

struct Response {
    int status = 0;
    Pairs headers;  // in arrival order; names as sent, values without surrounding blanks
    std::optional<std::string> retry_after;  // the first Retry-After value, bytes as received
    std::string body;

    // First value of the header, name compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;

    // The Retry-After value when every byte of it is visible ASCII (0x20 to 0x7E) or a tab.
    std::optional<std::string_view> retry_after_text() const;
};

enum class ErrorKind {
    Build,           // the client could not be set up
    InvalidRequest,  // refused before sending (bad address, header value, unreadable file)
    Connect,         // name resolution or connection failed
    Tls,             // TLS handshake or certificate check failed
    Timeout,         // the time limit passed before the status and headers arrived
    Transport,       // the exchange broke before the status and headers arrived
    BodyUnreadable,  // status and headers arrived, the body could not be read (broken, cut off
                     // by the time limit or larger than the request's body limit)
};

struct HttpError {
    ErrorKind kind = ErrorKind::Transport;
    std::string message;
    // For BodyUnreadable: the status and headers that did arrive (the body left empty).
    std::optional<Response> head;
    // When a multipart file part or a file range could not be opened or read: the system's
    // error. The request was then refused before sending, or cut off while its body was sent.
    std::optional<std::error_code> file_error;
    // A file range ended before its last byte: the transfer was cut off while the body was sent.
    bool file_ended = false;

    // True for every kind but BodyUnreadable: the peer's answer never arrived.
    bool no_answer() const { return kind != ErrorKind::BodyUnreadable; }
};

// The standard reason phrase of a status code ("Not Found" for 404), empty when it has none.
std::string_view reason_phrase(int status);

// The status as written into messages: "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);

class ClientFactory;
class Session;

// Sets libcurl up for the process, once; later calls answer the first one's outcome. The first
// request does it when nothing did before; a program may call it early on a thread of its own,
// so that no window waits for it. Making a client needs none of it.
std::expected<void, HttpError> initialise();

// Leaves the TLS library (OpenSSL, libcurl's and the program's own) set up until the process is
// gone, instead of tearing it down in an exit handler: the process pool's bodies are abandoned
// at exit, not waited for, and one may still be inside a request while the exit handlers run.
// To be called first in main, before anything uses the library.
void keep_tls_library_through_exit();

// Sends requests with the settings of the factory that made it. Cheap to copy; each send uses
// a fresh libcurl handle, so one client may be used from several threads at once.
class Client {
  public:
    std::expected<Response, HttpError> send(const Request& request) const;

    // A session with this client's settings.
    Session session() const;

  private:
    friend class ClientFactory;
    friend class Session;
    struct Settings {
        std::chrono::milliseconds timeout = kDefaultTimeout;
        std::optional<std::filesystem::path> ca_file;
        std::vector<std::string> connect_to;  // CURLOPT_CONNECT_TO entries
    };
    explicit Client(Settings settings) : settings_(std::move(settings)) {}
    // One exchange on `handle`, a libcurl easy handle with libcurl's defaults.
    static std::expected<Response, HttpError> perform(void* handle, const Settings& settings,
                                                      const Request& request, bool keep_connection);
    Settings settings_;
};

// Sends requests one after another on one libcurl handle, so that a connection the peer keeps
// open serves the next request to the same host: for a run of requests such as the chunks of
// one upload. Each request is otherwise on its own, with its own settings and deadline, as
// Client::send would send it. One thread at a time.
class Session {
  public:
    std::expected<Response, HttpError> send(const Request& request);

  private:
    friend class Client;
    explicit Session(Client::Settings settings) : settings_(std::move(settings)) {}
    Client::Settings settings_;
    std::unique_ptr<void, void (*)(void*)> handle_{nullptr, nullptr};
};

// The value production code passes around to make clients. production() trusts the system's
// certificate authorities and reaches the real hosts. Test code may route every host to one
// loopback address and trust a test authority; nothing in the environment can do either.
class ClientFactory {
  public:
    static ClientFactory production();

    // Every host and port is connected to `host`:`port` instead; names and certificate checks
    // stay those of the request's address. A later call replaces an earlier one.
    ClientFactory& route_all_to(std::string host, std::uint16_t port);

    // Trust only the certificate authorities in this PEM file.
    ClientFactory& trust_ca_file(std::filesystem::path pem_file);

    // The time limit of requests that set none themselves.
    ClientFactory& default_timeout(std::chrono::milliseconds timeout);

    // A client with these settings, or a Build error.
    std::expected<Client, HttpError> client() const;

  private:
    ClientFactory() = default;
    Client::Settings settings_;
};

}  // namespace brindlecove::support::http

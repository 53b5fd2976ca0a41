// A loopback TLS server that stands in for a remote peer. It listens on 127.0.0.1 on a free
// port with the shared test certificate (every test host), records each request it receives
// and answers what the test scripted: a handler for a method and path, else the next queued
// answer, else 404 with an empty body.
//
//   FakeServer server;
//   server.on("GET", "/v21.0/me", {.status = 200, .body = R"({"id":"1"})"});
//   auto client = server.client_factory().client();
//   // https://graph.facebook.com/v21.0/me now reaches `server`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/http.hpp"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace brindlecove::testing {

class TestCa;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query, still percent-encoded
    std::string path;    // decoded path without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;           // at most the server's recording cap
    std::size_t body_size = 0;  // every byte received, also past the cap
    int client_port = 0;        // the client's end of the connection it came on

    // First value of the header, name compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // The query part of the target (after '?'), still encoded; empty when there is none.
    std::string query() const;
};

struct CannedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json";  // ignored when body is empty
    std::chrono::milliseconds delay{0};             // before the status line is sent
    std::chrono::milliseconds body_delay{0};        // after the headers, before the body
    bool cut_body = false;  // announce the whole body, send half of it, then drop the connection
    // The body is sent in twenty small pieces spread evenly over this time (after body_delay).
    std::chrono::milliseconds body_spread{0};
    // After `body`, `padding` this many times over, streamed with its whole length announced
    // and never held whole: an answer far larger than the test keeps in memory.
    std::string padding;
    std::size_t padding_repeat = 0;
};

class FakeServer {
  public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    struct Options {
        std::size_t max_recorded_body = 16u << 20;
        const TestCa* ca = nullptr;  // the shared test CA when null
    };

    FakeServer();
    explicit FakeServer(Options options);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Answers requests for `method` (upper case) and exact `path` (without query).
    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, CannedResponse response);
    // Answers the next request that no handler takes.
    void enqueue(CannedResponse response);

    std::vector<RecordedRequest> requests() const;
    // The requests received for the exact `path` (without query), in their order.
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    std::size_t request_count() const;

    // Clients whose every connection reaches this server and that trust the test CA only.
    support::http::ClientFactory client_factory() const;

  private:
    void handle(const httplib::Request& request, httplib::Response& response, std::string body,
                std::size_t body_size);
    void answer(const CannedResponse& canned, httplib::Response& response);
    void wait(std::chrono::milliseconds delay);

    Options options_;
    const TestCa* ca_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::deque<CannedResponse> queue_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace brindlecove::testing

#include "support/http.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testing/fake_server.hpp"
#include "testing/free_port.hpp"
#include "testing/request_gate.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace brindlecove::support::http {
namespace {

using brindlecove::testing::TempDir;

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::FakeServer;

constexpr const char* kMe = "https://graph.facebook.com/v21.0/me";

Client client_for(const FakeServer& server, std::chrono::milliseconds timeout = 5s) {
    auto factory = server.client_factory();
    factory.default_timeout(timeout);
    auto client = factory.client();
    EXPECT_TRUE(client.has_value());
    return *client;
}

std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(HttpClient, ReachesTheFakeUnderTheProviderHostWithFullCertificateChecks) {
    FakeServer server;
    server.on(
        "GET", "/v21.0/me",
        CannedResponse{.status = 200, .headers = {{"X-Answer", "yes"}}, .body = R"({"id":"42"})"});
    auto response = client_for(server).send({.url = kMe, .bearer = "token-1"});

    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"id":"42"})");
    EXPECT_EQ(response->header("x-ANSWER"), "yes");
    EXPECT_EQ(response->header("content-type"), "application/json");
    EXPECT_EQ(response->header("X-Missing"), std::nullopt);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v21.0/me");
    EXPECT_EQ(requests[0].header("Host"), "graph.facebook.com");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
}

TEST(HttpClient, SystemCertificateAuthoritiesRejectTheTestCertificateQuickly) {
    FakeServer server;
    server.enqueue({.body = "{}"});
    auto factory = ClientFactory::production();
    factory.route_all_to("127.0.0.1", server.port());
    auto start = std::chrono::steady_clock::now();
    auto response = factory.client()->send({.url = kMe});

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ErrorKind::Tls);
    EXPECT_TRUE(response.error().no_answer());
    EXPECT_NE(response.error().message.find("certificate"), std::string::npos)
        << response.error().message;
    EXPECT_LT(elapsed_since(start), 5s);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ProxyVariablesInTheEnvironmentHaveNoEffect) {
    const char* names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* name : names) {
        ::setenv(name, "http://127.0.0.1:9", 1);
    }
    FakeServer server;
    server.enqueue({.body = "{}"});
    auto response = client_for(server).send({.url = kMe});
    for (const char* name : names) {
        ::unsetenv(name);
    }
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, RequestsThatCannotBeFormedAreRefusedBeforeSending) {
    auto part = [](std::string type) {
        return MultipartBody{{{.name = "file", .content = std::string("x"), .content_type = type}}};
    };
    struct Case {
        const char* name;
        Request request;
    };
    const Case cases[] = {
        {"line feed in a header value", {.url = kMe, .headers = {{"X-Id", "a\nInjected: 1"}}}},
        {"carriage return in a header value", {.url = kMe, .headers = {{"X-Id", "a\rb"}}}},
        {"NUL in a header value", {.url = kMe, .headers = {{"X-Id", std::string("a\0b", 3)}}}},
        {"line break in the bearer token", {.url = kMe, .bearer = "SECRET\r\nX-Evil: 1"}},
        {"line break in basic credentials", {.url = kMe, .basic = BasicAuth{"id", "SECRET\n"}}},
        {"header name with a blank", {.url = kMe, .headers = {{"X Id", "1"}}}},
        {"header name with a colon", {.url = kMe, .headers = {{"X-Id:", "1"}}}},
        {"line break in a part's type",
         {.method = Method::Post, .url = kMe, .body = part("image/png\r\nX: 1")}},
        {"unreadable file part",
         {.method = Method::Post,
          .url = kMe,
          .body = MultipartBody{{{.name = "file",
                                  .content = std::filesystem::path("/nonexistent/file.mp4")}}}}},
        {"not http or https", {.url = "ftp://graph.facebook.com/x"}},
        {"not a URL", {.url = "graph facebook"}},
        {"line break in the address", {.url = "https://graph.facebook.com/v21.0/me\r\nX: 1"}},
    };
    FakeServer server;
    auto client = client_for(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = client.send(c.request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, ErrorKind::InvalidRequest) << response.error().message;
        EXPECT_TRUE(response.error().no_answer());
        // Only the file part's failure carries the system's error for the caller to report.
        EXPECT_EQ(response.error().file_error.has_value(),
                  std::string_view(c.name) == "unreadable file part");
        EXPECT_EQ(response.error().message.find("Injected"), std::string::npos);
        EXPECT_EQ(response.error().message.find("SECRET"), std::string::npos);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, QueryAndBodiesArriveAsSent) {
    TempDir dir{"http-test"};
    const auto photo = dir.path() / "photo.png";
    std::ofstream(photo, std::ios::binary) << std::string("\x89PNG\0\r\n", 7);
    // A file held open is read from its descriptor: another file put at its path is not sent.
    const auto held = dir.path() / "held.jpg";
    std::ofstream(held, std::ios::binary) << "the file that was opened";
    const int held_fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held_fd, 0);
    std::ofstream(dir.path() / "swapped.jpg", std::ios::binary) << "another file";
    std::filesystem::rename(dir.path() / "swapped.jpg", held);

    struct Case {
        const char* name;
        Request request;
        const char* method;
        std::string target;
        std::string content_type;             // prefix
        std::vector<std::string> body_parts;  // each must occur in the body
    };
    const Case cases[] = {
        {"query pairs appended in order, form-encoded",
         {.url = "https://graph.facebook.com/v21.0/me?fields=id",
          .query = {{"access token", "a&b=c"}, {"q", "é/?"}}},
         "GET",
         "/v21.0/me?fields=id&access+token=a%26b%3Dc&q=%C3%A9%2F%3F",
         "",
         {}},
        {"form body",
         {.method = Method::Post,
          .url = "https://oauth2.googleapis.com/token",
          .body = FormBody{{{"grant_type", "refresh_token"}, {"refresh_token", "1/x y"}}}},
         "POST",
         "/token",
         "application/x-www-form-urlencoded",
         {"grant_type=refresh_token&refresh_token=1%2Fx+y"}},
        {"JSON body",
         {.method = Method::Post,
          .url = "https://api.brindlecove.com/api/v1/x",
          .body = JsonBody{R"({"a":[1,2]})"}},
         "POST",
         "/api/v1/x",
         "application/json",
         {R"({"a":[1,2]})"}},
        {"caller's content type wins",
         {.method = Method::Post,
          .url = "https://open.tiktokapis.com/v2/post/",
          .headers = {{"Content-Type", "application/json; charset=UTF-8"}},
          .body = JsonBody{"{}"}},
         "POST",
         "/v2/post/",
         "application/json; charset=UTF-8",
         {"{}"}},
        {"raw PUT body",
         {.method = Method::Put,
          .url = "https://open-upload.tiktokapis.com/upload?id=1",
          .headers = {{"Content-Range", "bytes 0-3/4"}},
          .body = RawBody{std::string("\0\1\2\3", 4), "video/mp4"}},
         "PUT",
         "/upload?id=1",
         "video/mp4",
         {std::string("\0\1\2\3", 4)}},
        {"PATCH with JSON",
         {.method = Method::Patch, .url = "https://api.x.com/2/x", .body = JsonBody{"[]"}},
         "PATCH",
         "/2/x",
         "application/json",
         {"[]"}},
        {"DELETE without a body",
         {.method = Method::Delete, .url = "https://api.x.com/2/x/1"},
         "DELETE",
         "/2/x/1",
         "",
         {}},
        {"multipart with a text part and a streamed file part",
         {.method = Method::Post,
          .url = "https://api.brindlecove.com/media?position=-1",
          .body = MultipartBody{{{.name = "note", .content = std::string("hello")},
                                 {.name = "file", .content = photo, .content_type = "image/png"}}}},
         "POST",
         "/media?position=-1",
         "multipart/form-data; boundary=",
         {"Content-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n",
          "Content-Disposition: form-data; name=\"file\"; filename=\"photo.png\"\r\n"
          "Content-Type: image/png\r\n\r\n" +
              std::string("\x89PNG\0\r\n", 7) + "\r\n--"}},
        {"multipart file part with its own file name",
         {.method = Method::Post,
          .url = "https://api.brindlecove.com/media",
          .body = MultipartBody{{{.name = "file", .content = photo, .filename = "upload"}}}},
         "POST",
         "/media",
         "multipart/form-data; boundary=",
         {"name=\"file\"; filename=\"upload\"\r\n"}},
        {"multipart part of a file held open",
         {.method = Method::Post,
          .url = "https://api.brindlecove.com/media",
          .body = MultipartBody{{{.name = "file",
                                  .content = OpenFile{held_fd},
                                  .filename = "held.jpg",
                                  .content_type = "image/jpeg"}}}},
         "POST",
         "/media",
         "multipart/form-data; boundary=",
         {"name=\"file\"; filename=\"held.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
          "the file that was opened\r\n--"}},
        {"multipart part of a file held open, no further than the length given",
         {.method = Method::Post,
          .url = "https://api.brindlecove.com/media",
          .body = MultipartBody{{{.name = "file",
                                  .content = OpenFile{held_fd, 8},
                                  .filename = "held.jpg",
                                  .content_type = "image/jpeg"}}}},
         "POST",
         "/media",
         "multipart/form-data; boundary=",
         {"Content-Type: image/jpeg\r\n\r\nthe file\r\n--"}},
    };
    FakeServer server;
    auto client = client_for(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = server.request_count();
        auto response = client.send(c.request);
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->status, 404);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& got = requests.back();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.target, c.target);
        auto type = got.header("Content-Type");
        if (c.content_type.empty()) {
            EXPECT_EQ(type, std::nullopt);
        } else {
            ASSERT_TRUE(type.has_value());
            EXPECT_TRUE(type->starts_with(c.content_type)) << *type;
        }
        EXPECT_EQ(got.body.size(), got.body_size);
        for (const auto& piece : c.body_parts) {
            EXPECT_NE(got.body.find(piece), std::string::npos) << got.body;
        }
        if (c.body_parts.empty()) {
            EXPECT_EQ(got.body, "");
        }
        EXPECT_EQ(got.header("Expect"), std::nullopt);
    }
    // The part read a copy of the caller's descriptor, which stays the caller's to close.
    EXPECT_EQ(::close(held_fd), 0);
}

TEST(HttpClient, BasicCredentialsAreSent) {
    FakeServer server;
    auto response = client_for(server).send({.method = Method::Post,
                                             .url = "https://accounts.spotify.com/api/token",
                                             .basic = BasicAuth{"client", "se:cret"}});
    ASSERT_TRUE(response.has_value()) << response.error().message;
    auto got = server.requests().at(0);
    EXPECT_EQ(got.header("Authorization"), "Basic Y2xpZW50OnNlOmNyZXQ=");
    EXPECT_EQ(got.header("Content-Length"), "0");
}

TEST(HttpClient, RetryAfterKeepsTheFirstValueAsReceived) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> raw;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"seconds", {{"Retry-After", "120"}}, "120", "120"},
        {"first of two", {{"Retry-After", "30"}, {"retry-after", "5"}}, "30", "30"},
        {"a date",
         {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}},
         "Wed, 21 Oct 2015 07:28:00 GMT",
         "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"inner tab", {{"Retry-After", "+3\t0"}}, "+3\t0", "+3\t0"},
        {"non-ASCII byte", {{"Retry-After", "12\xc3\xa9"}}, "12\xc3\xa9", std::nullopt},
        {"absent", {}, std::nullopt, std::nullopt},
    };
    FakeServer server;
    auto client = client_for(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue({.status = 429, .headers = c.headers});
        auto response = client.send({.url = kMe});
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->status, 429);
        EXPECT_EQ(response->retry_after, c.raw);
        auto text = response->retry_after_text();
        EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text);
    }
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    FakeServer server;
    server.on("GET", "/v21.0/me",
              CannedResponse{.status = 302, .headers = {{"Location", "/elsewhere"}}});
    server.on("GET", "/elsewhere", CannedResponse{.body = "{}"});
    auto response = client_for(server).send({.url = kMe});
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("location"), "/elsewhere");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, FailuresBeforeTheAnswerAreNoAnswer) {
    // A port kept bound and never listened on: every connection to it is refused.
    const testing::ReservedLoopbackPort closed;
    const std::uint16_t nothing_there = closed.port();
    // The answers of /slow are held until the test ends: no limit outlasts them.
    testing::RequestGate held;
    FakeServer server;
    server.on("GET", "/slow", [&held](const testing::RecordedRequest&) {
        held.hold();
        return CannedResponse{.body = "{}"};
    });

    auto connect_factory = server.client_factory();
    connect_factory.route_all_to("127.0.0.1", nothing_there);
    auto start = std::chrono::steady_clock::now();
    auto refused = connect_factory.client()->send(
        {.url = std::string(kMe) + "?access_token=SECRET-1", .bearer = "SECRET-2"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Connect) << refused.error().message;
    EXPECT_TRUE(refused.error().no_answer());
    EXPECT_EQ(refused.error().message.find("SECRET"), std::string::npos);
    EXPECT_EQ(refused.error().message.find("/v21.0/me"), std::string::npos);

    start = std::chrono::steady_clock::now();
    auto slow = client_for(server, 300ms).send({.url = "https://graph.facebook.com/slow"});
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind, ErrorKind::Timeout) << slow.error().message;
    EXPECT_TRUE(slow.error().no_answer());
    EXPECT_LT(elapsed_since(start), 2s);

    // A limit on the request itself wins over the client's.
    start = std::chrono::steady_clock::now();
    slow =
        client_for(server, 30s).send({.url = "https://graph.facebook.com/slow", .timeout = 200ms});
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind, ErrorKind::Timeout);
    EXPECT_LT(elapsed_since(start), 2s);
    held.release();
}

TEST(HttpClient, OneDeadlineCoversTheWholeExchange) {
    FakeServer server;
    // Head and body together within the limit: the request succeeds.
    server.on("GET", "/paced",
              CannedResponse{.body = "{\"ok\":true}", .delay = 200ms, .body_delay = 200ms});
    server.on("GET", "/stalled",
              CannedResponse{.headers = {{"Retry-After", "7"}}, .body = "{}", .body_delay = 10s});
    // Headers after two thirds of the limit, then a body dripped over as long again: each
    // phase alone fits the limit, the exchange does not.
    server.on("GET", "/dripped",
              CannedResponse{.body = std::string(2000, 'x'), .delay = 2s, .body_spread = 2s});

    auto paced = client_for(server, 1s).send({.url = "https://graph.facebook.com/paced"});
    ASSERT_TRUE(paced.has_value()) << paced.error().message;
    EXPECT_EQ(paced->body, "{\"ok\":true}");

    auto start = std::chrono::steady_clock::now();
    auto stalled = client_for(server, 700ms).send({.url = "https://graph.facebook.com/stalled"});
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().kind, ErrorKind::BodyUnreadable) << stalled.error().message;
    EXPECT_FALSE(stalled.error().no_answer());
    ASSERT_TRUE(stalled.error().head.has_value());
    EXPECT_EQ(stalled.error().head->status, 200);
    EXPECT_EQ(stalled.error().head->retry_after, "7");
    EXPECT_LT(elapsed_since(start), 3s);

    start = std::chrono::steady_clock::now();
    auto dripped = client_for(server, 3s).send({.url = "https://graph.facebook.com/dripped"});
    const auto took = elapsed_since(start);
    ASSERT_FALSE(dripped.has_value());
    EXPECT_EQ(dripped.error().kind, ErrorKind::BodyUnreadable);
    EXPECT_EQ(dripped.error().message,
              "error reading response body: timed out after 3000 ms while reading the body");
    // curl counts its limit from its own start and in whole milliseconds, so the
    // exchange may end a hair before three seconds by our clock; the body alone
    // would have needed until four.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 3800ms);
}

// A request whose stop is set is cut off while it waits for its answer, and one stopped before
// it starts sends nothing.
TEST(HttpClient, AStoppedRequestIsCutOffAndSendsNothingMore) {
    FakeServer server;
    testing::RequestGate gate;
    server.on("GET", "/held", [&gate](const testing::RecordedRequest&) {
        gate.hold();
        return CannedResponse{.body = "{}"};
    });
    const auto client = client_for(server, 30s);

    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        if (gate.wait_held())
            stop = true;
    });
    auto cut = client.send({.url = "https://graph.facebook.com/held", .stop = &stop});
    stopper.join();
    gate.release();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind, ErrorKind::Transport);
    EXPECT_EQ(cut.error().message, "error sending request: the request was stopped");

    auto none = client.send({.url = "https://graph.facebook.com/held", .stop = &stop});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "error sending request: the request was stopped");
    EXPECT_EQ(server.requests_to("/held").size(), 1u);
}

TEST(HttpClient, ABodyPastItsLimitStopsTheTransferAndIsUnreadable) {
    FakeServer server;
    server.on("GET", "/exact", CannedResponse{.body = std::string(1000, 'a')});
    server.on("GET", "/over", CannedResponse{.status = 404, .body = std::string(1001, 'a')});
    // 400 MiB, streamed by the fake.
    server.on("GET", "/huge",
              CannedResponse{.status = 500,
                             .body = R"({"detail":")",
                             .padding = std::string(1 << 20, 'x'),
                             .padding_repeat = 400});
    auto client = client_for(server, 30s);

    auto exact = client.send({.url = "https://graph.facebook.com/exact", .max_body_bytes = 1000});
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 1000u);

    auto over = client.send({.url = "https://graph.facebook.com/over", .max_body_bytes = 1000});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, ErrorKind::BodyUnreadable);
    EXPECT_EQ(over.error().message,
              "error reading response body: the body is larger than the limit of 1000 bytes");
    ASSERT_TRUE(over.error().head.has_value());
    EXPECT_EQ(over.error().head->status, 404);
    EXPECT_EQ(over.error().head->body, "");

    const auto start = std::chrono::steady_clock::now();
    auto huge = client.send({.url = "https://graph.facebook.com/huge"});
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().kind, ErrorKind::BodyUnreadable);
    EXPECT_EQ(huge.error().message,
              fmt::format("error reading response body: the body is larger than the limit of {} "
                          "bytes",
                          kDefaultMaxBodyBytes));
    EXPECT_EQ(huge.error().head->status, 500);
    EXPECT_LT(elapsed_since(start), 10s);
}

TEST(HttpClient, ABodyCutShortIsUnreadableWithTheStatusKept) {
    FakeServer server;
    server.enqueue({.status = 503, .body = std::string(64 * 1024, 'x'), .cut_body = true});
    auto response = client_for(server).send({.url = kMe});
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ErrorKind::BodyUnreadable) << response.error().message;
    EXPECT_FALSE(response.error().no_answer());
    ASSERT_TRUE(response.error().head.has_value());
    EXPECT_EQ(response.error().head->status, 503);
    EXPECT_EQ(response.error().head->body, "");
}

TEST(HttpClient, AnUnreadableTrustFileFailsToBuildAClient) {
    auto factory = ClientFactory::production();
    factory.trust_ca_file("/nonexistent/ca.pem");
    auto client = factory.client();
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, ErrorKind::Build);
}

TEST(HttpStatus, ReasonPhrasesAndStatusTexts) {
    struct Case {
        int status;
        const char* phrase;
        const char* text;
    };
    const Case cases[] = {
        {200, "OK", "200 OK"},
        {400, "Bad Request", "400 Bad Request"},
        {401, "Unauthorized", "401 Unauthorized"},
        {404, "Not Found", "404 Not Found"},
        {409, "Conflict", "409 Conflict"},
        {429, "Too Many Requests", "429 Too Many Requests"},
        {500, "Internal Server Error", "500 Internal Server Error"},
        {503, "Service Unavailable", "503 Service Unavailable"},
        {599, "", "599 <unknown status code>"},
        {0, "", "0 <unknown status code>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
        EXPECT_EQ(status_text(c.status), c.text) << c.status;
    }
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks resident for a while, so peak memory says nothing about
// the client there; a smaller file still runs the streaming path under its checks.
constexpr off_t kSize = 100'000'000;
constexpr bool kMeasureMemory = false;
#else
constexpr off_t kSize = 1'000'000'000;
constexpr bool kMeasureMemory = true;
#endif

TEST(HttpClient, AOneGigabyteMultipartFileIsSentWithFlatMemory) {
    TempDir dir{"http-test"};
    const auto big = dir.path() / "big.mp4";
    const auto small = dir.path() / "small.mp4";
    {
        int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);  // sparse: no disk space used
        ::close(fd);
        std::ofstream(small, std::ios::binary) << "0123456789";
    }
    FakeServer server;
    auto client = client_for(server, 60s);
    auto upload = [&](const std::filesystem::path& file) {
        return client.send({.method = Method::Post,
                            .url = "https://api.brindlecove.com/media",
                            .body = MultipartBody{{{.name = "file",
                                                    .content = file,
                                                    .filename = "video.mp4",
                                                    .content_type = "video/mp4"}}}});
    };
    ASSERT_TRUE(upload(small).has_value());
    const std::size_t framing = server.requests().back().body_size - 10;

    {
        std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count
    }
    const long before = peak_rss_kib();
    auto start = std::chrono::steady_clock::now();
    auto response = upload(big);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    const long growth_kib = peak_rss_kib() - before;

    EXPECT_EQ(server.requests().back().body_size, framing + kSize);
    if (kMeasureMemory) {
        EXPECT_LT(growth_kib, 200 * 1024) << "peak memory grew by " << growth_kib << " KiB";
    }
    RecordProperty("upload_ms", static_cast<int>(elapsed_since(start).count()));
    RecordProperty("peak_growth_kib", static_cast<int>(growth_kib));
}

TEST(HttpClient, AFileRangeSendsItsBytesAndNoMore) {
    TempDir dir{"http-test"};
    const auto path = dir.path() / "clip.mp4";
    std::ofstream(path, std::ios::binary) << "0123456789abcdef";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FakeServer server;
    server.on("PUT", "/upload", {.status = 201});
    auto client = client_for(server);
    auto put = [&](int from, std::uint64_t offset, std::uint64_t length) {
        return client.send({.method = Method::Put,
                            .url = "https://api.brindlecove.com/upload",
                            .body = FileRangeBody{from, offset, length, "video/mp4"}});
    };

    const struct {
        std::uint64_t offset, length;
        const char* body;
    } sent[] = {{0, 16, "0123456789abcdef"}, {3, 5, "34567"}, {15, 1, "f"}, {16, 0, ""}};
    for (const auto& c : sent) {
        auto answer = put(fd, c.offset, c.length);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->status, 201);
        const auto got = server.requests().back();
        EXPECT_EQ(got.method, "PUT");
        EXPECT_EQ(got.body, c.body) << c.offset;
        EXPECT_EQ(got.header("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(got.header("Content-Type"), "video/mp4");
    }

    // The file ends inside the range, or before it: the transfer stops there.
    for (auto [offset, length] : {std::pair<std::uint64_t, std::uint64_t>{10, 10}, {20, 4}}) {
        auto ended = put(fd, offset, length);
        ASSERT_FALSE(ended);
        EXPECT_TRUE(ended.error().file_ended) << offset;
        EXPECT_FALSE(ended.error().file_error);
        EXPECT_EQ(ended.error().kind, ErrorKind::InvalidRequest);
    }

    ::close(fd);

    // A descriptor that cannot be read (a folder's) gives the system's error.
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    auto unreadable = put(folder, 0, 4);
    ::close(folder);
    ASSERT_FALSE(unreadable);
    EXPECT_FALSE(unreadable.error().file_ended);
    ASSERT_TRUE(unreadable.error().file_error);
    EXPECT_EQ(*unreadable.error().file_error, std::errc::is_a_directory);
}

TEST(HttpSession, SendsItsRequestsOverOneConnectionWhileThePeerKeepsIt) {
    FakeServer server;
    server.on("GET", "/v21.0/me", {.body = R"({"id":"1"})"});
    server.on("PUT", "/v21.0/me", {.status = 500, .body = "no"});
    auto client = client_for(server);
    auto ports = [&] {
        std::vector<int> out;
        for (const auto& request : server.requests())
            out.push_back(request.client_port);
        return out;
    };

    // Separate sends never share a connection.
    ASSERT_TRUE(client.send({.url = kMe}));
    ASSERT_TRUE(client.send({.url = kMe}));
    EXPECT_NE(ports()[0], ports()[1]);

    // A session's do, an error status included; each answer is its own.
    auto session = client.session();
    auto first = session.send({.url = kMe});
    auto refused = session.send({.method = Method::Put, .url = kMe, .body = RawBody{"x", ""}});
    auto second = session.send({.url = kMe, .query = {{"fields", "id"}}});
    ASSERT_TRUE(first && refused && second);
    EXPECT_EQ(first->body, R"({"id":"1"})");
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->body, "no");
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(server.requests().back().target, "/v21.0/me?fields=id");
    EXPECT_FALSE(server.requests().back().header("Content-Type"));
    EXPECT_EQ(ports()[2], ports()[3]);
    EXPECT_EQ(ports()[3], ports()[4]);

    // The test server closes a connection after five requests: the session opens a new one
    // and every request still goes through.
    for (int i = 0; i < 7; ++i) {
        auto answer = session.send({.url = kMe});
        ASSERT_TRUE(answer) << i << ": " << answer.error().message;
    }
    const auto all = ports();
    EXPECT_EQ(std::set<int>(all.begin() + 2, all.end()).size(), 2u);

    // A request refused before sending leaves the session usable.
    EXPECT_FALSE(session.send({.url = kMe, .headers = {{"X-Bad", "a\r\nb"}}}));
    EXPECT_TRUE(session.send({.url = kMe}));
}

}  // namespace
}  // namespace brindlecove::support::http

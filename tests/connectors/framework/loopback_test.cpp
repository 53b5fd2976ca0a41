// The local OAuth callback server driven by a fake browser (libcurl, localhost resolved to
// 127.0.0.1) over http and over TLS with the per-install localhost certificate.

#include "connectors/framework/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/threads/oauth.hpp"
#include "connectors/x/oauth.hpp"
#include "runtime/localhost_tls.hpp"
#include "testing/fake_clock.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::framework::loopback {
namespace {

using settings::RedirectSettings;
using settings::TlsFiles;
using ::testing::HasSubstr;

// These are the words the X connector itself uses, so the messages expected below are tied to the
// real ones and not to a copy kept for the test.
constexpr const Words& kXLoopbackWords = x::oauth::kLoopbackWords;
constexpr const Words& kThreadsWords = threads::oauth::kLoopbackWords;
// 32 characters that can go into a URL unchanged, so the queries below need no encoding.
constexpr std::string_view kLoopbackState = "0123456789abcdefghijklmnopqrstuv";

// rc tells whether the transfer itself worked and status what the server answered; status stays 0
// when no response came.
struct Answer {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string content_type;
    std::string body;
};

// libcurl may hand over a body in several pieces, so each is appended. Returning a number other
// than the bytes received would make libcurl abort the transfer with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One browser request to https://localhost:<port><target> (or http without `ca`), trusting only
// the certificate file `ca`, with localhost resolved to `host` (127.0.0.1, or [::1]).
Answer browse(std::uint16_t port, const std::string& target, const std::string* ca,
              bool post = false, std::string_view host = "127.0.0.1") {
    Answer answer;
    CURL* curl = curl_easy_init();
    // The URL keeps the name localhost whatever address is used, because that is the name the
    // certificate is checked against.
    const std::string url = fmt::format("{}://localhost:{}{}", ca ? "https" : "http", port, target);
    // The entry has the form localhost:port:address and replaces the system's own lookup, which
    // could pick either loopback address. libcurl does not copy the list, so it has to live until
    // the transfer is over.
    curl_slist* resolve =
        curl_slist_append(nullptr, fmt::format("localhost:{}:{}", port, host).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    // Keeps proxy settings in the environment from diverting the request away from the local
    // server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Bounds the whole transfer. The test with silent connections relies on this being shorter
    // than the 60 seconds it allows per connection.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    if (ca)
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
    // Setting the fields is also what turns the request into a POST.
    if (post)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "ignored=body");
    answer.rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    // The string belongs to the handle, so it is copied before the cleanup below. It is null when
    // the response had no Content-Type.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        answer.content_type = type;
    curl_slist_free_all(resolve);
    curl_easy_cleanup(curl);
    return answer;
}

// A TCP connection to 127.0.0.1:port.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-fatal check, since gtest's fatal ones cannot be used in a function that returns a
    // value. The caller owns the descriptor and has to close it.
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

class LoopbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own certificate and key in a fresh folder. The fatal check after this
        // keeps the remaining lines from reading a result that is not there.
        auto files = runtime::localhost_tls::ensure(dir_.path());
        ASSERT_TRUE(files) << files.error();
        cert_ = files->cert.string();
        key_ = files->key.string();
        // Empties the captured log, so that a later take() returns what the test itself caused and
        // not the lines from making the certificate.
        testing::LogCapture::get().take();
    }

    // Port 0 asks the system for a free port; the server then reports the real one through
    // redirect_port().
    RedirectSettings http_on(std::uint16_t port) const {
        return {.redirect_uri = "", .redirect_port = port, .https = false, .tls_files = {}};
    }
    RedirectSettings https_on(std::uint16_t port) const {
        return {.redirect_uri = "",
                .redirect_port = port,
                .https = true,
                .tls_files = TlsFiles{.cert_path = cert_, .key_path = key_}};
    }

    // A server on a port of the system's choosing.
    LoopbackServer bind(bool https) {
        auto server = bind_loopback(https ? https_on(0) : http_on(0), kXLoopbackWords);
        EXPECT_TRUE(server) << server.error().message;
        return std::move(*server);
    }

    // The port can be bound again at once: the last server let it go.
    static void expect_port_free(std::uint16_t port) {
        // Plain http is enough here, even after a TLS server, because only the port is in
        // question. The new server goes out of scope at the end of the function and gives the port
        // up again.
        auto again = bind_loopback(
            {.redirect_uri = "", .redirect_port = port, .https = false, .tls_files = {}},
            kXLoopbackWords);
        EXPECT_TRUE(again) << again.error().message;
    }

    testing::TempDir dir_{"brindlecove-loopback"};
    // Path of the certificate, which the server presents as its own and browse() takes as its only
    // trusted authority.
    std::string cert_;
    std::string key_;
};

TEST_F(LoopbackTest, FaviconThenCallbackOverHttpAndTls) {
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        LoopbackServer server = bind(https);
        // Read before the other thread starts, since that thread moves the server away and the
        // test must not touch it afterwards.
        const std::uint16_t port = server.redirect_port();
        ASSERT_NE(port, 0);
        EXPECT_EQ(server.https(), https);
        // The lambda holds a reference to server, which is declared first and so destroyed last.
        // The future from std::async waits for its task in its destructor, so the reference stays
        // valid even when a failed assertion leaves the test early.
        auto waiting = std::async(std::launch::async, [&server] {
            return await_callback(std::move(server), kLoopbackState);
        });
        const std::string* ca = https ? &cert_ : nullptr;

        // This request must be answered without ending the wait, or the callback request below
        // would find no server.
        const Answer favicon = browse(port, "/favicon.ico", ca);
        ASSERT_EQ(favicon.rc, CURLE_OK) << curl_easy_strerror(favicon.rc);
        EXPECT_EQ(favicon.status, 404);
        EXPECT_EQ(favicon.body, "");

        // Any method; the last code counts.
        const Answer callback =
            browse(port, fmt::format("/callback?state={}&code=a&code=b", kLoopbackState), ca,
                   /*post=*/https);
        // The request above was a GET in the http round and a POST in the TLS round, so both
        // methods are covered without a further loop.
        ASSERT_EQ(callback.rc, CURLE_OK) << curl_easy_strerror(callback.rc);
        EXPECT_EQ(callback.status, 200);
        EXPECT_EQ(callback.content_type, "text/html; charset=utf-8");
        EXPECT_EQ(callback.body, kCompletedPage);
        EXPECT_EQ(waiting.get(), Outcome("b"));
        expect_port_free(port);
    }
}

// `localhost` in the redirect address may resolve to ::1 first: the callback is served there
// too, on the same port, over http and TLS.
TEST_F(LoopbackTest, TheCallbackIsServedOnBothLoopbackAddresses) {
    for (bool https : {false, true}) {
        for (std::string_view host : {"127.0.0.1", "[::1]"}) {
            SCOPED_TRACE(fmt::format("{} {}", https ? "https" : "http", host));
            // Each address needs a fresh server, because the first valid callback ends the wait
            // and uses the server up.
            LoopbackServer server = bind(https);
            const std::uint16_t port = server.redirect_port();
            auto waiting = std::async(std::launch::async, [&server] {
                return await_callback(std::move(server), kLoopbackState);
            });
            const Answer callback =
                browse(port, fmt::format("/callback?state={}&code=c", kLoopbackState),
                       https ? &cert_ : nullptr, false, host);
            ASSERT_EQ(callback.rc, CURLE_OK) << curl_easy_strerror(callback.rc);
            EXPECT_EQ(callback.body, kCompletedPage);
            EXPECT_EQ(waiting.get(), Outcome("c"));
        }
    }
}

// Both requests get the same page with status 200; the outcome handed to the waiting side is what
// tells a wrong state from a refusal by the provider. Either one ends the wait.
TEST_F(LoopbackTest, TheProvidersErrorCountsOnlyWithTheRightState) {
    struct Case {
        std::string query;
        Error error;
    };
    const Case cases[] = {
        {"error=access_denied&state=wrong", {ErrorKind::Other, std::string(kUnexpectedState)}},
        {fmt::format("error=access_denied&state={}", kLoopbackState),
         {ErrorKind::Cancelled, "X sign-in was not completed (access_denied)."}},
    };
    for (const auto& c : cases) {
        LoopbackServer server = bind(false);
        const std::uint16_t port = server.redirect_port();
        auto waiting = std::async(std::launch::async, [&server] {
            return await_callback(std::move(server), kLoopbackState);
        });
        const Answer answer = browse(port, "/callback?" + c.query, nullptr);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
        EXPECT_EQ(answer.body, kNotCompletedPage);
        EXPECT_EQ(waiting.get(), Outcome(std::unexpected(c.error)));
        expect_port_free(port);
    }
}

// Two connections that do not complete a request are opened ahead of the browser. A server that
// handled one connection at a time could spend 60 seconds on the first, while browse() gives up
// after 10, so a completed page shows that connections are served side by side.
TEST_F(LoopbackTest, SilentAndHugeConnectionsDoNotHoldUpTheCallback) {
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        LoopbackServer server = bind(https);
        const std::uint16_t port = server.redirect_port();
        // Long enough per connection that only serving others meanwhile lets the callback
        // through before the browser gives up.
        auto waiting = std::async(std::launch::async, [&server] {
            return await_callback(std::move(server), kLoopbackState,
                                  {.connection_time = std::chrono::seconds(60)});
        });
        const int silent = connect_to(port);
        const int huge = connect_to(port);
        // A separate thread is needed because send() can block once the server stops reading and
        // the socket buffers are full. In the TLS round these plain bytes do not form a handshake
        // either.
        std::thread sender([huge] {
            const std::string head = "GET /callback HTTP/1.1\r\nX-Big: ";
            ::send(huge, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string chunk(64 * 1024, 'a');
            // 16 chunks of 64 KiB make 1 MiB of header without a blank line. MSG_NOSIGNAL turns a
            // connection closed by the server into an error return, which ends the loop, instead
            // of a SIGPIPE that would kill the test program.
            for (int i = 0; i < 16; ++i) {
                if (::send(huge, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                    break;
            }
        });
        const Answer callback =
            browse(port, fmt::format("/callback?state={}&code=c", kLoopbackState),
                   https ? &cert_ : nullptr);
        // This has to be non-fatal: returning here would destroy the sender thread while it is
        // still joinable, which terminates the program.
        EXPECT_EQ(callback.rc, CURLE_OK) << curl_easy_strerror(callback.rc);
        EXPECT_EQ(callback.body, kCompletedPage);
        EXPECT_EQ(waiting.get(), Outcome("c"));
        ::shutdown(huge, SHUT_RDWR);
        // The shutdown above wakes a send() that is still blocked; without it the join could hang.
        // The descriptor is closed after the join, or the sender could write to something else
        // that was given the same number.
        sender.join();
        ::close(silent);
        ::close(huge);
        expect_port_free(port);
    }
}

TEST_F(LoopbackTest, ConnectionsBeyondTheLimitPushOutTheOldest) {
    LoopbackServer server = bind(false);
    const std::uint16_t port = server.redirect_port();
    auto waiting = std::async(std::launch::async, [&server] {
        return await_callback(std::move(server), kLoopbackState,
                              {.connection_time = std::chrono::seconds(60)});
    });
    std::vector<int> silent;
    // The bound is inclusive, so one connection more than the limit is opened and the first of
    // them has to give way.
    for (std::size_t i = 0; i <= kMaxPendingConnections; ++i)
        silent.push_back(connect_to(port));
    // The oldest is closed by the server (not by its own 60 seconds): it reads the end.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(silent.front(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    // A result of 0 means the server closed the connection in order. If it were still open, the
    // 10-second receive timeout would give -1 instead, well before the connection's own 60 seconds
    // were up.
    EXPECT_EQ(::recv(silent.front(), &byte, 1, 0), 0);
    // The other silent connections are still held open by the test, as many as the limit allows,
    // and the browser must get its answer all the same.
    EXPECT_EQ(
        browse(port, fmt::format("/callback?state={}&code=f", kLoopbackState), nullptr).status,
        200);
    EXPECT_EQ(waiting.get(), Outcome("f"));
    for (int fd : silent)
        ::close(fd);
}

TEST_F(LoopbackTest, AnOversizedHeadIsRefusedAndTheWaitGoesOn) {
    LoopbackServer server = bind(false);
    const std::uint16_t port = server.redirect_port();
    auto waiting = std::async(std::launch::async, [&server] {
        return await_callback(std::move(server), kLoopbackState);
    });
    const int fd = connect_to(port);
    // The header has about 20 KiB of filler. The query holds a code but no state, so if this
    // target were judged it would end the wait with an error; the later callback shows that it is
    // not.
    const std::string head =
        "GET /callback?code=x HTTP/1.1\r\nX-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string reply(64, '\0');
    // One read of up to 64 bytes has room for the expected status line, which is 44 characters
    // long.
    const auto n = ::recv(fd, reply.data(), reply.size(), 0);
    ASSERT_GT(n, 0);
    EXPECT_THAT(reply.substr(0, static_cast<std::size_t>(n)),
                HasSubstr("HTTP/1.1 431 Request Header Fields Too Large"));
    ::close(fd);
    EXPECT_EQ(
        browse(port, fmt::format("/callback?state={}&code=d", kLoopbackState), nullptr).status,
        200);
    EXPECT_EQ(waiting.get(), Outcome("d"));
}

TEST_F(LoopbackTest, AnUnreadableTargetGetsTheNotCompletedPage) {
    LoopbackServer server = bind(false);
    const std::uint16_t port = server.redirect_port();
    auto waiting = std::async(std::launch::async, [&server] {
        return await_callback(std::move(server), kLoopbackState);
    });
    const int fd = connect_to(port);
    // The bracket of the IPv6 address is not closed, so the target cannot be read as a URL, though
    // the request line has its three parts.
    const std::string head = "GET http://[::1 HTTP/1.1\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string reply(4096, '\0');
    std::string received;
    // Reads until the server closes the connection, since the response may arrive in several
    // pieces. The loop depends on that close to end.
    for (;;) {
        const auto n = ::recv(fd, reply.data(), reply.size(), 0);
        if (n <= 0)
            break;
        received.append(reply.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_THAT(received, HasSubstr("HTTP/1.1 200 OK\r\n"));
    // The body is the last part of the response, so comparing the end checks the page without
    // pinning down the headers.
    EXPECT_TRUE(received.ends_with(kNotCompletedPage)) << received;
    // The bad target settled nothing: the same wait still accepts a proper callback.
    EXPECT_EQ(
        browse(port, fmt::format("/callback?state={}&code=e", kLoopbackState), nullptr).status,
        200);
    EXPECT_EQ(waiting.get(), Outcome("e"));
}

TEST_F(LoopbackTest, NoCallbackWithinTheWaitIsCancelledWithOneWarning) {
    LoopbackServer server = bind(false);
    const std::uint16_t port = server.redirect_port();
    // Runs on the test's own thread, as no browser is needed: nobody connects, so the call returns
    // once the 50 milliseconds have passed.
    const Outcome outcome =
        await_callback(std::move(server), kLoopbackState, {.wait = std::chrono::milliseconds(50)});
    EXPECT_EQ(outcome,
              Outcome(std::unexpected(Error{ErrorKind::Cancelled, std::string(kTimedOut)})));
    const std::string log = testing::LogCapture::get().take();
    const std::string warning =
        "timed out waiting for the browser to redirect back to the local callback (no request "
        "arrived within the deadline), if this keeps happening, check that this build's redirect "
        "URI is registered/whitelisted with the provider before assuming the user just walked "
        "away connector=x";
    EXPECT_THAT(log, HasSubstr(warning));
    // The first and last occurrence are the same, so the warning was logged exactly once. The
    // check before this one rules out that both searches simply found nothing.
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
    expect_port_free(port);
}

// A fake clock that tells when it is first read, so a test moves it only once the wait has
// set its deadline.
class ObservedClock final : public support::Clock {
  public:
    // Does not count as the first read; the signal comes from monotonic_now(), which the deadline
    // is based on.
    std::chrono::system_clock::time_point system_now() const override { return fake.system_now(); }
    std::chrono::steady_clock::time_point monotonic_now() const override {
        const auto now = fake.monotonic_now();  // read before telling, so the deadline is set
        // A promise can be set only once and a second set_value() would throw, while the waiting
        // thread may read the clock many times.
        std::call_once(once_, [this] { first_read_.set_value(); });
        return now;
    }
    // May be called once per clock, since a second get_future() on the same promise throws. It
    // blocks until some thread has read the steady time.
    void wait_for_first_read() { first_read_.get_future().wait(); }

    testing::FakeClock fake;

  private:
    // Mutable because monotonic_now() is const and still has to record the first read.
    mutable std::once_flag once_;
    mutable std::promise<void> first_read_;
};

TEST_F(LoopbackTest, TheWaitIsKeptOnTheGivenSteadyClock) {
    // Declared before the future, so it outlives the task that holds a pointer to it.
    ObservedClock clock;
    LoopbackServer server = bind(false);
    auto waiting = std::async(std::launch::async, [&server, &clock] {
        return await_callback(std::move(server), kLoopbackState, {.clock = &clock});
    });
    // Without this the time could move before the deadline is computed. The deadline would then
    // land later, and the wait would not end when the fake clock has advanced by 180 seconds.
    clock.wait_for_first_read();
    clock.fake.advance(std::chrono::seconds(179));
    // Gives the task 300 real milliseconds in which to finish too early: at 179 fake seconds the
    // wait must still be open.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // 179 + 1 = 180 seconds, the wait used when none is given. Reaching the deadline exactly is
    // enough to time out.
    clock.fake.advance(std::chrono::seconds(1));
    EXPECT_EQ(waiting.get(),
              Outcome(std::unexpected(Error{ErrorKind::Cancelled, std::string(kTimedOut)})));
}

// The cases fix the order of the checks: first the port on both loopback addresses, then whether a
// certificate and key are configured, then reading the certificate, then the key, and last whether
// the two can be used together.
TEST_F(LoopbackTest, BindFailuresComeInTheirOrder) {
    // A port another socket listens on.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the system chooses one and getsockname() below reads it
    // back. The socket stays open until the end of the test to keep that port busy.
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t busy = ntohs(address.sin_port);
    // A port another local user listens on at ::1 alone, free on 127.0.0.1.
    const int other6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(other6, reinterpret_cast<const sockaddr*>(&address6), sizeof address6), 0);
    ASSERT_EQ(::listen(other6, 1), 0);
    length = sizeof address6;
    ::getsockname(other6, reinterpret_cast<sockaddr*>(&address6), &length);
    const std::uint16_t busy6 = ntohs(address6.sin6_port);

    // The temporary stream is closed at the end of the statement, which leaves an empty file
    // behind.
    std::ofstream(dir_ / "empty.pem") << "";
    const std::string missing = (dir_ / "missing.pem").string();
    // Symbolic links in the folder's path are resolved first, so that one string can serve for
    // each place where the expected message names the file.
    const std::string open_key =
        (std::filesystem::canonical(dir_.path()) / "open-key.pem").string();
    std::filesystem::copy_file(key_, open_key);
    const std::string key_folder = (dir_ / "key-folder").string();
    // A folder exists but cannot be read as a file, which brings out a different system error from
    // that of a missing path.
    std::filesystem::create_directory(key_folder);
    // chmod() sets the mode whatever the umask is; 0666 gives group and others the write access
    // that the last X case expects to be refused.
    ASSERT_EQ(::chmod(open_key.c_str(), 0666), 0);
    const std::string empty = (dir_ / "empty.pem").string();
    const auto with = [](std::uint16_t port, std::optional<TlsFiles> files) {
        return RedirectSettings{
            .redirect_uri = "", .redirect_port = port, .https = true, .tls_files = files};
    };
    struct Case {
        RedirectSettings settings;
        Error error;
    };
    // The busy ports come with paths of missing files, so getting the bind error shows that the
    // port is tried before the files are read. The later cases use port 0, which cannot collide
    // with a listener, so the checks after the port come into play.
    const Case cases[] = {
        {with(busy, TlsFiles{missing, missing}),
         {ErrorKind::Other,
          fmt::format("failed to bind the local OAuth callback port {} (it may already be in use "
                      "by another process; set X_OAUTH_REDIRECT_PORT to a different port and "
                      "register the matching redirect URI in your X Developer Portal app "
                      "configuration): Address already in use",
                      busy)}},
        {with(busy6, TlsFiles{missing, missing}),
         {ErrorKind::Other,
          fmt::format("failed to bind the local OAuth callback port {} (it may already be in use "
                      "by another process; set X_OAUTH_REDIRECT_PORT to a different port and "
                      "register the matching redirect URI in your X Developer Portal app "
                      "configuration): Address already in use",
                      busy6)}},
        {with(0, std::nullopt),
         {ErrorKind::ConfigMissing,
          "X_OAUTH_REDIRECT_URI uses https, but no TLS certificate/key is configured "
          "(X_OAUTH_TLS_CERT_PATH / X_OAUTH_TLS_KEY_PATH)."}},
        {with(0, TlsFiles{missing, missing}),
         {ErrorKind::ConfigMissing,
          "failed to read X_OAUTH_TLS_CERT_PATH (" + missing + "): No such file or directory"}},
        {with(0, TlsFiles{cert_, key_folder}),
         {ErrorKind::ConfigMissing,
          "failed to read X_OAUTH_TLS_KEY_PATH (" + key_folder + "): Is a directory"}},
        // A key that others could change is refused as every file of ours is.
        {with(0, TlsFiles{cert_, open_key}),
         {ErrorKind::ConfigMissing,
          fmt::format("failed to read X_OAUTH_TLS_KEY_PATH ({0}): could not use '{0}': other "
                      "users can write to it; to take their write access away, run:\nchmod go-w "
                      "'{0}'",
                      open_key)}},
    };
    for (const auto& c : cases) {
        auto server = bind_loopback(c.settings, kXLoopbackWords);
        // Fatal, because error() may be read only when there is no server.
        ASSERT_FALSE(server) << c.error.message;
        EXPECT_EQ(server.error(), c.error) << server.error().message;
    }
    // The Threads words.
    const Case threads_cases[] = {
        {with(busy, std::nullopt),
         {ErrorKind::Other,
          fmt::format("failed to bind the local OAuth callback port {} (it may already be in use "
                      "by another process; set THREADS_OAUTH_REDIRECT_PORT to a different port "
                      "and register the matching redirect URI in your Threads App's redirect "
                      "callback URLs): Address already in use",
                      busy)}},
        {with(0, std::nullopt),
         {ErrorKind::ConfigMissing,
          "THREADS_OAUTH_REDIRECT_URI uses https, but no TLS certificate/key is configured "
          "(THREADS_OAUTH_TLS_CERT_PATH / THREADS_OAUTH_TLS_KEY_PATH)."}},
        {with(0, TlsFiles{cert_, missing}),
         {ErrorKind::ConfigMissing, "failed to read THREADS_OAUTH_TLS_KEY_PATH (" + missing +
                                        "): No such file or directory"}},
    };
    // The same order holds with the other words. Here a busy port without configured files shows
    // that the port also comes before the check for missing configuration.
    for (const auto& c : threads_cases) {
        auto server = bind_loopback(c.settings, kThreadsWords);
        ASSERT_FALSE(server) << c.error.message;
        EXPECT_EQ(server.error(), c.error) << server.error().message;
    }
    // Files that hold no usable certificate or key, or a key of another certificate.
    testing::TempDir other_dir{"brindlecove-loopback-other"};
    auto other_files = runtime::localhost_tls::ensure(other_dir.path());
    ASSERT_TRUE(other_files);
    // In order: an empty certificate, an empty key, a key file in the certificate's place, and a
    // sound key that belongs to a different certificate.
    const TlsFiles unusable[] = {
        {empty, key_}, {cert_, empty}, {key_, key_}, {cert_, other_files->key.string()}};
    for (const auto& files : unusable) {
        auto server = bind_loopback(with(0, files), kXLoopbackWords);
        ASSERT_FALSE(server);
        // The files could be read, so the kind is no longer ConfigMissing. The message is compared
        // by its start alone, which leaves the wording of the cause open.
        EXPECT_EQ(server.error().kind, ErrorKind::Other);
        EXPECT_THAT(server.error().message,
                    ::testing::StartsWith("failed to start local OAuth callback server: "));
    }
    ::close(other);
    ::close(other6);
}

TEST_F(LoopbackTest, ADroppedServerReleasesItsPort) {
    // Kept outside the block, since the number is still needed after the server is gone.
    std::uint16_t port = 0;
    {
        LoopbackServer server = bind(true);
        port = server.redirect_port();
        // A browser that could not be opened: the sign-in drops the server without waiting.
    }
    expect_port_free(port);
}

TEST(HtmlResponseTest, IsAnHtmlPageWithStatus200) {
    // The helper fixes the status and content type; the caller supplies just the body, which is
    // passed on unchanged.
    const HtmlResponse response = html_response("<p>x</p>");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(response.body, "<p>x</p>");
}

}  // namespace
}  // namespace brindlecove::connectors::framework::loopback

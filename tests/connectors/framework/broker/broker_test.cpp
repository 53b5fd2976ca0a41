// The brokered sign-in against a loopback TLS fake of Brindlecove Cloud under its real address,
// with a fake clock and sleeper so that the waits and the 600-second deadline pass at once.

#include "connectors/framework/broker/broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "connectors/framework/loopback_types.hpp"
#include "runtime/cloud_config.hpp"
#include "runtime/local_store.hpp"
#include "runtime/logging/pipeline.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/free_port.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/one_time_browser.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace brindlecove::connectors::framework::broker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CannedResponse;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RecordedRequest;
using ::testing::StartsWith;
using testing::TempDir;

constexpr const char* kOpenPath = "/api/v1/oauth-broker/requests";
constexpr const char* kAuthorizeUrl = "https://api.brindlecove.com/oauth/consent?r=abc";
// A request id with characters that must not reach the path as they are.
constexpr const char* kRequestId = "req/1.a b";
// The percent-encoded form of `kRequestId`: the slash becomes %2F, the dot %2E and the space %20.
// An unencoded slash would split the id into two path segments. The claim handlers are registered
// with the plain id, while assertions on recorded requests compare this encoded target.
constexpr const char* kClaimTarget = "/api/v1/oauth-broker/requests/req%2F1%2Ea%20b/claim";

// Builds the cloud's answer to the opening request. The doubled braces are `fmt` escapes for
// literal ones. The address goes in without JSON escaping, so a caller that wants a backslash in
// it has to pass the backslash already escaped for JSON.
std::string opening_body(std::string_view authorize_url = kAuthorizeUrl) {
    return fmt::format(
        R"({{"requestId":"{}","authorizeUrl":"{}","expiresAtIso":"2030-01-01T00:00:00Z"}})",
        kRequestId, authorize_url);
}

// A complete claim answer that leaves out `refreshToken`, which the sign-in accepts and reports as
// `std::nullopt`. Its provider differs from the one most callers ask for.
constexpr const char* kClaimed =
    R"({"provider":"spotify","tokenSet":{"accessToken":"acc","expiresAtUnix":1000,)"
    R"("scope":"a b"}})";

// The broker's error events, as written to the log file (after the time stamp).
class LogCapture {
  public:
    // The static is built on first use, so the log pipeline is installed once per process and
    // shared by the tests that follow. Going through here before a sign-in is what puts its log
    // lines into the file that `take()` reads.
    static LogCapture& get() {
        static LogCapture capture;
        return capture;
    }
    // Returns the lines written since the last call and empties the file, so a test sees just its
    // own events. Each line is cut after its first space, which drops the time stamp; a line
    // without a space is kept whole, because `npos + 1` wraps to 0.
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        {
            // The inner block closes the reading stream before the file is truncated.
            std::ifstream in(file_, std::ios::binary);
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line.substr(line.find(' ') + 1));
        }
        // The file may not exist yet, and `resize_file` throws on a missing path.
        if (fs::exists(file_))
            fs::resize_file(file_, 0);
        return lines;
    }

  private:
    // The members are initialised before this body runs, so the pipeline gets a directory that
    // exists and a clock that is already set. The pipeline keeps a pointer to `clock_`, which
    // lives in the same static object.
    LogCapture() {
        const fs::path dir = dir_ / "logs";
        EXPECT_TRUE(
            runtime::logging::install(
                std::make_unique<runtime::logging::Pipeline>(runtime::logging::PipelineOptions{
                    .log_dir = dir, .filter = "trace", .recent = {}, .clock = &clock_}))
                .has_value());
        // The file name carries the UTC day on which `clock_` stands, 1'700'000'000 seconds after
        // the Unix epoch. Another start value on a different day needs another name here, or
        // `take()` would find no file and return no lines.
        file_ = dir / "brindlecove.2023-11-14.log";
    }
    TempDir dir_{"bcv-broker-log"};
    testing::FakeClock clock_{1'700'000'000};
    fs::path file_;
};

// Builds the expected line in the form `take()` returns, without a time stamp. The message stands
// before the connector and the kind, so a changed message text shows up in the log assertions as
// well as in the error.
std::string error_line(std::string_view provider, BrokerErrorKind kind, std::string_view message) {
    return fmt::format(
        "ERROR brindlecove_desktop_lib::connector_core::broker: oauth broker: sign-in "
        "via Brindlecove Cloud failed: {} connector={} kind={}",
        message, provider, kind_name(kind));
}

// Gives each test a cloud fake, an in-memory secret backend, a stored session, a headless
// application, and a clock that moves when the sleeper is asked to wait. Tests script the cloud
// with `opening()` and `claims()`, run `sign_in()`, then read back requests, waits, opened pages
// and log lines.
class BrokerTest : public ::testing::Test {
  protected:
    // Clears the environment override so that the built-in cloud address applies, drops log lines
    // left by an earlier test, and stores a usable session. Tests about a missing or odd session
    // overwrite or clear this one.
    void SetUp() override {
        ::unsetenv("CLOUD_API_URL");
        LogCapture::get().take();
        store_session(R"({"token":"session-1"})");
    }
    // One test sets the variable for the whole process, so it is removed again even when that test
    // fails halfway.
    void TearDown() override { ::unsetenv("CLOUD_API_URL"); }

    // A failed `ASSERT_TRUE` here returns from this helper alone; the calling test carries on with
    // the failure recorded.
    void store_session(std::string_view value) {
        ASSERT_TRUE(store_.save(dir_.path(), kCloudSessionNamespace, value).has_value());
    }

    // The store, cancel flag, clock and sleeper are handed over as pointers to fixture members, so
    // the result must not outlive the fixture. The values are positional and follow the field
    // order of `Seams`. Tests that need another deadline or application change the copy they get.
    Seams seams() {
        return Seams{&store_, app_, &cancel_, &clock_, &sleeper_, kDeadline, {}, backend_};
    }

    // Uses the client factory that leads to the fake cloud. Tests that route elsewhere or change
    // the seams call `acquire_tokens_brokered` themselves.
    SignInResult sign_in(std::string_view provider = "youtube") {
        return acquire_tokens_brokered(dir_.path(), provider, cloud_.client_factory(), seams());
    }

    // The answers of the claims, in order; the last one repeats.
    void claims(std::vector<CannedResponse> answers) {
        // The handler outlives this call, so the list and the position are held by shared pointers
        // that its copies have in common.
        auto queue = std::make_shared<std::vector<CannedResponse>>(std::move(answers));
        auto next = std::make_shared<std::size_t>(0);
        cloud_.on("POST", fmt::format("/api/v1/oauth-broker/requests/{}/claim", kRequestId),
                  [queue, next](const RecordedRequest&) {
                      // With three answers the claims get indices 0, 1, 2, 2 and so on. The list
                      // must not be empty: `size() - 1` would wrap around and index 0 would be
                      // read from an empty vector.
                      const std::size_t i = std::min(*next, queue->size() - 1);
                      ++*next;
                      return (*queue)[i];
                  });
    }
    void opening(CannedResponse answer) { cloud_.on("POST", kOpenPath, std::move(answer)); }

    // Compares the raw target with the encoded path, so a claim sent with a differently encoded id
    // is not counted and fails the tests that expect a number.
    std::size_t claim_count() const {
        std::size_t n = 0;
        for (const auto& r : cloud_.requests())
            n += r.target == kClaimTarget ? 1 : 0;
        return n;
    }

    testing::FakeServer cloud_;
    // Declared before `store_`, which is built from it. `seams()` passes the same backend, so a
    // failure injected here is met both by the local store and by the sign-in's own look at the
    // keyring.
    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    runtime::local_store::LocalStore store_{backend_};
    // The user's browser follows the one-time address it is given; `followed_` keeps where to.
    std::vector<std::string> followed_;
    // The callback writes to `followed_`, which is declared earlier and therefore destroyed later.
    std::shared_ptr<app::HeadlessContext> app_ =
        std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{
            .on_open_url = testing::as_person(
                [this](const std::string& real) { followed_.push_back(real); })});
    // Shared between the test and the sign-in. Handlers and the sleeper hook set it in the middle
    // of a run to place a cancel at an exact point.
    CancelFlag cancel_;
    testing::FakeClock clock_;
    // Built on `clock_`, which has to be declared first. A requested wait is recorded and moves
    // that clock forward, so deadlines can be reached without real time passing.
    testing::FakeSleeper sleeper_{clock_};
    TempDir dir_{"bcv-broker"};
};

TEST_F(BrokerTest, PendingTwiceThenClaimedAnswersTheTokenSetAsSent) {
    opening({.status = 201, .body = opening_body()});
    claims({{.status = 202}, {.status = 202}, {.status = 200, .body = kClaimed}});

    const auto result = sign_in("youtube");

    // The assertion comes before the dereference, since reading the value of a failed result is
    // undefined.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The expiry is the cloud's, in the past or not; the provider of the answer is not compared.
    EXPECT_EQ(*result, (BrokeredTokenSet{"acc", std::nullopt, 1000, "a b"}));

    const auto requests = cloud_.requests();
    // One opening and three claims: two answered as pending and one with the tokens.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, kOpenPath);
    EXPECT_EQ(requests[0].body, R"({"provider":"youtube"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Authorization"), "Bearer session-1") << r.target;
        EXPECT_EQ(r.header("X-BCV-App-Version"), "1.0.6") << r.target;
    }
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, kClaimTarget);
        // A claim has no body; the request id in its path identifies it.
        EXPECT_EQ(requests[i].body_size, 0u);
    }
    // One wait of three seconds after each 202. There is none before the first claim and none
    // after the tokens have come.
    EXPECT_THAT(sleeper_.waits(), ElementsAre(3000ms, 3000ms));
    EXPECT_THAT(followed_, ElementsAre(kAuthorizeUrl));
    // The window is brought forward once, after success. The failure cases below expect no such
    // request.
    EXPECT_EQ(app_->focus_requests(), 1);
    EXPECT_THAT(LogCapture::get().take(), IsEmpty());
}

TEST_F(BrokerTest, TryAgainAnswersWaitFiveSecondsAndKeepANullRefreshTokenAbsent) {
    opening({.status = 200, .body = opening_body()});
    // The 429 asks for 60 seconds, yet the sign-in waits its own five. 500 and 599 are the two
    // ends of the server error range that are tried here.
    claims({{.status = 429, .headers = {{"Retry-After", "60"}}},
            {.status = 500},
            {.status = 599},
            {.status = 200,
             .body = R"({"provider":"youtube","tokenSet":{"accessToken":"a","refreshToken":null,)"
                     R"("expiresAtUnix":-5,"scope":""}})"}});

    const auto result = sign_in();

    ASSERT_TRUE(result.has_value()) << result.error().message;
    // A negative expiry and an empty scope come through unchanged, and JSON null for the refresh
    // token counts the same as leaving it out.
    EXPECT_EQ(*result, (BrokeredTokenSet{"a", std::nullopt, -5, ""}));
    EXPECT_THAT(sleeper_.waits(), ElementsAre(5000ms, 5000ms, 5000ms));
}

// A TLS peer that keeps the opening request's bytes as they arrived (the fake cloud's HTTP
// layer trims header values) and answers it 503 {"detail":"seen"}.
class RawCloud {
  public:
    // Binds to port 0, so the system picks a free port, which `getsockname` then writes back into
    // `address`. The thread starts last because it uses the TLS context and the listener.
    RawCloud() {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, testing::TestCa::shared().leaf_cert());
        SSL_CTX_use_PrivateKey(ctx_, testing::TestCa::shared().leaf_key());
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve_one(); });
    }
    // Joins the thread before the listener and the TLS context are released, since the thread uses
    // both.
    ~RawCloud() {
        finish();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    std::uint16_t port() const { return port_; }
    // What the one connection sent, handed over by the join of the thread that read it.
    const std::string& received() {
        // The join makes the bytes written by the thread visible here without a lock. It also
        // means that the request has to have been made before this is called, because no
        // connection is accepted afterwards.
        finish();
        return received_;
    }

  private:
    // Serves no further connection and waits until the one being served is done.
    void finish() {
        ::shutdown(listener_, SHUT_RDWR);
        // `finish()` runs on each call of `received()` and again in the destructor; from the
        // second time on there is nothing left to join.
        if (thread_.joinable())
            thread_.join();
    }
    void serve_one() {
        // Blocks until a client connects. When `finish()` shuts the listener down first, `accept`
        // returns a negative value and the thread ends instead of hanging the join.
        const int peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0)
            return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, peer);
        // If the handshake fails, nothing is read and `received_` stays empty.
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            // Reads on until the blank line that ends the headers and a closing brace have both
            // arrived, as headers and body may come in separate TLS records. The brace marks the
            // end because the body is the flat object {"provider":"youtube"}.
            while (received_.find("\r\n\r\n") == std::string::npos ||
                   received_.find("}") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                received_.append(buffer, static_cast<std::size_t>(n));
            }
            // The content length of 17 is the size of {"detail":"seen"}; it has to change together
            // with that text.
            const std::string answer =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                "Content-Length: 17\r\nConnection: close\r\n\r\n{\"detail\":\"seen\"}";
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(peer);
    }

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string received_;
};

TEST_F(BrokerTest, SessionTokenIsSentExactlyAsStored) {
    store_session(R"({"token":" t "})");
    RawCloud raw;
    auto http = cloud_.client_factory();
    // Sends the client's connections to the local port while the request keeps the cloud's own
    // host name, for which the test certificate is made out.
    http.route_all_to("127.0.0.1", raw.port());

    const auto result = acquire_tokens_brokered(dir_.path(), "youtube", http, seams());

    ASSERT_FALSE(result.has_value());
    // This text comes from `RawCloud`, so it proves that the request reached that peer before its
    // bytes are looked at.
    ASSERT_EQ(result.error().message, "seen");
    EXPECT_THAT(raw.received(), StartsWith("POST /api/v1/oauth-broker/requests HTTP/1.1\r\n"));
    // Two spaces after "Bearer": one belongs to the scheme, the other to the stored token " t ".
    // The trailing space is part of the token too.
    EXPECT_THAT(raw.received(), HasSubstr("\r\nAuthorization: Bearer  t \r\n"));
    EXPECT_THAT(raw.received(), HasSubstr("\r\nX-BCV-App-Version: 1.0.6\r\n"));
}

// One scripted failure and what must come of it. An empty `claims` list means that the sign-in
// ends at the opening, with no page opened. An empty `contains` matches every message.
struct FailureCase {
    std::string name;
    CannedResponse opening;
    std::vector<CannedResponse> claims;
    BrokerErrorKind kind;
    std::string message;  // exact, or the start of it when `prefix_only`
    bool prefix_only = false;
    std::string contains = {};
    // Also counts the claim whose answer ended the sign-in.
    std::size_t claims_sent = 0;
    std::vector<std::chrono::milliseconds> waits = {};
};

// The first cases fail at the opening, the later ones at a claim. The same status can differ
// between the two: 503 on the opening means not configured and 429 or 500 there is final, while on
// a claim these are tried again.
std::vector<FailureCase> failure_cases() {
    // Used by the claim cases, whose opening has to succeed.
    const CannedResponse open_ok{.status = 200, .body = opening_body()};
    // What a proxy might send in place of JSON. With an error status the fallback text is used;
    // with 200 the answer counts as unreadable.
    const std::string html = "<html><body>Bad gateway</body></html>";
    // An empty `detail` still wins over `message`, but a null one does not, and a `detail` of the
    // wrong type discards the whole body. Long server text is cut: 3000 letters become 1024 and an
    // ellipsis. The four backslashes in the user-info case are two in the JSON and one in the
    // decoded address. The 410 case gets a 202 first, hence two claims and one wait of three
    // seconds.
    return {
        {"Open503Detail",
         {.status = 503, .body = R"({"detail":"youtube is off"})"},
         {},
         BrokerErrorKind::NotConfigured,
         "youtube is off"},
        {"Open503Empty",
         {.status = 503},
         {},
         BrokerErrorKind::NotConfigured,
         std::string(messages::kNotConfiguredFallback)},
        {"Open429",
         {.status = 429, .body = R"({"error":"slow down"})"},
         {},
         BrokerErrorKind::Rejected,
         std::string(messages::kRejectedFallback)},
        {"Open500Message",
         {.status = 500, .body = R"({"message":"boom"})"},
         {},
         BrokerErrorKind::Rejected,
         "boom"},
        {"Open401WrongShape",
         {.status = 401, .body = R"({"detail":5,"message":"m"})"},
         {},
         BrokerErrorKind::Rejected,
         std::string(messages::kRejectedFallback)},
        {"OpenWithoutExpiry",
         {.status = 200, .body = R"({"requestId":"r","authorizeUrl":"https://x.example/"})"},
         {},
         BrokerErrorKind::Other,
         "unreadable response from Brindlecove Cloud: ",
         true,
         "missing field `expiresAtIso`"},
        {"OpenHtml",
         {.status = 200, .body = html, .content_type = "text/html"},
         {},
         BrokerErrorKind::Other,
         "unreadable response from Brindlecove Cloud: ",
         true},
        {"OpenBodyCut",
         {.status = 200, .body = opening_body(), .cut_body = true},
         {},
         BrokerErrorKind::Other,
         "unreadable response from Brindlecove Cloud: ",
         true},
        {"AuthorizeUrlNotHttps",
         {.status = 200, .body = opening_body("http://api.brindlecove.com/consent")},
         {},
         BrokerErrorKind::Other,
         std::string(messages::kAuthorizeUrlNotHttps)},
        {"AuthorizeUrlScript",
         {.status = 200, .body = opening_body("javascript:alert(1)")},
         {},
         BrokerErrorKind::Other,
         std::string(messages::kAuthorizeUrlNotHttps)},
        {"AuthorizeUrlWithUserAndPassword",
         {.status = 200, .body = opening_body("https://user:pw@x.example/")},
         {},
         BrokerErrorKind::Other,
         std::string(messages::kAuthorizeUrlUserInfo)},
        {"AuthorizeUrlWithAnEmptyUser",
         {.status = 200, .body = opening_body("https://@x.example/")},
         {},
         BrokerErrorKind::Other,
         std::string(messages::kAuthorizeUrlUserInfo)},
        {"AuthorizeUrlUserBeforeABackslash",
         {.status = 200, .body = opening_body("https://x.example\\\\@evil.example/")},
         {},
         BrokerErrorKind::Other,
         std::string(messages::kAuthorizeUrlUserInfo)},
        {"AuthorizeUrlWithoutAHost",
         {.status = 200, .body = opening_body("https:///nohost")},
         {},
         BrokerErrorKind::Other,
         std::string(messages::kAuthorizeUrlNoHost)},
        {"AuthorizeUrlWithOneSlash",
         {.status = 200, .body = opening_body("https:/x.example/")},
         {},
         BrokerErrorKind::Other,
         std::string(messages::kAuthorizeUrlNoHost)},
        {"Claim409DetailFirst",
         open_ok,
         {{.status = 409, .body = R"({"detail":"X","message":"Y"})"}},
         BrokerErrorKind::Failed,
         "X",
         false,
         "",
         1},
        {"Claim409EmptyDetailCounts",
         open_ok,
         {{.status = 409, .body = R"({"detail":"","message":"Y"})"}},
         BrokerErrorKind::Failed,
         "",
         false,
         "",
         1},
        {"Claim409Message",
         open_ok,
         {{.status = 409, .body = R"({"message":"Y"})"}},
         BrokerErrorKind::Failed,
         "Y",
         false,
         "",
         1},
        {"Claim409NullDetail",
         open_ok,
         {{.status = 409, .body = R"({"detail":null,"message":"Y"})"}},
         BrokerErrorKind::Failed,
         "Y",
         false,
         "",
         1},
        {"Claim409Html",
         open_ok,
         {{.status = 409, .body = html, .content_type = "text/html"}},
         BrokerErrorKind::Failed,
         std::string(messages::kFailedFallback),
         false,
         "",
         1},
        {"Claim409LongDetailIsCut",
         open_ok,
         {{.status = 409, .body = fmt::format(R"({{"detail":"{}"}})", std::string(3000, 'd'))}},
         BrokerErrorKind::Failed,
         std::string(1024, 'd') + "\u2026",
         false,
         "",
         1},
        // 400 MiB, streamed: the transfer stops at the body limit and the body counts as
        // unreadable, as a cut one does.
        {"Claim409HugeDetail",
         open_ok,
         {{.status = 409,
           .body = R"({"detail":")",
           .padding = std::string(1 << 20, 'd'),
           .padding_repeat = 400}},
         BrokerErrorKind::Failed,
         std::string(messages::kFailedFallback),
         false,
         "",
         1},
        {"Claim200LongTextWhereANumberGoes",
         open_ok,
         {{.status = 200,
           .body = fmt::format(
               R"({{"provider":"youtube","tokenSet":{{"accessToken":"a","expiresAtUnix":"{}",)"
               R"("scope":"s"}}}})",
               std::string(3000, 'n'))}},
         BrokerErrorKind::Other,
         "unreadable response from Brindlecove Cloud: ",
         true,
         "invalid type: string \"" + std::string(1024, 'n') + "\u2026\", expected",
         1},
        {"Claim410IgnoresBody",
         open_ok,
         {{.status = 202}, {.status = 410, .body = R"({"detail":"gone"})"}},
         BrokerErrorKind::Cancelled,
         std::string(messages::kLinkExpired),
         false,
         "",
         2,
         {3000ms}},
        {"Claim401Detail",
         open_ok,
         {{.status = 401, .body = R"({"detail":"session expired"})"}},
         BrokerErrorKind::Rejected,
         "session expired",
         false,
         "",
         1},
        {"Claim401Empty",
         open_ok,
         {{.status = 401}},
         BrokerErrorKind::Rejected,
         std::string(messages::kRejectedFallback),
         false,
         "",
         1},
        {"Claim200WithoutScope",
         open_ok,
         {{.status = 200,
           .body = R"({"provider":"youtube","tokenSet":{"accessToken":"a","expiresAtUnix":1}})"}},
         BrokerErrorKind::Other,
         "unreadable response from Brindlecove Cloud: ",
         true,
         "missing field `scope`",
         1},
        {"Claim200Html",
         open_ok,
         {{.status = 200, .body = html, .content_type = "text/html"}},
         BrokerErrorKind::Other,
         "unreadable response from Brindlecove Cloud: ",
         true,
         "",
         1},
        {"Claim200FractionalExpiry",
         open_ok,
         {{.status = 200,
           .body = R"({"provider":"youtube","tokenSet":{"accessToken":"a","expiresAtUnix":1.5,)"
                   R"("scope":"s"}})"}},
         BrokerErrorKind::Other,
         "unreadable response from Brindlecove Cloud: ",
         true,
         "",
         1},
    };
}

// Inherits the fixture, so `SetUp()` runs anew for each case and no request or log line carries
// over.
class BrokerFailureTest : public BrokerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BrokerFailureTest, AnswersTheKindAndTextAndLogsOnce) {
    const FailureCase& c = GetParam();
    opening(c.opening);
    // `claims()` needs at least one answer, so cases that end at the opening register none.
    if (!c.claims.empty())
        claims(c.claims);

    // None of the scripted bodies names facebook, so the log assertion shows that the connector
    // comes from the caller and not from the cloud's answer.
    const auto result = sign_in("facebook");

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    if (c.prefix_only) {
        EXPECT_THAT(result.error().message, StartsWith(c.message));
        // The fixed opening words must be followed by a reason, not stand alone.
        EXPECT_GT(result.error().message.size(), c.message.size());
    } else {
        EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_THAT(result.error().message, HasSubstr(c.contains));
    EXPECT_EQ(result.error().to_string(), result.error().message);
    EXPECT_EQ(claim_count(), c.claims_sent);
    EXPECT_EQ(sleeper_.waits(), c.waits);
    EXPECT_EQ(app_->focus_requests(), 0);
    // A refused opening or sign-in address must end the attempt before the application is asked to
    // open a page.
    if (c.claims.empty()) {
        EXPECT_THAT(app_->opened_urls(), IsEmpty());
    }
    // Exactly one line, with the same text as the returned error, whatever step failed.
    EXPECT_THAT(LogCapture::get().take(),
                ElementsAre(error_line("facebook", c.kind, result.error().message)));
}

// The browser is given the address as the parser wrote it back, not the cloud's raw text.
TEST_F(BrokerTest, TheSignInAddressIsOpenedAsParsedAndWrittenBack) {
    opening({.status = 200,
             .body = opening_body("HTTPS://api.brindlecove.com/oauth/x/../consent?r=abc")});
    claims({{.status = 200, .body = kClaimed}});

    ASSERT_TRUE(sign_in("spotify").has_value());
    // The parser lowers the scheme and resolves the "x/.." step, which leaves exactly
    // `kAuthorizeUrl`.
    EXPECT_THAT(followed_, ElementsAre(kAuthorizeUrl));
}

// The browser is handed a one-time address that holds nothing of the cloud's; asked for a second
// time, it is refused and the sign-in ends before another claim is sent, saying why. The log
// names neither the address nor the request.
TEST_F(BrokerTest, ASecondUseOfTheOneTimeAddressEndsTheSignIn) {
    opening({.status = 200, .body = opening_body()});
    // A pending answer would let the sign-in go on, so the missing claim further down is due to
    // the second use and not to the cloud.
    claims({{.status = 202}});
    std::vector<std::string> handed;
    std::vector<std::string> answers;
    auto s = seams();
    // Replaces the application in this copy of the seams; the fixture's `app_` follows an address
    // once and is not used here.
    s.app = std::make_shared<app::HeadlessContext>(
        app::HeadlessContext::Options{.on_open_url = [&](const std::string& address) {
            handed.push_back(address);
            // Both uses happen inside the open call, so the misuse is already known when the
            // sign-in gets to its first claim.
            for (int use = 0; use < 2; ++use) {
                const auto real = testing::follow_one_time(address);
                // Keeps the real address on success and the refusal's status line otherwise, so
                // that both outcomes fit in one list.
                answers.push_back(real.value_or(real.error()));
            }
        }});

    const auto result = acquire_tokens_brokered(dir_.path(), "youtube", cloud_.client_factory(), s);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (BrokerError{BrokerErrorKind::Other, std::string(loopback::kOneTimeMisused)}));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(testing::is_one_time_address(handed[0])) << handed[0];
    // "abc" is the query value of the cloud's address, so finding it would mean that the address
    // had been handed over in the open.
    EXPECT_THAT(handed[0], Not(HasSubstr("abc")));
    EXPECT_THAT(answers, ElementsAre(kAuthorizeUrl, "HTTP/1.1 403 Forbidden"));
    EXPECT_EQ(claim_count(), 0u);
    const auto log = LogCapture::get().take();
    // `Contains` is used because other lines may be logged as well; the loop below checks each of
    // them.
    EXPECT_THAT(log,
                Contains(error_line("youtube", BrokerErrorKind::Other, loopback::kOneTimeMisused)));
    for (const auto& line : log) {
        EXPECT_THAT(line, Not(HasSubstr("consent"))) << line;
        EXPECT_THAT(line, Not(HasSubstr("req/1"))) << line;
    }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Answers, BrokerFailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(BrokerTest, DeadlineCountsFromTheOpenedPageAndEndsWithoutAFurtherWait) {
    // The opening itself may take long; the 600 seconds start once the page is open.
    cloud_.on("POST", kOpenPath, [this](const RecordedRequest&) {
        // Longer than the whole deadline. Were the time counted from the opening request, the
        // sign-in would be over by its first claim.
        clock_.advance(1000s);
        return CannedResponse{.status = 200, .body = opening_body()};
    });
    int claim = 0;
    cloud_.on("POST", fmt::format("/api/v1/oauth-broker/requests/{}/claim", kRequestId),
              [&](const RecordedRequest&) {
                  // At 597 seconds there is time left, so a wait of three follows and the second
                  // claim is sent at 600. Its 202 then ends the sign-in, with no second wait.
                  if (++claim == 1)
                      clock_.advance(597s);  // 597 s after the page opened: wait once more
                  return CannedResponse{.status = 202};
              });

    const auto result = sign_in();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (BrokerError{BrokerErrorKind::TimedOut, std::string(messages::kTimedOut)}));
    EXPECT_EQ(claim, 2);
    EXPECT_THAT(sleeper_.waits(), ElementsAre(3000ms));
    EXPECT_THAT(LogCapture::get().take(),
                ElementsAre(error_line("youtube", BrokerErrorKind::TimedOut, messages::kTimedOut)));
}

TEST_F(BrokerTest, InjectedDeadlineBoundsPendingAndTryAgainAlike) {
    opening({.status = 200, .body = opening_body()});
    claims({{.status = 202}, {.status = 503}});

    auto s = seams();
    // Replaces the 600 seconds of `kDeadline` in this copy of the seams.
    s.deadline = 8s;
    const auto result = acquire_tokens_brokered(dir_.path(), "tiktok", cloud_.client_factory(), s);

    // Claims at 0 s (202, wait 3), 3 s (503, wait 5), 8 s (503: deadline reached).
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, BrokerErrorKind::TimedOut);
    EXPECT_EQ(claim_count(), 3u);
    // The five-second wait ends exactly on the deadline and one more claim is still sent, so the
    // time is checked after an answer and not before a request.
    EXPECT_THAT(sleeper_.waits(), ElementsAre(3000ms, 5000ms));
}

TEST_F(BrokerTest, CancelBeforeTheSignInStartsHasNoEffect) {
    opening({.status = 200, .body = opening_body()});
    claims({{.status = 200, .body = kClaimed}});
    // Left set from before the call. The sign-in clears the flag when it starts, so an old cancel
    // cannot end a new attempt.
    cancel_.request();

    EXPECT_TRUE(sign_in().has_value());
}

TEST_F(BrokerTest, CancelDuringTheOpeningStopsBeforeAnyClaim) {
    cloud_.on("POST", kOpenPath, [this](const RecordedRequest&) {
        // Set while the opening request is still being answered, after the start has cleared the
        // flag, so this cancel counts.
        cancel_.request();
        return CannedResponse{.status = 200, .body = opening_body()};
    });
    claims({{.status = 200, .body = kClaimed}});

    const auto result = sign_in();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (BrokerError{BrokerErrorKind::Cancelled, std::string(messages::kCancelled)}));
    EXPECT_EQ(claim_count(), 0u);
    EXPECT_EQ(cloud_.request_count(), 1u);
    // A cancel that has been acted on is used up.
    EXPECT_FALSE(cancel_.is_set());
    EXPECT_THAT(
        LogCapture::get().take(),
        ElementsAre(error_line("youtube", BrokerErrorKind::Cancelled, messages::kCancelled)));
}

TEST_F(BrokerTest, CancelDuringAWaitStopsBeforeTheNextClaim) {
    opening({.status = 200, .body = opening_body()});
    claims({{.status = 202}, {.status = 200, .body = kClaimed}});
    // The hook runs as part of the wait, which puts the cancel between the pending claim and the
    // one that would bring the tokens.
    sleeper_.set_hook([this](std::chrono::milliseconds) { cancel_.request(); });

    const auto result = sign_in();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, BrokerErrorKind::Cancelled);
    EXPECT_EQ(claim_count(), 1u);
}

TEST_F(BrokerTest, ClaimInFlightWhenTheCancelComesStillSucceeds) {
    opening({.status = 200, .body = opening_body()});
    cloud_.on("POST", fmt::format("/api/v1/oauth-broker/requests/{}/claim", kRequestId),
              [this](const RecordedRequest&) {
                  // The cloud is already handing over the tokens. The flag is not consulted
                  // between a successful claim and the result, so the tokens are kept.
                  cancel_.request();
                  return CannedResponse{.status = 200, .body = kClaimed};
              });

    EXPECT_TRUE(sign_in().has_value());
    EXPECT_TRUE(cancel_.is_set());  // until the next brokered sign-in clears it
}

struct SessionCase {
    std::string name;
    std::optional<std::string> stored;  // none: nothing stored
};

class BrokerSessionTest : public BrokerTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(BrokerSessionTest, WithoutAUsableSessionNothingIsSent) {
    // `SetUp()` has stored a valid session, which would otherwise be found by the "Nothing" case.
    ASSERT_TRUE(store_.clear(dir_.path(), kCloudSessionNamespace).has_value());
    if (GetParam().stored)
        store_session(*GetParam().stored);

    // Checked directly first, so a failure tells whether the reading of the session or the sign-in
    // is at fault.
    EXPECT_EQ(cloud_session_token(store_, dir_.path()), std::nullopt);
    const auto result = sign_in();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (BrokerError{BrokerErrorKind::NoCloudSession, std::string(messages::kNoSession)}));
    EXPECT_EQ(cloud_.request_count(), 0u);
    EXPECT_THAT(app_->opened_urls(), IsEmpty());
    EXPECT_THAT(
        LogCapture::get().take(),
        ElementsAre(error_line("youtube", BrokerErrorKind::NoCloudSession, messages::kNoSession)));
}

INSTANTIATE_TEST_SUITE_P(
    Stored, BrokerSessionTest,
    ::testing::Values(SessionCase{"Nothing", std::nullopt},
                      SessionCase{"Spaces", R"({"token":"   "})"},
                      SessionCase{"UnicodeWhiteSpace", "{\"token\":\"\\t\\u00a0\\u2003\\n\"}"},
                      SessionCase{"Empty", R"({"token":""})"}, SessionCase{"NotJson", "token=abc"},
                      SessionCase{"NoToken", R"({"session":"abc"})"},
                      SessionCase{"TokenNotText", R"({"token":5})"},
                      SessionCase{"TwoTokens", R"({"token":"a","token":"b"})"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BrokerTest, UnreadableStoreReadsAsNoSession) {
    // A fresh store over a secret store that cannot be read: the key is never found.
    backend_->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    // The fixture's `store_` will not do here: it has already saved a session in `SetUp()`, before
    // the lookup was made to fail.
    runtime::local_store::LocalStore locked(backend_);
    EXPECT_EQ(cloud_session_token(locked, dir_.path()), std::nullopt);
}

TEST_F(BrokerTest, SessionTokenIsAnsweredUntrimmed) {
    // In a raw string the escapes reach the JSON parser as written. White space is looked at just
    // to tell a blank token; one with text in it is returned with its no-break space and newline,
    // and the extra field is ignored.
    store_session(R"({"token":"\u00a0tok\n","extra":1})");
    EXPECT_EQ(cloud_session_token(store_, dir_.path()), "\u00a0tok\n");
}

TEST_F(BrokerTest, NoCloudAddressIsANoSessionErrorAndSendsNothing) {
    ::setenv("CLOUD_API_URL", " ", 1);
    // A session is stored, so the error comes from the blank address. A blank value does not fall
    // back to the built-in one.
    const auto result = sign_in();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (BrokerError{BrokerErrorKind::NoCloudSession,
                                           std::string(messages::kNoCloudAddress)}));
    EXPECT_EQ(cloud_.request_count(), 0u);
}

// A keyring locked after the local store's key was read: the cloud session still reads, but the
// token set the cloud would hand over could not be kept. Nothing is sent, opened or claimed,
// and the answer is the keyring's own, which the page reads with how to unlock it.
TEST_F(BrokerTest, AKeyringThatCouldKeepNoSetIsAnsweredBeforeTheCloudIsAsked) {
    opening({.status = 201, .body = opening_body()});
    claims({{.status = 200, .body = kClaimed}});
    // Lookups still work and only writes fail, which is why the session can be read in the next
    // assertion.
    backend_->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess,
                                                 "the default keyring collection is locked"});
    ASSERT_TRUE(cloud_session_token(store_, dir_.path()).has_value());
    // Taken after `SetUp()`, whose own writes would otherwise be counted.
    const std::size_t stores = backend_->store_calls();

    const auto result = sign_in("tiktok");

    ASSERT_FALSE(result.has_value());
    const std::string locked =
        "secure storage write failed: the default keyring collection is locked";
    EXPECT_EQ(result.error(), (BrokerError{BrokerErrorKind::Other, locked}));
    EXPECT_EQ(cloud_.request_count(), 0u);
    EXPECT_THAT(app_->opened_urls(), IsEmpty());
    EXPECT_THAT(followed_, IsEmpty());
    // The locked keyring is noticed without a trial write.
    EXPECT_EQ(backend_->store_calls(), stores);
    EXPECT_THAT(LogCapture::get().take(),
                ElementsAre(error_line("tiktok", BrokerErrorKind::Other, locked)));
}

TEST_F(BrokerTest, TokenThatCannotStandInAHeaderIsRefusedBeforeSendingAndNotLogged) {
    // Here the compiler turns the doubled backslashes into JSON escapes, and the parser makes a
    // real CR and LF of them. In a header they would end the line and begin another.
    store_session("{\"token\":\"secret-tok\\r\\nX-Evil: 1\"}");
    const auto result = sign_in();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, BrokerErrorKind::Network);
    // The message names the kind of character and not the value, which keeps the token out of the
    // log as well.
    EXPECT_THAT(result.error().message, HasSubstr("CR, LF or NUL"));
    EXPECT_EQ(cloud_.request_count(), 0u);
    const auto lines = LogCapture::get().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], Not(HasSubstr("secret-tok")));
}

TEST_F(BrokerTest, NoAnswerIsANetworkErrorWithTheClientsText) {
    // A port kept bound and never listened on: the connection is refused.
    const testing::ReservedLoopbackPort closed;
    // The factory is routed to the reserved port, which stays held for the length of the test so
    // that no other process can start listening on it.
    auto http = cloud_.client_factory();
    http.route_all_to("127.0.0.1", closed.port());

    const auto result = acquire_tokens_brokered(dir_.path(), "youtube", http, seams());

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, BrokerErrorKind::Network);
    EXPECT_THAT(result.error().message, StartsWith("error sending request: "));
    EXPECT_THAT(result.error().message, Not(HasSubstr("session-1")));
}

TEST_F(BrokerTest, RedirectsAreNotFollowed) {
    opening({.status = 307, .headers = {{"Location", "https://api.brindlecove.com/elsewhere"}}});
    // A usable opening answer waits at the target, so following the redirect would show up as a
    // second request and a different error.
    cloud_.on("POST", "/elsewhere", CannedResponse{.status = 200, .body = opening_body()});

    const auto result = sign_in();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, BrokerErrorKind::Rejected);
    EXPECT_EQ(cloud_.request_count(), 1u);
}

TEST_F(BrokerTest, WithoutTheApplicationHandleThePageCannotOpen) {
    opening({.status = 200, .body = opening_body()});
    auto s = seams();
    // The opening has succeeded by the time this matters: the failure comes from opening the page,
    // before a claim is sent.
    s.app = nullptr;  // and the process's services have none

    const auto result = acquire_tokens_brokered(dir_.path(), "youtube", cloud_.client_factory(), s);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (BrokerError{BrokerErrorKind::Other, std::string(app_handle::kNotReadyMessage)}));
    EXPECT_EQ(claim_count(), 0u);
}

TEST(BrokerAppHandle, OpensAndFocusesThroughTheHandle) {
    auto app = std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{});
    app_handle::focus_main_window(nullptr);  // no handle: nothing happens
    EXPECT_EQ(app_handle::open_authorize_url("https://a.example/", nullptr).error(),
              app_handle::kNotReadyMessage);

    ASSERT_TRUE(app_handle::open_authorize_url("https://a.example/", app).has_value());
    app_handle::focus_main_window(app);
    EXPECT_THAT(app->opened_urls(), ElementsAre("https://a.example/"));
    // One request, so the earlier call with a null handle did not reach this application.
    EXPECT_EQ(app->focus_requests(), 1);
}

TEST(BrokerErrorKinds, AsTheProvidersSharedKinds) {
    using error::ProviderErrorKind;
    // Failed, Cancelled and TimedOut share one provider kind, so a caller that needs to tell them
    // apart has to look at the broker's own kind. A new broker kind needs a row here.
    const std::pair<BrokerErrorKind, ProviderErrorKind> table[] = {
        {BrokerErrorKind::NoCloudSession, ProviderErrorKind::AuthorizationRequired},
        {BrokerErrorKind::Network, ProviderErrorKind::Network},
        {BrokerErrorKind::NotConfigured, ProviderErrorKind::ConfigMissing},
        {BrokerErrorKind::Rejected, ProviderErrorKind::Other},
        {BrokerErrorKind::Failed, ProviderErrorKind::Cancelled},
        {BrokerErrorKind::Cancelled, ProviderErrorKind::Cancelled},
        {BrokerErrorKind::TimedOut, ProviderErrorKind::Cancelled},
        {BrokerErrorKind::Other, ProviderErrorKind::Other},
    };
    for (const auto& [from, to] : table)
        EXPECT_EQ(provider_kind(from), to) << kind_name(from);
}

}  // namespace
}  // namespace brindlecove::connectors::framework::broker

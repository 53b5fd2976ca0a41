/*
 * Runs an HTTPS server on a loopback port that records the requests reaching handle() and answers
 * them from a script. A handler registered for the exact method and path wins, then the next
 * queued answer, then 404. Test threads and httplib's workers share the handlers, queue, record
 * and stopping flag under one mutex, which is free while a handler runs or a body is written.
 * Delays wait on a condition variable so that destruction can cut them short.
 */
#include "testing/fake_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "testing/test_ca.hpp"

namespace brindlecove::testing {
namespace {

// httplib parses a multipart body into parts before a handler sees it; the recorder wants the
// bytes as sent, so the type is masked while the body is read and restored when recording.
constexpr std::string_view kMaskedPrefix = "x-fake-server-masked/";

bool iequals(std::string_view a, std::string_view b) {
    // The four-iterator form returns false for unequal lengths. The casts matter because
    // std::tolower is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // The first match wins when a header was sent more than once.
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::string RecordedRequest::query() const {
    auto mark = target.find('?');
    // "/a?b=1" gives "b=1"; "/a" and "/a?" both give an empty string.
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options)
    : options_(options), ca_(options.ca ? options.ca : &TestCa::shared()) {
    server_ = std::make_unique<httplib::SSLServer>(ca_->leaf_cert(), ca_->leaf_key());
    if (!server_->is_valid()) {
        throw std::runtime_error("fake server: TLS setup failed");
    }

    server_->set_tcp_nodelay(true);
    server_->set_pre_routing_handler([this](const httplib::Request& request,
                                            httplib::Response& response) {
        // A GET or OPTIONS body would be read whole by httplib: refuse large ones.
        if (request.method == "GET" || request.method == "OPTIONS" || request.method == "HEAD") {
            // A body of exactly the limit passes. A refused request is answered here and never
            // reaches handle(), so it does not appear in requests().
            if (request.get_header_value<std::uint64_t>("Content-Length") >
                options_.max_recorded_body) {
                response.status = 413;
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (request.is_multipart_form_data()) {
            auto& headers = const_cast<httplib::Request&>(request).headers;
            // The lookup cannot miss: httplib reports multipart only from this header's value.
            auto it = headers.find("Content-Type");
            it->second = std::string(kMaskedPrefix) + it->second;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, request.body, request.body.size());
    };
    auto streamed = [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
        std::string body;
        std::size_t size = 0;
        reader([&](const char* data, std::size_t length) {
            size += length;
            // Keeps the first max_recorded_body bytes but counts them all: with a limit of 10 and
            // two pieces of 8, the body gets 8 and then 2 bytes, while size ends at 16.
            if (body.size() < options_.max_recorded_body) {
                body.append(data, std::min(length, options_.max_recorded_body - body.size()));
            }
            // Returning false would abort the read, so reading goes on even when nothing more is
            // kept.
            return true;
        });
        handle(request, response, std::move(body), size);
    };
    const std::string any = ".*";
    server_->Get(any, plain);
    server_->Options(any, plain);
    server_->Post(any, plain);
    server_->Put(any, plain);
    server_->Patch(any, plain);
    server_->Delete(any, plain);
    // The reader form receives the body in pieces, so a large upload can be measured without being
    // held in memory.
    server_->Post(any, httplib::Server::HandlerWithContentReader(streamed));
    server_->Put(any, httplib::Server::HandlerWithContentReader(streamed));
    server_->Patch(any, httplib::Server::HandlerWithContentReader(streamed));
    server_->Delete(any, httplib::Server::HandlerWithContentReader(streamed));

    int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        throw std::runtime_error("fake server: cannot bind to 127.0.0.1");
    }
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the server runs.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // After 10 seconds the constructor returns even if the server is not running yet.
    while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeServer::~FakeServer() {
    {
        // Set under the mutex so that a worker between testing the flag and going to sleep cannot
        // miss the wake-up. This comes before stop() and the join, which would otherwise last
        // until pending delays ran out.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FakeServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    // Registering the same method and path again replaces the earlier handler.
    handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

// The answer is repeated for every matching request, whereas an enqueued one is used once.
void FakeServer::on(std::string method, std::string path, CannedResponse response) {
    on(std::move(method), std::move(path),
       [response = std::move(response)](const RecordedRequest&) { return response; });
}

void FakeServer::enqueue(CannedResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeServer::requests_to(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> found;
    for (const auto& r : requests_)
        if (r.path == path)
            found.push_back(r);
    return found;
}

std::size_t FakeServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

support::http::ClientFactory FakeServer::client_factory() const {
    auto factory = support::http::ClientFactory::production();
    // Clients reach this server whatever host they ask for, and trust the authority that signed
    // its certificate.
    factory.route_all_to("127.0.0.1", port_).trust_ca_file(ca_->ca_file());
    return factory;
}

void FakeServer::handle(const httplib::Request& request, httplib::Response& response,
                        std::string body, std::size_t body_size) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    recorded.path = request.path;
    for (const auto& [name, value] : request.headers) {
        std::string original = value;
        if (iequals(name, "Content-Type") && original.starts_with(kMaskedPrefix)) {
            original.erase(0, kMaskedPrefix.size());
        }
        // httplib adds these itself; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        recorded.headers.emplace_back(name, std::move(original));
    }
    recorded.body = std::move(body);
    recorded.body_size = body_size;
    recorded.client_port = request.remote_port;

    Handler handler;
    std::optional<CannedResponse> queued;
    {
        std::lock_guard lock(mutex_);
        // Recorded before any delay or handler, so a test can see a request whose answer is still
        // pending.
        requests_.push_back(recorded);
        if (auto it = handlers_.find({recorded.method, recorded.path}); it != handlers_.end()) {
            // Copied to run after the lock is released: the handler may call requests(), and
            // answer() may lock the same mutex in wait(). A matching handler leaves the queue
            // untouched.
            handler = it->second;
        } else if (!queue_.empty()) {
            queued = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    if (handler) {
        answer(handler(recorded), response);
    } else if (queued) {
        answer(*queued, response);
    } else {
        response.status = 404;
    }
}

void FakeServer::wait(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeServer::answer(const CannedResponse& canned, httplib::Response& response) {
    wait(canned.delay);
    response.status = canned.status;
    std::string content_type = canned.content_type;
    for (const auto& [name, value] : canned.headers) {
        // Held back from the header list because the body setters below add the type themselves;
        // emplacing it too would send it twice.
        if (iequals(name, "Content-Type")) {
            content_type = value;
        } else {
            response.headers.emplace(name, value);
        }
    }
    const std::size_t padded = canned.padding.size() * canned.padding_repeat;
    if (canned.body.empty() && padded == 0) {
        return;
    }
    if (canned.body_delay.count() <= 0 && canned.body_spread.count() <= 0 && padded == 0 &&
        !canned.cut_body) {
        response.set_content(canned.body, content_type);
        return;
    }
    // The provider runs after this function has returned, when the caller's canned answer may be
    // gone, so it shares ownership of a copy.
    auto stream = std::make_shared<const CannedResponse>(canned);
    const std::size_t total = canned.body.size() + padded;
    // The full total is still announced when the body is cut: of 20 bytes, 10 are sent before the
    // connection drops.
    const std::size_t sent = canned.cut_body ? total / 2 : total;
    constexpr std::size_t kPieces = 20;
    constexpr std::size_t kChunk = 64 * 1024;
    // Rounds up so that at most 20 full-size pieces cover the body: 50 bytes give (50 + 19) / 20 =
    // 3 bytes a piece.
    const std::size_t piece = canned.body_spread.count() > 0
                                  ? std::max<std::size_t>(1, (total + kPieces - 1) / kPieces)
                                  : kChunk;
    const auto pause = canned.body_spread / kPieces;
    response.set_content_provider(
        total, content_type,
        [this, stream, sent, piece, pause](std::size_t offset, std::size_t length,
                                           httplib::DataSink& sink) {
            wait(offset == 0 ? stream->body_delay + pause : pause);
            {
                // Checked after the wait, which ends early on shutdown; returning false abandons
                // the rest of the body so the join is not held up.
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return false;
                }
            }
            if (offset >= sent) {
                return false;  // drops the connection mid-body
            }
            // The bytes at `offset` of the body followed by its padding.
            const std::string& body = stream->body;
            // A write may be shorter still, since substr stops at the end of the body or of one
            // padding copy; the next call resumes at the new offset.
            const std::size_t want = std::min({length, piece, sent - offset});
            std::string_view bytes;
            if (offset < body.size()) {
                bytes = std::string_view(body).substr(offset, want);
            } else {
                const std::string& padding = stream->padding;
                // With a 10-byte body and padding "ab", offset 13 gives 3 % 2 = 1, so writing
                // resumes at "b". The divisor is not zero here: an offset past the body but below
                // sent means there is padding.
                const std::size_t at = (offset - body.size()) % padding.size();
                bytes = std::string_view(padding).substr(at, want);
            }
            return sink.write(bytes.data(), bytes.size());
        });
}

}  // namespace brindlecove::testing

// A publish run's upload of a 1 GiB video against `curl -T` of the same file, both to one
// loopback TLS stand-in for TikTok's upload host running in a process of its own that discards
// what it receives. Ours is timed from the run's first `uploading` state to `processing`; the
// resident memory of this process is sampled throughout and compared with its value just
// before the upload. The two alternate for a number of rounds (5 by default) and their medians
// are compared, since one transfer of either varies by a third from run to run. Run by
// `scripts/bench upload`.
//
//   tiktok_upload_bench [ROUNDS]   the comparison (prints the figures, exits 1 on a miss)
//   tiktok_upload_bench --serve    the stand-in: prints its port, serves until stdin closes

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/headless_context.hpp"
#include "connectors/tiktok/publish_runner.hpp"
#include "publishing/store.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace commands = brindlecove::connectors::tiktok::commands;
namespace state = brindlecove::publishing::types::state;

constexpr std::uint64_t kSize = 1'073'741'824;
constexpr std::uint64_t kChunk = 10'485'760;
constexpr const char* kUploadUrl = "https://open-upload.tiktokapis.com/upload/?upload_id=b";

int serve() {
    brindlecove::testing::FakeServer server({.max_recorded_body = 0});
    server.on("PUT", "/upload/", {.status = 200});
    server.on("POST", "/v2/post/publish/inbox/video/init/",
              {.body = nlohmann::json{{"data", {{"publish_id", "p-b"}, {"upload_url", kUploadUrl}}},
                                      {"error", {{"code", "ok"}}}}
                           .dump()});
    server.on("POST", "/v2/post/publish/status/fetch/",
              {.body = R"({"data":{"status":"SEND_TO_USER_INBOX"},"error":{"code":"ok"}})"});
    // The port, and the authority that signed the certificate of this process's server.
    std::cout << server.port() << ' ' << brindlecove::testing::TestCa::shared().ca_file().string()
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The stand-in in a child process: its port, and the pipe whose closing ends it.
struct Stand {
    pid_t pid = -1;
    int to_child = -1;
    std::uint16_t port = 0;
    fs::path ca_file;
};

Stand start_stand(const char* self) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        std::exit(2);
    Stand stand;
    stand.pid = ::fork();
    if (stand.pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(self, self, "--serve", static_cast<char*>(nullptr));
        std::_Exit(2);
    }
    ::close(in[0]);
    ::close(out[1]);
    stand.to_child = in[1];
    std::string text;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        text += c;
    ::close(out[0]);
    const auto blank = text.find(' ');
    stand.port = static_cast<std::uint16_t>(std::stoi(text.substr(0, blank)));
    stand.ca_file = text.substr(blank + 1);
    return stand;
}

void write_video(const fs::path& path) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('A' + i % 26);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < kSize; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// curl's own transfer time of one PUT of the whole file (after its TLS handshake).
double curl_seconds(const fs::path& video, const Stand& stand) {
    const std::string command = fmt::format(
        "curl -sS -o /dev/null -H 'Expect:' -H 'Content-Type: video/mp4' --cacert '{}' "
        "--connect-to ::127.0.0.1:{} -T '{}' -w '%{{time_pretransfer}} %{{time_total}}' '{}'",
        stand.ca_file.string(), stand.port, video.string(), kUploadUrl);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    double pretransfer = 0, total = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lf", &pretransfer, &total) != 2)
        std::exit(2);
    ::pclose(pipe);
    return total - pretransfer;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--serve")
        return serve();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    brindlecove::testing::TempDir dir("brindlecove-upload-bench");
    const fs::path video = dir.path() / "big.mp4";
    write_video(video);
    // The new file's pages reach the disk now, not during the upload: the jobs file's first
    // synchronised write would otherwise wait for all of them.
    ::sync();
    Stand stand = start_stand(argv[0]);

    auto secrets = std::make_shared<brindlecove::testing::MemorySecretBackend>();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    secrets->put("com.brindlecove.desktop.tiktok", "oauth_tokens",
                 nlohmann::ordered_json{{"access_token", "bench-token"},
                                        {"refresh_token", nullptr},
                                        {"expires_at", now + 3600},
                                        {"scope", "video.upload"}}
                     .dump());
    brindlecove::runtime::ScopedServices services(
        brindlecove::runtime::Services{.secrets = secrets, .data_dir = dir.path()});
    auto http = brindlecove::support::http::ClientFactory::production();
    http.route_all_to("127.0.0.1", stand.port);
    http.trust_ca_file(stand.ca_file);

    // Resident memory, sampled every millisecond while a run goes.
    std::atomic<bool> sampling{true};
    std::atomic<std::uint64_t> peak{0};
    std::optional<Clock::time_point> first_uploading, processing;
    std::mutex mutex;
    brindlecove::app::HeadlessContext app(
        {.data_dir = dir.path(), .on_event = [&](const auto& event) {
             std::lock_guard lock(mutex);
             const auto status = event.payload["state"]["status"];
             if (status == "uploading" && !first_uploading) {
                 first_uploading = Clock::now();
             }
             if (status == "processing")
                 processing = Clock::now();
         }});
    std::thread sampler([&] {
        while (sampling) {
            const std::uint64_t now_resident = resident_bytes();
            std::uint64_t seen = peak.load();
            while (now_resident > seen && !peak.compare_exchange_weak(seen, now_resident)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::vector<double> ours, curl;
    std::uint64_t growth = 0;  // the largest of the rounds
    for (int round = 0; round < rounds; ++round) {
        {
            std::lock_guard lock(mutex);
            first_uploading.reset();
            processing.reset();
        }
        const std::uint64_t baseline = resident_bytes();
        peak = baseline;
        const std::string job_id = fmt::format("bench-job-{}", round);
        brindlecove::connectors::tiktok::publish_api::CancelFlag cancel{false};
        commands::run_publish(
            app, dir.path(), job_id,
            brindlecove::publishing::tiktok_drafts::TikTokPostDraft{video.string()}, cancel,
            {.http = http});
        growth = std::max(growth, peak.load() - baseline);
        const auto job =
            brindlecove::publishing::store::get(dir.path(), job_id).value_or(std::nullopt);
        std::lock_guard lock(mutex);
        if (!job || !std::holds_alternative<state::Published>(job->state) || !first_uploading ||
            !processing) {
            std::cerr << "the publish run did not end published: "
                      << (job ? brindlecove::support::json::to_text(*job) : "no job") << "\n";
            return 1;
        }
        ours.push_back(std::chrono::duration<double>(*processing - *first_uploading).count());
        curl.push_back(curl_seconds(video, stand));
        std::cerr << fmt::format("round {}/{}: ours {:.2f} s, curl {:.2f} s\n", round + 1, rounds,
                                 ours.back(), curl.back());
    }
    sampling = false;
    sampler.join();
    ::close(stand.to_child);
    ::waitpid(stand.pid, nullptr, 0);

    const double mib = static_cast<double>(kSize) / (1 << 20);
    const double ours_s = median(ours), curl_s = median(curl);
    const double ratio = curl_s / ours_s;  // throughput ours / curl
    std::cout << fmt::format(
        "TikTok upload of 1 GiB (1,073,741,824 bytes, 103 chunks) to a loopback TLS host,\n"
        "medians of {} rounds, each ours then curl\n"
        "  publish run, uploading to processing: {:.2f} s, {:.0f} MiB/s (min {:.2f}, max {:.2f})\n"
        "  curl -T, one PUT:                     {:.2f} s, {:.0f} MiB/s (min {:.2f}, max {:.2f})\n"
        "  throughput ours / curl:               {:.2f} (at least 0.80)\n"
        "  resident memory growth:               {:.1f} MiB (at most {:.1f} MiB)\n",
        rounds, ours_s, mib / ours_s, *std::min_element(ours.begin(), ours.end()),
        *std::max_element(ours.begin(), ours.end()), curl_s, mib / curl_s,
        *std::min_element(curl.begin(), curl.end()), *std::max_element(curl.begin(), curl.end()),
        ratio, static_cast<double>(growth) / (1 << 20), 3.0 * kChunk / (1 << 20));
    const bool ok = ratio >= 0.8 && growth <= 3 * kChunk;
    std::cout << (ok ? "upload benchmark: within bounds\n" : "upload benchmark: OUT OF BOUNDS\n");
    return ok ? 0 : 1;
}

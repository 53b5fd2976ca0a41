#include "runtime/input_guard.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cloud_config.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::input_guard {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;

using Answer = std::expected<std::string, std::string>;

Answer ok(std::string s) {
    return s;
}
Answer no(std::string s) {
    return std::unexpected(std::move(s));
}

const std::string kNoMatch = "the cloud API address does not match this app's configured server";
const std::string kScheme = "the cloud API address must start with http:// or https://";
const std::string kCredentials = "the cloud API address must not contain credentials";

// A text with a NUL byte in it, which a string literal would end at.
std::string with_nul(std::string_view before, std::string_view after) {
    return std::string(before) + '\0' + std::string(after);
}

TEST(CheckApiUrl, AgainstAConfiguredAddress) {
    const std::optional<std::string> configured = "https://cloud.example.test";
    struct Case {
        std::string address;
        Answer expected;
    };
    const std::vector<Case> cases = {
        {"  https://cloud.example.test/api/// ", ok("https://cloud.example.test/api")},
        {"https://cloud.example.test:443/x", ok("https://cloud.example.test:443/x")},
        {"https://CLOUD.Example.test/Path?Q=1", ok("https://CLOUD.Example.test/Path?Q=1")},
        {"http://cloud.example.test", no(kNoMatch)},
        {"https://other.example.test", no(kNoMatch)},
        {"https://cloud.example.test:8443", no(kNoMatch)},
        {"https://evil.test/?https://cloud.example.test", no(kNoMatch)},
        {"https://cloud.example.test.evil.test", no(kNoMatch)},
        {"not a url", no("the cloud API address is not a valid URL")},
        {"", no("the cloud API address is not a valid URL")},
        {"ftp://cloud.example.test", no(kScheme)},
        {"file:///etc/passwd", no(kScheme)},
        {"https://user@cloud.example.test", no(kCredentials)},
        {"https://:secret@cloud.example.test", no(kCredentials)},
        {"https://user:secret@cloud.example.test", no(kCredentials)},
        {with_nul("https://cloud.example.test/api", "x"),
         no("the cloud API address must not contain a NUL character")},
        {with_nul("https://user@cloud.example.test", ""),
         no("the cloud API address must not contain a NUL character")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_api_url(c.address, configured), c.expected) << c.address;
    }
}

TEST(CheckApiUrl, WithoutAConfiguredAddress) {
    EXPECT_EQ(check_api_url("http://127.0.0.1:8080/", std::nullopt), ok("http://127.0.0.1:8080"));
    EXPECT_EQ(check_api_url("http://localhost/api", std::nullopt), ok("http://localhost/api"));
    EXPECT_EQ(check_api_url("http://[::1]:9000", std::nullopt), ok("http://[::1]:9000"));
    for (const char* plain : {"http://cloud.example.test", "http://127.0.0.1.evil.test",
                              "http://10.0.0.1", "http://localhost.evil.test"}) {
        EXPECT_EQ(check_api_url(plain, std::nullopt), no("the cloud API address must use https"))
            << plain;
    }
    EXPECT_EQ(check_api_url("https://anything.example.test", std::nullopt),
              ok("https://anything.example.test"));
    EXPECT_EQ(check_api_url("ftp://x.test", std::nullopt), no(kScheme));
    EXPECT_EQ(check_api_url("https://u@x.test", std::nullopt), no(kCredentials));
}

TEST(CheckApiUrl, InvalidConfiguredAddress) {
    EXPECT_EQ(check_api_url("https://x.test", std::string("https://")),
              no("the configured cloud API address is invalid"));
}

TEST(CheckedApiUrl, UsesTheConfiguredCloudAddress) {
    ::setenv("CLOUD_API_URL", "https://cloud.example.test/", 1);
    EXPECT_EQ(checked_api_url("https://cloud.example.test/v1"),
              ok("https://cloud.example.test/v1"));
    EXPECT_EQ(checked_api_url("https://elsewhere.test"), no(kNoMatch));
    ::unsetenv("CLOUD_API_URL");  // absent: the built-in address
    EXPECT_EQ(checked_api_url(std::string(runtime::cloud_config::kDefaultCloudApiUrl) + "/"),
              ok(std::string(runtime::cloud_config::kDefaultCloudApiUrl)));
    EXPECT_EQ(checked_api_url("https://elsewhere.test"), no(kNoMatch));
}

// A setting that is there but unusable is no licence to send the session anywhere.
TEST(CheckedApiUrl, RefusesEveryAddressWhenTheSettingIsUnusable) {
    for (const char* setting : {"http://cloud.brindlecove.test", "", " ", "https://"}) {
        ::setenv("CLOUD_API_URL", setting, 1);
        for (const char* address :
             {"https://elsewhere.test", "http://cloud.brindlecove.test", "https://"}) {
            EXPECT_EQ(checked_api_url(address), no("the configured cloud API address is invalid"))
                << '"' << setting << "\" " << address;
        }
    }
    ::unsetenv("CLOUD_API_URL");
}

class FileGuards : public ::testing::Test {
  protected:
    fs::path file(const fs::path& rel, std::uintmax_t size = 3) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "";
        fs::resize_file(p, size);
        return p;
    }

    TempDir root_{"bcv-guard"};
};

using PathAnswer = std::expected<fs::path, std::string>;

TEST_F(FileGuards, MediaFile) {
    fs::path photo = file("photo.jpg");
    fs::path movie = file("clip.MOV");
    fs::path exact = file("exact.mp4", 1'000'000'000);
    fs::path over = file("over.mp4", 1'000'000'001);
    fs::path plain = file("notes");
    fs::path text = file("notes.txt");
    fs::path hidden = file(".cache/inner/photo.png");
    fs::create_directory(root_ / "folder.webp");
    fs::create_symlink(plain, root_ / "link.jpg");
    fs::create_symlink(photo, root_ / "link-to-photo");
    fs::create_directory(root_ / "sub");

    struct Case {
        fs::path path;
        PathAnswer expected;
    };
    const std::vector<Case> cases = {
        {photo, photo},
        {movie, movie},
        {exact, exact},
        {root_ / "sub" / ".." / "photo.jpg", photo},
        {root_ / "link-to-photo", photo},
        {over, std::unexpected("the file is larger than the 1 GB upload limit")},
        {plain,
         std::unexpected("only photo and video files (jpg, png, webp, mp4, mov) can be uploaded")},
        {text,
         std::unexpected("only photo and video files (jpg, png, webp, mp4, mov) can be uploaded")},
        {root_ / "link.jpg",
         std::unexpected("only photo and video files (jpg, png, webp, mp4, mov) can be uploaded")},
        {hidden, std::unexpected("files inside hidden folders cannot be uploaded")},
        {root_ / "folder.webp", std::unexpected("the path is not a file")},
        {root_ / "missing.jpg",
         std::unexpected("could not open the file: No such file or directory")},
        // The system reads each of these only up to the NUL, so they name a file other than the
        // one whose name was checked.
        {root_ / with_nul("photo.jpg", ".mov"),
         std::unexpected("the file path must not contain a NUL character")},
        {root_ / with_nul("notes.txt", ".jpg"),
         std::unexpected("the file path must not contain a NUL character")},
        {root_ / with_nul(".cache", "/inner/photo.png"),
         std::unexpected("the file path must not contain a NUL character")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checked_media_file(c.path), c.expected) << c.path;
    }
}

// Every file the program sends is judged by where its name leads, and the file opened is the
// one judged.
TEST_F(FileGuards, SentFileIsJudgedByItsRealPathAndOpenedOnce) {
    fs::path video = file("videos/clip.mp4");
    std::ofstream(video, std::ios::binary) << "video";
    fs::path key = file("keys/id_ed25519");
    fs::path hidden_key = file(".ssh/id_ed25519");
    fs::path hidden_video = file(".cache/clip.mov");
    fs::create_directory(root_ / "picked");
    fs::create_symlink("../videos/clip.mp4", root_ / "picked" / "good.mp4");
    fs::create_symlink("../keys/id_ed25519", root_ / "picked" / "holiday.mp4");
    fs::create_symlink("../.ssh/id_ed25519", root_ / "picked" / "secret.mp4");
    fs::create_symlink("../.cache/clip.mov", root_ / "picked" / "cached.mov");
    fs::create_symlink("../videos", root_ / "picked" / "folder.mp4");
    // A folder reached through a link (a home at /home -> /var/home): its files are no links.
    fs::create_symlink(root_.path(), root_ / "through");

    using Refusal = SentFileRefusal;
    struct Case {
        fs::path path;
        std::optional<Refusal> refusal;  // none: accepted
        bool through_link;
    };
    const std::vector<Case> cases = {
        {video, std::nullopt, false},
        {root_ / "picked" / "good.mp4", std::nullopt, true},
        {root_ / "picked" / "holiday.mp4", Refusal::WrongType, true},
        {root_ / "picked" / "secret.mp4", Refusal::Hidden, true},
        {root_ / "picked" / "cached.mov", Refusal::Hidden, true},
        {hidden_video, Refusal::Hidden, false},
        {root_ / "through" / ".cache" / "clip.mov", Refusal::Hidden, false},
        {root_ / "through" / "keys" / "id_ed25519", Refusal::WrongType, false},
        {root_ / "through" / "picked" / "secret.mp4", Refusal::Hidden, true},
        {root_ / "picked" / "folder.mp4", Refusal::NotFile, true},
        {key, Refusal::WrongType, false},
        {root_ / "picked" / "gone.mp4", Refusal::Missing, false},
        {root_ / with_nul("videos/clip.mp4", ".mp4"), Refusal::Nul, false},
    };
    for (const Case& c : cases) {
        auto opened = open_sent_file(c.path, kVideoExtensions);
        if (!c.refusal) {
            ASSERT_TRUE(opened) << c.path;
            EXPECT_EQ(opened->real_path(), video) << c.path;
            EXPECT_EQ(opened->size(), 5u) << c.path;
            char bytes[5] = {};
            EXPECT_EQ(::pread(opened->descriptor(), bytes, 5, 0), 5) << c.path;
            EXPECT_EQ(std::string(bytes, 5), "video") << c.path;
            continue;
        }
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error().refusal, *c.refusal) << c.path;
        EXPECT_EQ(opened.error().through_link, c.through_link) << c.path;
    }
}

// What the name leads to afterwards changes nothing: the open file is read.
TEST_F(FileGuards, SentFileReadsWhatWasOpenedWhateverHappensToItsName) {
    const fs::path video = root_ / "clip.mp4";
    const fs::path other = root_ / "other.mp4";
    const fs::path key = root_ / "id_ed25519";
    struct Case {
        std::string name;
        std::function<void()> swap;
    };
    const std::vector<Case> cases = {
        {"another file renamed over it", [&] { fs::rename(other, video); }},
        {"a link put in its place",
         [&] {
             fs::remove(video);
             fs::create_symlink(key, video);
         }},
        {"a pipe put in its place",
         [&] {
             fs::remove(video);
             ASSERT_EQ(::mkfifo(video.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        fs::remove(video);
        std::ofstream(video, std::ios::binary) << "video";
        std::ofstream(other, std::ios::binary) << "other file";
        std::ofstream(key, std::ios::binary) << "private key";
        auto opened = open_sent_file(video, kVideoExtensions);
        ASSERT_TRUE(opened) << c.name;
        c.swap();
        char bytes[16] = {};
        EXPECT_EQ(::pread(opened->descriptor(), bytes, sizeof bytes, 0), 5) << c.name;
        EXPECT_EQ(std::string(bytes, 5), "video") << c.name;
        EXPECT_EQ(opened->size(), 5u) << c.name;
    }
}

// Another user's folder holds `d/clip.mp4` and a link `dl` to a private folder of the person,
// and swaps the two names all the time. Whatever the timing, the file opened is the one judged:
// a private file is never let through under the innocent name, and the size answered is the
// size of the file opened.
TEST_F(FileGuards, SentFileOpenedThroughAFolderSwappedMeanwhileIsTheOneJudged) {
    const fs::path shared = root_ / "shared";
    std::ofstream(file("shared/d/clip.mp4"), std::ios::binary) << "innocent";
    // The private video is larger than the media limit, so the size race shows too.
    const fs::path secret = file(".private/clip.mp4", 1'500'000'000);
    fs::create_symlink(secret.parent_path(), shared / "dl");

    std::atomic<bool> done = false;
    std::atomic<long> swaps = 0;
    std::thread swapper([&] {
        const int dir = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        while (!done.load()) {
            if (::renameat2(dir, "d", dir, "dl", RENAME_EXCHANGE) == 0)
                ++swaps;
        }
        ::close(dir);
    });
    const fs::path named = shared / "d" / "clip.mp4";
    int sent = 0;
    for (int attempt = 0; attempt < 4000; ++attempt) {
        for (const bool media : {false, true}) {
            std::optional<SentFile> file;
            if (media) {
                if (auto opened = open_media(named))
                    file = std::move(*opened);
            } else if (auto opened = open_sent_file(named, kVideoExtensions)) {
                file = std::move(*opened);
            }
            if (!file)
                continue;
            ++sent;
            struct stat info {};
            ASSERT_EQ(::fstat(file->descriptor(), &info), 0);
            ASSERT_EQ(file->size(), static_cast<std::uint64_t>(info.st_size));
            ASSERT_EQ(file->size(), 8u) << "the private video was opened as " << named;
            char bytes[8] = {};
            ASSERT_EQ(::pread(file->descriptor(), bytes, sizeof bytes, 0), 8);
            ASSERT_EQ(std::string(bytes, 8), "innocent");
            ASSERT_FALSE(has_hidden_component(file->real_path())) << file->real_path();
        }
    }
    done = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(sent, 0) << "the innocent file was never opened";
}

// Only a regular file is sent, judged on what the open found, and a NUL refuses the name whole.
TEST_F(FileGuards, SentFileIsOnlyARegularFile) {
    const fs::path fifo = root_ / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(root_ / "folder.mp4");
    fs::create_symlink("/dev/zero", root_ / "zero.mp4");
    std::ofstream(file("clip.mp4"), std::ios::binary) << "video";
    // The standard input is a pipe while the cases run.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int saved_input = ::dup(0);
    ASSERT_GE(saved_input, 0);
    ASSERT_EQ(::dup2(ends[0], 0), 0);
    fs::create_symlink("/proc/self/fd/0", root_ / "input.mp4");
    using Refusal = SentFileRefusal;
    struct Case {
        fs::path path;
        Refusal refusal;
    };
    const std::vector<Case> cases = {
        {fifo, Refusal::NotFile},
        {root_ / "folder.mp4", Refusal::NotFile},
        {"/dev/zero", Refusal::NotFile},
        {root_ / "zero.mp4", Refusal::NotFile},
        {"/proc/self/fd/0", Refusal::NotFile},
        {root_ / "input.mp4", Refusal::NotFile},
        {root_ / with_nul("clip.mp4", ""), Refusal::Nul},
    };
    for (const Case& c : cases) {
        auto opened = open_sent_file(c.path, kVideoExtensions);
        EXPECT_FALSE(opened) << c.path;
        if (!opened) {
            EXPECT_EQ(opened.error().refusal, c.refusal) << c.path;
        }
    }
    ::dup2(saved_input, 0);
    ::close(saved_input);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(FileGuards, ReportPath) {
    file("existing.log");
    file("run.sh");
    file("thesis.odt");
    fs::create_directory(root_ / "folder.txt");
    fs::create_directories(root_ / ".hidden");
    fs::create_symlink(root_ / "existing.log", root_ / "link.txt");
    fs::create_symlink(root_ / ".hidden", root_ / "visible");

    using VoidAnswer = std::expected<void, std::string>;
    auto no_report = [](const char* m) { return VoidAnswer(std::unexpected(std::string(m))); };
    struct Case {
        fs::path path;
        VoidAnswer expected;
    };
    const std::vector<Case> cases = {
        {root_ / "report.txt", {}},
        {root_ / "REPORT.LOG", {}},
        {root_ / "existing.log", {}},
        {root_ / "report.pdf", no_report("the report must be saved as a .txt or .log file")},
        {root_ / ".txt", no_report("the report must be saved as a .txt or .log file")},
        {"report.txt", no_report("the report needs a folder")},
        {root_ / "missing" / "report.txt", no_report("the folder for the report does not exist")},
        {root_ / ".report.txt", no_report("the report cannot be saved in or as a hidden item")},
        {root_ / ".hidden" / "report.txt",
         no_report("the report cannot be saved in or as a hidden item")},
        {root_ / "visible" / "report.txt",
         no_report("the report cannot be saved in or as a hidden item")},
        {root_ / "folder.txt", no_report("the report path exists and is not a regular file")},
        {root_ / "link.txt", no_report("the report path exists and is not a regular file")},
        // The extension is read from the whole text, the file only up to the NUL.
        {root_ / with_nul("run.sh", ".log"),
         no_report("the report path must not contain a NUL character")},
        {root_ / with_nul("thesis.odt", ".txt"),
         no_report("the report path must not contain a NUL character")},
        {root_ / with_nul("missing", "/report.txt"),
         no_report("the report path must not contain a NUL character")},
        {with_nul("report", ".txt"), no_report("the report path must not contain a NUL character")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checked_report_path(c.path), c.expected) << c.path;
    }
}

TEST(HasHiddenComponent, Table) {
    struct Case {
        fs::path path;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {"/home/user/photo.jpg", false},
        {"/home/user/.config/x", true},
        {"./a/../b", false},
        {"a/.b", true},
        {"/", false},
        {"", false},
        {"..", false},
        {"a/b/", false},
        {"a/..b/c", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_hidden_component(c.path), c.hidden) << c.path;
    }
}

}  // namespace
}  // namespace brindlecove::runtime::input_guard

#include "runtime/input_guard.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// A file swapped for another between the check and the open is not the one opened.
TEST_F(FileGuards, SentFileSwappedAfterItsCheckIsRefused) {
    const fs::path video = file("clip.mp4");
    const fs::path other = file("other.mp4");
    const fs::path key = file("id_ed25519");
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
        file("clip.mp4");
        file("other.mp4");
        auto checked = check_sent_file(video, kVideoExtensions);
        ASSERT_TRUE(checked) << c.name;
        EXPECT_TRUE(open_checked_file(*checked)) << c.name;
        c.swap();
        auto opened = open_checked_file(*checked);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().refusal, SentFileRefusal::Changed) << c.name;
    }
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

// The two cloud media uploads against a loopback TLS fake of the configured cloud: the address,
// headers and the one part "file", the cloud's answers and refusals, and what the guards stop
// before anything is sent.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "publishing/media_upload.hpp"
#include "testing/fake_server.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace upload = brindlecove::publishing::media_upload;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::TempDir;
using ::testing::HasSubstr;
using upload::MediaUploadError;
using upload::MediaUploadErrorKind;

// Drives the draft and the master-post upload through a client factory taken from the fake server,
// so requests addressed to the real cloud name end up in the fake's record. A test writes or picks
// a file, queues or registers an answer, calls draft() or master(), and then checks the returned
// value or error and, where something was sent, the recorded request. The fixture gives each test
// its own directory and server, so the recorded requests and counts start from nothing.
constexpr const char* kCloud = "https://api.brindlecove.com";
constexpr const char* kToken = "cloud-session-token-3f9";
constexpr const char* kMedia =
    R"({"id":"m1","position":0,"mimeType":"image/webp","byteSize":4,"storageExpiresAtIso":"2030-01-01T00:00:00Z"})";

class MediaUpload : public ::testing::Test {
  protected:
    // CLOUD_API_URL is cleared so that a value from the developer's shell cannot change which
    // server counts as configured; kCloud has to match it. The upper-case extension of b.PNG is
    // deliberate input for the tests on types and names.
    void SetUp() override {
        ::unsetenv("CLOUD_API_URL");
        std::ofstream(dir_ / "a.webp", std::ios::binary) << "RIFF";
        std::ofstream(dir_ / "b.PNG", std::ios::binary) << "png!";
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    // The defaults describe a plain accepted upload, so a test names only the argument it is
    // about. Leaving out the position is different from giving 0, which is sent.
    std::expected<upload::UploadedMedia, MediaUploadError> draft(
        const std::string& path, std::optional<std::int32_t> position = std::nullopt,
        const std::string& draft_id = "D", const std::string& cloud = kCloud) {
        return upload::publishing_upload_draft_media(server_.client_factory(), cloud, kToken, "W",
                                                     draft_id, path, position);
    }
    // Has no position parameter: it passes std::nullopt, which the master upload test relies on
    // when it expects an empty query.
    std::expected<nlohmann::ordered_json, MediaUploadError> master(const std::string& path) {
        return upload::create_ai_upload_master_media(server_.client_factory(), kCloud, kToken, "W",
                                                     "P", path, std::nullopt);
    }

    TempDir dir_{"brindlecove-media-upload"};
    FakeServer server_;
};

constexpr const char* kDraftPath = "/api/v1/workspaces/W/publishing/drafts/D/media";
constexpr const char* kMasterPath = "/api/v1/workspaces/W/create/master-posts/P/media";

TEST_F(MediaUpload, DraftUploadSendsOnePartAndAnswersTheMedia) {
    server_.on("POST", kDraftPath, CannedResponse{.status = 201, .body = kMedia});
    auto media = draft(file("a.webp"), 0);
    // Stops the test here on an error, because *media below may be read only when a value is
    // present.
    ASSERT_TRUE(media) << media.error().message;
    nlohmann::ordered_json out;
    to_json(out, *media);
    // Comparing the dumped text checks the order of the keys as well as their values, since
    // ordered_json keeps insertion order.
    EXPECT_EQ(out.dump(), kMedia);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    // Position 0 must appear in the query; code that took zero for "not given" would drop it.
    EXPECT_EQ(sent.target, std::string(kDraftPath) + "?position=0");
    EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(sent.header("X-BCV-App-Version"), "1.0.6");
    // The match ends at "boundary=" so that the test does not depend on the boundary chosen for
    // the request.
    EXPECT_THAT(*sent.header("Content-Type"), HasSubstr("multipart/form-data; boundary="));
    EXPECT_THAT(sent.body,
                HasSubstr(R"(Content-Disposition: form-data; name="file"; filename="a.webp")"));
    // The blank line ends the part's headers, and the file's four bytes must follow at once and be
    // closed by a line break. That pins the content as well as the type.
    EXPECT_THAT(sent.body, HasSubstr("Content-Type: application/octet-stream\r\n\r\nRIFF\r\n"));
}

TEST_F(MediaUpload, MasterUploadSendsWebpAsImageAndAnswersTheJsonUnchanged) {
    // The keys are deliberately out of alphabetical order: a plain nlohmann::json would sort them
    // and answer {"a":[true],"z":1}, which the comparison below would catch.
    server_.on("POST", kMasterPath, CannedResponse{.status = 200, .body = R"({"z":1,"a":[true]})"});
    auto answer = master(file("a.webp"));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->dump(), R"({"z":1,"a":[true]})");
    EXPECT_THAT(server_.requests().at(0).body, HasSubstr("Content-Type: image/webp\r\n"));
    EXPECT_EQ(server_.requests().at(0).query(), "");
}

TEST_F(MediaUpload, MediaTypes) {
    struct Case {
        std::string name;
        std::string draft;
        std::string master;
    };
    // The names are bare and most have no file behind them, so the type must come from the name
    // alone, with the extension's case ignored. Only the a.webp row differs between the two
    // targets; an unknown or absent extension falls back to application/octet-stream.
    for (const Case& c :
         std::vector<Case>{{"a.jpg", "image/jpeg", "image/jpeg"},
                           {"a.JPEG", "image/jpeg", "image/jpeg"},
                           {"b.PNG", "image/png", "image/png"},
                           {"a.webp", "application/octet-stream", "image/webp"},
                           {"a.mp4", "video/mp4", "video/mp4"},
                           {"a.mov", "video/quicktime", "video/quicktime"},
                           {"a.gif", "application/octet-stream", "application/octet-stream"},
                           {"noext", "application/octet-stream", "application/octet-stream"}}) {
        EXPECT_EQ(upload::media_type(c.name, upload::Target::Draft), c.draft) << c.name;
        EXPECT_EQ(upload::media_type(c.name, upload::Target::MasterPost), c.master) << c.name;
    }
}

TEST_F(MediaUpload, IdentifiersStayOneSegmentAndTrailingSlashesGo) {
    server_.enqueue(CannedResponse{.status = 201, .body = kMedia});
    // One call covers three rules. The dots and the slash of "../x" are percent-encoded, so the id
    // cannot climb out of the drafts path; "//" after the host adds no empty segment; and a
    // negative position is passed on as it stands.
    ASSERT_TRUE(draft(file("b.PNG"), -3, "../x", std::string(kCloud) + "//"));
    const auto sent = server_.requests().at(0);
    EXPECT_EQ(sent.target, "/api/v1/workspaces/W/publishing/drafts/%2E%2E%2Fx/media?position=-3");
    EXPECT_THAT(sent.body, HasSubstr("Content-Type: image/png\r\n"));
}

TEST_F(MediaUpload, SymbolicLinkSendsTheTargetsName) {
    // The link and its target differ in both name and extension, so the file name in the part
    // shows which of the two was used.
    fs::create_symlink(dir_ / "b.PNG", dir_ / "link.jpg");
    server_.enqueue(CannedResponse{.status = 201, .body = kMedia});
    ASSERT_TRUE(draft(file("link.jpg")));
    EXPECT_THAT(server_.requests().at(0).body, HasSubstr(R"(filename="b.PNG")"));
}

// A header cannot carry a line break: the part names such a file as an HTML form does.
TEST_F(MediaUpload, ALineBreakInTheFileNameIsSentEncoded) {
    struct Case {
        std::string name;
        std::string sent;
    };
    // Each line break byte is encoded by itself: \n gives %0A, \r gives %0D, and the pair \r\n
    // gives %0D%0A, not one combined code.
    const std::vector<Case> cases = {
        {"line\nbreak.jpg", "line%0Abreak.jpg"},
        {"carriage\rreturn.png", "carriage%0Dreturn.png"},
        {"both\r\n.webp", "both%0D%0A.webp"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir_ / c.name, std::ios::binary) << "data";
        server_.enqueue(CannedResponse{.status = 201, .body = kMedia});
        auto media = draft(file(c.name));
        ASSERT_TRUE(media) << c.sent << ": " << media.error().message;
        // The pattern runs from the opening quote to the next header, so a raw break or a
        // shortened name would not match. back() picks this round's request, because the server
        // keeps those of earlier rounds.
        EXPECT_THAT(server_.requests().back().body,
                    HasSubstr("filename=\"" + c.sent + "\"\r\nContent-Type: "))
            << c.sent;
    }
}

TEST_F(MediaUpload, AnswersAndRefusals) {
    struct Case {
        std::string name;
        CannedResponse response;
        MediaUploadErrorKind kind;
        std::string message;  // a prefix
    };
    // A refusing status gives Rejected, with the cloud's own error.message if there is one and the
    // status line otherwise; {"error":"x"} has no such message and gets the status line. A 200
    // whose body cannot be read as the media gives Network. The repeated key needs its own check,
    // since nlohmann's default parsing accepts it and keeps the last value.
    const std::vector<Case> cases = {
        {"cloud error body",
         {.status = 403, .body = R"({"error":{"message":"no access","code":1}})"},
         MediaUploadErrorKind::Rejected,
         "no access"},
        {"empty 403",
         {.status = 403},
         MediaUploadErrorKind::Rejected,
         "Cloud API returned HTTP 403 Forbidden"},
        {"other body",
         {.status = 500, .body = R"({"error":"x"})"},
         MediaUploadErrorKind::Rejected,
         "Cloud API returned HTTP 500 Internal Server Error"},
        {"missing key",
         {.status = 200, .body = R"({"id":"m1","position":0,"mimeType":"a","byteSize":4})"},
         MediaUploadErrorKind::Network,
         "failed to parse the media response: "},
        {"not json",
         {.status = 200, .body = "<html>"},
         MediaUploadErrorKind::Network,
         "failed to parse the media response: "},
        {"repeated key",
         {.status = 200,
          .body =
              R"({"id":"m1","id":"m2","position":0,"mimeType":"a","byteSize":4,"storageExpiresAtIso":"t"})"},
         MediaUploadErrorKind::Network,
         "failed to parse the media response: "},
    };
    for (const auto& c : cases) {
        server_.enqueue(c.response);
        auto media = draft(file("a.webp"));
        ASSERT_FALSE(media) << c.name;
        EXPECT_EQ(media.error().kind, c.kind) << c.name;
        // Only the start is compared, because the parser's own wording follows the "failed to
        // parse" prefix.
        EXPECT_TRUE(media.error().message.starts_with(c.message))
            << c.name << ": " << media.error().message;
    }
    // The master-post upload takes any JSON.
    server_.enqueue(CannedResponse{.status = 200, .body = R"({"id":"m1"})"});
    EXPECT_TRUE(master(file("a.webp")));
    // Any JSON will do for a master post, but the body must still be JSON.
    server_.enqueue(CannedResponse{.status = 200, .body = "<html>"});
    EXPECT_EQ(master(file("a.webp")).error().kind, MediaUploadErrorKind::Network);
}

TEST_F(MediaUpload, GuardsRefuseBeforeAnythingIsSent) {
    std::ofstream(dir_ / "notes.txt") << "x";
    fs::create_directory(dir_ / ".hidden");
    std::ofstream(dir_ / ".hidden" / "c.jpg") << "x";
    // A dot in a folder's name does not hide it; the file's own leading dot does.
    fs::create_directory(dir_ / "my.videos");
    std::ofstream(dir_ / "my.videos" / ".clip.mp4") << "x";
    struct Case {
        std::string name;
        std::string path;
        std::string cloud;
        MediaUploadError expected;
    };
    // Has an allowed extension, so the refusal comes from opening the file and not from its type.
    const std::string gone = file("gone.jpg");
    // An ordinary blocking open of a pipe for reading waits until a writer appears, and none ever
    // does here. A guard that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(file("pipe.jpg").c_str(), 0600), 0);
    // /dev/zero has no media extension and is still refused as "not a file", so that check comes
    // before the one on types. Reading it would never reach an end. The two address cases use a
    // good file, which leaves the address as the only cause.
    const std::vector<Case> cases = {
        {"a pipe",
         file("pipe.jpg"),
         kCloud,
         {MediaUploadErrorKind::Other, "the path is not a file"}},
        {"a device", "/dev/zero", kCloud, {MediaUploadErrorKind::Other, "the path is not a file"}},
        {"other origin",
         file("a.webp"),
         "https://evil.example.com",
         {MediaUploadErrorKind::Other,
          "the cloud API address does not match this app's configured server"}},
        {"not a url",
         file("a.webp"),
         "nope",
         {MediaUploadErrorKind::Other, "the cloud API address is not a valid URL"}},
        {"missing file",
         gone,
         kCloud,
         {MediaUploadErrorKind::Io, "could not open \"" + gone + "\": No such file or directory"}},
        {"wrong type",
         file("notes.txt"),
         kCloud,
         {MediaUploadErrorKind::Other,
          "only photo and video files (jpg, png, webp, mp4, mov) can be uploaded"}},
        {"hidden folder",
         file(".hidden/c.jpg"),
         kCloud,
         {MediaUploadErrorKind::Other, "files inside hidden folders cannot be uploaded"}},
        {"hidden file",
         file("my.videos/.clip.mp4"),
         kCloud,
         {MediaUploadErrorKind::Other, "the file is a hidden file and cannot be uploaded"}},
    };
    for (const auto& c : cases) {
        auto media = draft(c.path, std::nullopt, "D", c.cloud);
        ASSERT_FALSE(media) << c.name;
        EXPECT_EQ(media.error(), c.expected) << c.name << ": " << media.error().message;
    }
    // Counted once after the loop, so a request sent by any of the cases shows up here.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(MediaUpload, NoAnswerIsNetwork) {
    // The status and the intended body are those of a success; only the cut makes it fail. A
    // partial answer must therefore not be reported as an uploaded media.
    server_.enqueue(CannedResponse{.status = 200, .body = kMedia, .cut_body = true});
    auto media = draft(file("a.webp"));
    ASSERT_FALSE(media);
    EXPECT_EQ(media.error().kind, MediaUploadErrorKind::Network);
}

// Only a message inside "error" counts. A top-level message, an empty error object and an empty
// body give no value, which lets the caller fall back to the status line.
TEST_F(MediaUpload, ErrorBodyReader) {
    EXPECT_EQ(upload::parse_error_body(R"({"error":{"message":"m"}})"), "m");
    EXPECT_FALSE(upload::parse_error_body(R"({"error":{}})"));
    EXPECT_FALSE(upload::parse_error_body(R"({"message":"m"})"));
    EXPECT_FALSE(upload::parse_error_body(""));
}

TEST_F(MediaUpload, ErrorJsonForm) {
    nlohmann::ordered_json out;
    to_json(out, upload::internal_task_error("boom"));
    EXPECT_EQ(out.dump(), R"({"kind":"Other","message":"internal task error: boom"})");
}

}  // namespace

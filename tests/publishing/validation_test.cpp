// The media check, the direct-post rules and the video file query, over real files (sparse
// ones for the size limit).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "publishing/validation.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace validation = brindlecove::publishing::validation;
using brindlecove::publishing::tiktok_drafts::TikTokDirectPostDraft;
using brindlecove::publishing::types::PublishValidationError;
using brindlecove::testing::TempDir;

// The texts leave out the field name; the table rows put "videoPath: " before them to match what
// messages() returns.
const std::string kType = "Unsupported file type (allowed: mp4, mov).";
const std::string kMissing = "The selected file could not be found.";

// A file of `size` bytes that takes no room on disk.
fs::path sparse(const fs::path& file, std::uintmax_t size) {
    { std::ofstream(file, std::ios::binary); }
    // resize_file works only on an existing file, so the stream above creates it and closes it at
    // the end of its own scope. The added length is a hole where the file system supports sparse
    // files, which keeps the 4 GB rows cheap.
    fs::resize_file(file, size);
    return file;
}

// Flattens each finding to "field: message", so that one vector comparison checks the fields, the
// texts, their number and their order together.
std::vector<std::string> messages(const validation::Findings& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings)
        out.push_back(f.field + ": " + f.message);
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// folder and files of the same name in two tests cannot meet.
class Validation : public ::testing::Test {
  protected:
    TempDir dir_{"brindlecove-publish-validation"};
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(Validation, MediaCheckTable) {
    // The upper-case extension is deliberate: the type check must accept it just as it accepts
    // .mov.
    sparse(dir_ / "clip.MOV", 10'000'000);
    sparse(dir_ / "clip.mkv", 10);
    // The limit is inclusive and counts a megabyte as 1,000,000 bytes: 4000 MB is 4,000,000,000
    // bytes, which passes, and one byte more is refused.
    sparse(dir_ / "edge.mp4", 4'000'000'000);
    sparse(dir_ / "over.mp4", 4'000'000'001);
    sparse(dir_ / "spaced.mp4", 10);
    // A name that is only a dot and letters has no extension by the rules of std::filesystem, so
    // this file is refused for its type although it reads like a video name.
    sparse(dir_ / ".mp4", 10);
    sparse(dir_ / "clip", 10);
    sparse(dir_ / "clip.", 10);
    fs::create_directory(dir_ / "folder.mp4");
    fs::create_symlink(dir_ / "clip.MOV", dir_ / "link.mp4");
    // Judged by where the name leads: a key, and files inside a hidden folder.
    sparse(dir_ / "id_ed25519", 46);
    // The link's own name has an allowed extension but its target has none, so a check of the
    // picked name alone would let the key through.
    fs::create_symlink(dir_ / "id_ed25519", dir_ / "holiday.mp4");
    fs::create_directory(dir_ / ".cache");
    sparse(dir_ / ".cache" / "clip.mp4", 10);
    sparse(dir_ / ".cache" / "notes.txt", 10);
    struct Case {
        std::string path;
        std::vector<std::string> expected;
    };
    // Findings add up where they are independent: gone.mkv is reported for its type and then as
    // missing. A blank path stops at the first finding. The path ending in /.. has no extension
    // and leads to a folder, so it gets both the type finding and the not-a-file one.
    const std::vector<Case> cases = {
        {"   ", {"videoPath: Select a media file."}},
        {"", {"videoPath: Select a media file."}},
        {path("clip.MOV"), {}},
        {path("link.mp4"), {}},
        {path("edge.mp4"), {}},
        {path("over.mp4"), {"videoPath: File is too large (max 4000 MB)."}},
        {path("clip.mkv"), {"videoPath: " + kType}},
        {path("gone.mkv"), {"videoPath: " + kType, "videoPath: " + kMissing}},
        {path("gone.mp4"), {"videoPath: " + kMissing}},
        {path(".mp4"), {"videoPath: " + kType}},
        {path("clip"), {"videoPath: " + kType}},
        {path("clip."), {"videoPath: " + kType}},
        {path("folder.mp4"), {"videoPath: The selected path is not a file."}},
        {path("holiday.mp4"), {"videoPath: holiday.mp4 is a link to a file that is not a video."}},
        {path(".cache/clip.mp4"), {"videoPath: clip.mp4 is in a hidden folder."}},
        // The type finding refuses it already.
        {path(".cache/notes.txt"), {"videoPath: " + kType}},
        {path("folder.mp4") + "/..",
         {"videoPath: " + kType, "videoPath: The selected path is not a file."}},
        // Used as passed: the trailing space is part of the name.
        {path("spaced.mp4") + " ", {"videoPath: " + kType, "videoPath: " + kMissing}},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the path printed with it tells
    // which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(messages(validation::validate_media_file(c.path)), c.expected) << c.path;
}

// What a refusal of a hidden file says is true of the file picked: a file named with a dot is a
// hidden file, a home reached through a link (/home -> /var/home) does not make every file a
// link, and a link the person made into a hidden folder (git-annex's) says how to go on.
TEST_F(Validation, HiddenFileTexts) {
    const fs::path real_home = dir_ / "var" / "home" / "ann";
    fs::create_directories(real_home / "Videos");
    fs::create_directories(real_home / ".cache");
    fs::create_directories(real_home / "annex" / ".git" / "annex" / "objects");
    sparse(real_home / "Videos" / ".clip.mp4", 10);
    sparse(real_home / ".cache" / "clip.mp4", 10);
    sparse(real_home / ".cache" / ".clip.mp4", 10);
    sparse(real_home / "annex" / ".git" / "annex" / "objects" / "SHA256E-s10--ab.mp4", 10);
    // A relative link target counts from the folder that holds the link, here annex, and not from
    // the working directory of the test.
    fs::create_symlink(".git/annex/objects/SHA256E-s10--ab.mp4", real_home / "annex" / "talk.mp4");
    fs::create_symlink(".clip.mp4", real_home / "Videos" / "shown.mp4");
    // The home as the person reaches it: through a link to where it really is.
    fs::create_symlink(dir_ / "var" / "home", dir_ / "home");
    // Names the same folder as real_home, but through the link. The first two rows expect one text
    // for both spellings, so a link higher up in the path must not turn a plain file into "a link
    // to" something.
    const fs::path home = dir_ / "home" / "ann";

    struct Case {
        fs::path path;
        std::string expected;
    };
    // The hidden folder takes precedence over the hidden name: .cache/.clip.mp4 is reported as
    // being in a hidden folder. Only rows whose last component is itself a link get the advice to
    // copy the file out.
    std::vector<Case> cases = {
        {home / "Videos" / ".clip.mp4", ".clip.mp4 is a hidden file."},
        {real_home / "Videos" / ".clip.mp4", ".clip.mp4 is a hidden file."},
        {home / ".cache" / "clip.mp4", "clip.mp4 is in a hidden folder."},
        {home / ".cache" / ".clip.mp4", ".clip.mp4 is in a hidden folder."},
        {home / "Videos" / "shown.mp4",
         "shown.mp4 is a link to a hidden file. Copy the file out first (cp -L), then pick the "
         "copy."},
        {home / "annex" / "talk.mp4",
         "talk.mp4 is a link to a file in a hidden folder. Copy the file out first (cp -L), then "
         "pick the copy."},
    };
    // Giving a link to another user takes root, so this row joins the table only then; under other
    // users the table is simply shorter.
    if (::geteuid() == 0) {
        // A link somebody else made: nothing to copy on their word.
        fs::create_symlink(".git/annex/objects/SHA256E-s10--ab.mp4",
                           real_home / "annex" / "theirs.mp4");
        // lchown changes the owner of the link itself. chown would follow it and give away the
        // target, leaving the link with its old owner.
        ASSERT_EQ(::lchown((real_home / "annex" / "theirs.mp4").c_str(), 65534, 65534), 0);
        cases.push_back(
            {home / "annex" / "theirs.mp4", "theirs.mp4 is a link to a file in a hidden folder."});
    }
    for (const auto& c : cases) {
        // Comparing with a vector of one entry also proves that no second finding, such as one for
        // the type, comes along.
        EXPECT_EQ(messages(validation::validate_media_file(c.path.string())),
                  std::vector<std::string>{"videoPath: " + c.expected})
            << c.path;
    }
}

// A draft with nothing to object to as long as the video exists and its privacy level is offered.
// The table rows start from it and change only what they test.
TikTokDirectPostDraft draft(std::string video) {
    TikTokDirectPostDraft d;
    d.video_path = std::move(video);
    d.caption = "hello";
    d.privacy_level = "PUBLIC_TO_EVERYONE";
    return d;
}

TEST_F(Validation, DirectPostRulesTable) {
    const std::string video = sparse(dir_ / "v.mp4", 10).string();
    // Only the list of offered levels is given. The three flags that follow it, set to true in
    // rows further down, mark comments, duets and stitches as turned off for the account.
    const validation::CreatorOptions offered{{"PUBLIC_TO_EVERYONE", "SELF_ONLY"}};
    std::string emoji;
    // Each emoji takes four bytes in UTF-8, so the caption is 8800 bytes long and still within the
    // limit of 2200: the rule has to count characters, not bytes.
    for (int i = 0; i < 2200; ++i)
        emoji += "\xF0\x9F\x98\x80";
    struct Case {
        std::string name;
        TikTokDirectPostDraft draft;
        validation::CreatorOptions options;
        std::vector<std::string> expected;
    };
    // Makes a fresh draft on each call, applies the row's change and returns it by value, so no
    // row can affect another.
    auto with = [&](auto change) {
        auto d = draft(video);
        change(d);
        return d;
    };
    // A level of only white space counts as not chosen, but otherwise the level is compared
    // exactly as given: "SELF_ONLY " with its trailing space is not among the offered ones,
    // although "SELF_ONLY" is.
    const std::vector<Case> cases = {
        {"clean", draft(video), offered, {}},
        {"2200 emoji", with([&](auto& d) { d.caption = emoji; }), offered, {}},
        {"2201 letters",
         with([](auto& d) { d.caption = std::string(2201, 'a'); }),
         offered,
         {"caption: Caption is too long (max 2200 characters)."}},
        {"blank level",
         with([](auto& d) { d.privacy_level = " "; }),
         offered,
         {"privacyLevel: Choose who can see this."}},
        {"not offered",
         draft(video),
         {{"SELF_ONLY"}},
         {"privacyLevel: TikTok doesn't allow this option for your account."}},
        {"no options",
         draft(video),
         {},
         {"privacyLevel: TikTok doesn't allow this option for your account."}},
        {"untrimmed level",
         with([](auto& d) { d.privacy_level = "SELF_ONLY "; }),
         offered,
         {"privacyLevel: TikTok doesn't allow this option for your account."}},
        {"branded private",
         with([](auto& d) {
             d.privacy_level = "SELF_ONLY";
             d.brand_content = true;
         }),
         offered,
         {"privacyLevel: Branded content cannot be private."}},
        {"branded private not offered",
         with([](auto& d) {
             // The same draft as in the row before, with a level the account does not offer. The
             // not-offered finding then stands alone, without the branded one: one finding for the
             // level, not two.
             d.privacy_level = "SELF_ONLY";
             d.brand_content = true;
         }),
         {{"PUBLIC_TO_EVERYONE"}},
         {"privacyLevel: TikTok doesn't allow this option for your account."}},
        {"turned off",
         with([](auto& d) {
             // A switched-off feature is reported only when the draft asks for it. The row after
             // this one has the same options with a draft that asks for none, and expects no
             // finding.
             d.allow_comment = true;
             d.allow_duet = true;
             d.allow_stitch = true;
         }),
         {{"PUBLIC_TO_EVERYONE"}, true, true, true},
         {"allowComment: Comments are turned off for your account.",
          "allowDuet: Duets are turned off for your account.",
          "allowStitch: Stitches are turned off for your account."}},
        {"off but not allowed", draft(video), {{"PUBLIC_TO_EVERYONE"}, true, true, true}, {}},
        {"no disclosure",
         with([](auto& d) { d.disclose_commercial = true; }),
         offered,
         {"discloseCommercial: Choose at least one disclosure."}},
        {"organic disclosure",
         with([](auto& d) {
             // Disclosing commercial content needs at least one kind to be chosen; brand_organic
             // alone is enough, while the row before chooses neither and is refused.
             d.disclose_commercial = true;
             d.brand_organic = true;
         }),
         offered,
         {}},
        {"three findings in order",
         [&] {
             // Called on the spot because this draft starts without a video, which with() cannot
             // give. The findings come in the order video, caption, privacy level, and an earlier
             // one does not hide the later ones.
             auto d = draft("");
             d.caption = std::string(2201, 'a');
             d.privacy_level = "SELF_ONLY";
             d.brand_content = true;
             return d;
         }(),
         offered,
         {"videoPath: Select a media file.", "caption: Caption is too long (max 2200 characters).",
          "privacyLevel: Branded content cannot be private."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages(validation::validate_direct_post(c.draft, c.options)), c.expected)
            << c.name;
}

TEST_F(Validation, ResultIsNeverAnEmptyList) {
    // No findings means success, so a caller that gets an error can rely on at least one finding
    // in it.
    EXPECT_TRUE(validation::as_result({}));
    auto refused = validation::as_result({PublishValidationError{"videoPath", "x"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().size(), 1u);
}

TEST_F(Validation, VideoFileInfo) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its size is asked for.
    std::ofstream(dir_ / "clip.mp4", std::ios::binary) << std::string(1234, 'x');
    std::ofstream(dir_ / "line\nbreak.mp4", std::ios::binary) << "xy";
    fs::create_directory(dir_ / "sub");
    struct Case {
        std::string path;
        std::string name;
        std::uint64_t size;
    };
    // The name is the last component of the path, also after a /../ step, and a line feed in it
    // comes back unchanged.
    for (const Case& c : std::vector<Case>{{path("clip.mp4"), "clip.mp4", 1234},
                                           {path("sub") + "/../clip.mp4", "clip.mp4", 1234},
                                           {path("line\nbreak.mp4"), "line\nbreak.mp4", 2}}) {
        auto info = validation::video_file_info(c.path);
        ASSERT_TRUE(info) << c.path << ": " << info.error();
        EXPECT_EQ(info->file_name, c.name) << c.path;
        EXPECT_EQ(info->byte_size, c.size) << c.path;
    }
    auto missing = validation::video_file_info(path("gone.mp4"));
    ASSERT_FALSE(missing);
    // Only the start of the text is fixed here; the reason that follows it is left open.
    EXPECT_TRUE(missing.error().starts_with("failed to read video file metadata: "));
}

// Only the regular file the guard opened has a size to answer; the refusals are the media
// check's.
TEST_F(Validation, VideoFileInfoRefusesWhatIsNotARegularFile) {
    // A plain open of a FIFO for reading waits until a writer comes, and none does here, so code
    // that opened it that way would hang on this row.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder.mp4");
    fs::create_symlink("/dev/zero", dir_ / "zero.mp4");
    sparse(dir_ / "clip.mp4", 10);
    // The standard input is a pipe while the cases run.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    const int saved_input = ::dup(0);
    // Descriptor 0 now leads to a pipe however the test was started, which gives the
    // /proc/self/fd/0 row a fixed answer. The saved copy is put back after the loop.
    ASSERT_EQ(::dup2(ends[0], 0), 0);
    const std::string kNotFile = "The selected path is not a file.";
    struct Case {
        std::string path;
        std::string message;
    };
    // The last row builds its NUL with std::string(1, '\0') because a C string would end there.
    // Passed to a system call, the path would be cut to clip.mp4, a real file, so it must be
    // refused by its text.
    const std::vector<Case> cases = {
        {path("pipe.mp4"), kNotFile},
        {path("folder.mp4"), kNotFile},
        {path("zero.mp4"), kNotFile},
        {"/dev/zero", kNotFile},
        {"/proc/self/fd/0", kNotFile},
        {path("folder.mp4") + "/..", kNotFile},
        {"/", kNotFile},
        {path("clip.mp4") + std::string(1, '\0') + ".mp4",
         "The selected path must not contain a NUL character."},
    };
    for (const Case& c : cases) {
        auto info = validation::video_file_info(c.path);
        // EXPECT and not ASSERT: an ASSERT would return from the test at once and leave the
        // standard input on the pipe.
        EXPECT_FALSE(info) << c.path << " answered " << (info ? info->byte_size : 0);
        if (!info) {
            EXPECT_EQ(info.error(), c.message) << c.path;
        }
    }
    ::dup2(saved_input, 0);
    ::close(saved_input);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace

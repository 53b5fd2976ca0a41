#include "runtime/env.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/logging/pipeline.hpp"
#include "support/owned_entry.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::env {
namespace {

namespace fs = std::filesystem;

// A text as a log record holds it: on one line, its line breaks escaped.
std::string logged(std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.replace(at, 1, "\\n");
    return text;
}
using brindlecove::testing::TempDir;

// Every event the program logs, as "LEVEL target: message" lines.
class LogCapture {
  public:
    static LogCapture& get() {
        static LogCapture capture;
        return capture;
    }
    std::vector<std::string> take() {
        std::ifstream in(file_, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line.substr(28));  // after the time and its space
        }
        fs::resize_file(file_, 0);
        return lines;
    }

  private:
    LogCapture() {
        const fs::path dir = dir_ / "logs";
        auto installed = runtime::logging::install(
            std::make_unique<runtime::logging::Pipeline>(runtime::logging::PipelineOptions{
                .log_dir = dir, .filter = "trace", .recent = {}, .clock = &clock_}));
        EXPECT_TRUE(installed.has_value());
        file_ = dir / "brindlecove.2023-11-14.log";
    }
    TempDir dir_{"bcv-env-log"};
    testing::FakeClock clock_{1'700'000'000};
    fs::path file_;
};

const std::vector<std::string> kTestVars = {"BRINDLECOVE_ENV_PATH",
                                            "BCV_A",
                                            "BCV_B",
                                            "BCV_C",
                                            "BCV_D",
                                            "BCV_E",
                                            "BCV_F",
                                            "BCV_G",
                                            "BCV_H",
                                            "BCV_I",
                                            "BCV_J"};

constexpr std::array<std::string_view, 10> kTestSettings = {
    "BCV_A", "BCV_B", "BCV_C", "BCV_D", "BCV_E", "BCV_F", "BCV_G", "BCV_H", "BCV_I", "BCV_J"};

// The settings whose absence the required-variable check reports, as start-up passes them
// from the connectors' registrations.
constexpr std::array<std::string_view, 8> kRequiredVars = {
    "GOOGLE_YOUTUBE_CLIENT_ID",
    "FACEBOOK_PAGE_APP_ID",
    "FACEBOOK_PERSONAL_APP_ID",
    "INSTAGRAM_META_APP_ID",
    "THREADS_APP_ID",
    "TIKTOK_CLIENT_KEY",
    "X_CLIENT_ID",
    "SPOTIFY_CLIENT_ID",
};

class EnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "config");
        fs::create_directories(root_ / "work" / "a" / "b");
        old_cwd_ = fs::current_path();
        fs::current_path(root_ / "work" / "a" / "b");
        for (const auto& v : kTestVars) {
            ::unsetenv(v.c_str());
        }
        for (auto v : kRequiredVars) {
            ::unsetenv(std::string(v).c_str());
        }
        LogCapture::get().take();
    }
    void TearDown() override { fs::current_path(old_cwd_); }

    static void write(const fs::path& p, std::string_view contents) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        fs::permissions(p, fs::perms(0644));  // whatever the umask: files others cannot write
    }
    static std::optional<std::string> var(const char* name) {
        const char* v = ::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }

    // The candidates below the working directory's tree: `.env` in it and each parent.
    std::vector<fs::path> walk() const {
        std::vector<fs::path> out;
        for (fs::path d = fs::current_path();; d = d.parent_path()) {
            out.push_back(d / ".env");
            if (d == d.parent_path()) {
                break;
            }
        }
        return out;
    }

    // A development run's search over the test's own variable names.
    static LoadOutcome load(const std::optional<fs::path>& config_dir,
                            const std::optional<fs::path>& bundled_env,
                            RunKind run = RunKind::development) {
        return env::load(config_dir, bundled_env, run, kTestSettings);
    }

    TempDir root_{"bcv-env"};
    fs::path old_cwd_;
};

TEST_F(EnvTest, NamedFileWinsOverConfigurationAndWorkingDirectory) {
    write(root_ / "named.env", "BCV_A=named\n");
    write(root_ / "config" / ".env", "BCV_A=config\n");
    write(root_ / "work" / "a" / "b" / ".env", "BCV_A=cwd\n");
    ::setenv("BRINDLECOVE_ENV_PATH", (root_ / "named.env").c_str(), 1);
    auto outcome = load(root_ / "config", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(std::get<Loaded>(outcome).path, root_ / "named.env");
    EXPECT_EQ(var("BCV_A"), "named");
}

TEST_F(EnvTest, RelativeNamedFileCountsFromTheWorkingDirectory) {
    write(root_ / "work" / "a" / "named.env", "BCV_A=relative\n");
    ::setenv("BRINDLECOVE_ENV_PATH", "../named.env", 1);
    auto outcome = load(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(var("BCV_A"), "relative");
}

TEST_F(EnvTest, SearchOrderAfterAMissingOrDirectoryNamedPath) {
    write(root_ / "config" / ".env", "BCV_A=config\n");
    write(root_ / "work" / ".env", "BCV_A=parent\n");
    ::setenv("BRINDLECOVE_ENV_PATH", (root_ / "missing.env").c_str(), 1);
    auto outcome = load(root_ / "config", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(std::get<Loaded>(outcome).path, root_ / "config" / ".env");

    ::unsetenv("BCV_A");
    ::setenv("BRINDLECOVE_ENV_PATH", root_.path().c_str(), 1);  // a directory
    outcome = load(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(std::get<Loaded>(outcome).path, root_ / "work" / ".env");
    EXPECT_EQ(var("BCV_A"), "parent");
}

TEST_F(EnvTest, BundledFileIsTheLastCandidate) {
    write(root_ / "resources" / "bundled.env", "BCV_A=bundled\n");
    auto outcome = load(root_ / "config", root_ / "resources" / "bundled.env");
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(var("BCV_A"), "bundled");
}

TEST_F(EnvTest, NotFoundListsEveryCandidateInOrder) {
    ::setenv("BRINDLECOVE_ENV_PATH", (root_ / "missing.env").c_str(), 1);
    auto outcome = load(root_ / "config", root_ / "bundled.env");
    ASSERT_TRUE(std::holds_alternative<NotFound>(outcome));
    std::vector<fs::path> expected = {root_ / "missing.env", root_ / "config" / ".env"};
    for (const auto& p : walk()) {
        expected.push_back(p);
    }
    expected.push_back(root_ / "bundled.env");
    EXPECT_EQ(std::get<NotFound>(outcome).tried, expected);
    EXPECT_EQ(expected[2], root_ / "work" / "a" / "b" / ".env");
    EXPECT_EQ(expected[expected.size() - 2], fs::path("/.env"));
}

TEST_F(EnvTest, VariablesAlreadyPresentWinAndTheFirstOccurrenceWins) {
    ::setenv("BCV_A", "", 1);
    ::setenv("BCV_B", "process", 1);
    write(root_ / "work" / "a" / "b" / ".env",
          "BCV_A=file\nBCV_B=file\nBCV_C=first\nBCV_C=second\n");
    ASSERT_TRUE(std::holds_alternative<Loaded>(load(std::nullopt, std::nullopt)));
    EXPECT_EQ(var("BCV_A"), "");
    EXPECT_EQ(var("BCV_B"), "process");
    EXPECT_EQ(var("BCV_C"), "first");
}

TEST_F(EnvTest, FileSyntax) {
    write(root_ / "work" / "a" / "b" / ".env",
          "# a comment\n"
          "\n"
          "BCV_A=plain value  # trailing comment\n"
          "export BCV_B = spaced\r\n"
          "BCV_C='single # $kept \\n'\n"
          "BCV_D=\"double \\\"quoted\\\" \\\\ \\$HOME\" # comment\n"
          "BCV_E=\n"
          "BCV_F=a#b\n"
          "  BCV_G=indented\n"
          "BCV_H=https://example.test/cb?code=1&x=2\n"
          "BCV_I=\"\"\n"
          "BCV_J=Zo\u00eb \u200f\u05e9\u05dc\u05d5\u05dd\n");
    auto outcome = load(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome)) << std::get<ParseFailed>(outcome).error;
    EXPECT_EQ(var("BCV_A"), "plain value");
    EXPECT_EQ(var("BCV_B"), "spaced");
    EXPECT_EQ(var("BCV_C"), "single # $kept \\n");
    EXPECT_EQ(var("BCV_D"), "double \"quoted\" \\ $HOME");
    EXPECT_EQ(var("BCV_E"), "");
    EXPECT_EQ(var("BCV_F"), "a#b");
    EXPECT_EQ(var("BCV_G"), "indented");
    EXPECT_EQ(var("BCV_H"), "https://example.test/cb?code=1&x=2");
    EXPECT_EQ(var("BCV_I"), "");
    // Letters of any script, and the marks that only set a direction, are text.
    EXPECT_EQ(var("BCV_J"), "Zo\u00eb \u200f\u05e9\u05dc\u05d5\u05dd");
}

TEST_F(EnvTest, MalformedLinesAreReported) {
    struct Case {
        std::string line;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"just words", "line 3: expected '=' after the variable name"},
        {"=value", "line 3: expected a variable name"},
        {"1BCV=x", "line 3: expected a variable name"},
        {"BCV_X='open", "line 3: unterminated single-quoted value"},
        {"BCV_X=\"open", "line 3: unterminated double-quoted value"},
        {"BCV_X=\"a\" b", "line 3: unexpected text after the quoted value"},
        {"BCV_X=\xff", "line 3: not valid UTF-8"},
        // A value is text: a control character in it, raw or made by an escape, fails the line.
        {"BCV_X=https://ctl.test\x1b[31m", "line 3: the value holds a control character (0x1B)"},
        {"BCV_X=a\tb", "line 3: the value holds a control character (0x09)"},
        {"BCV_X='a\x01'", "line 3: the value holds a control character (0x01)"},
        {"BCV_X=\"a\\nb\"", "line 3: the value holds a control character (0x0A)"},
        {"BCV_X=\"a\\rb\"", "line 3: the value holds a control character (0x0D)"},
        {"BCV_X=a\x7f", "line 3: the value holds a control character (0x7F)"},
        {std::string("BCV_X=a\0b", 9), "line 3: the value holds a control character (0x00)"},
        // So does one that ends or reorders a shown line: a C1 control, a line or paragraph
        // separator, a bidirectional override or isolate (an address that reads as another).
        {"BCV_X=a\u0085b", "line 3: the value holds a control character (U+0085)"},
        {"BCV_X='a\u009bb'", "line 3: the value holds a control character (U+009B)"},
        {"BCV_X=a\u2028b", "line 3: the value holds a control character (U+2028)"},
        {"BCV_X=\"a\u2029b\"", "line 3: the value holds a control character (U+2029)"},
        {"BCV_X=https://evil.test/\u202etset.ipa",
         "line 3: the value holds a control character (U+202E)"},
        {"BCV_X=a\u202ab", "line 3: the value holds a control character (U+202A)"},
        {"BCV_X=a\u2066b\u2069", "line 3: the value holds a control character (U+2066)"},
    };
    for (const Case& c : cases) {
        for (auto v : {"BCV_A", "BCV_B", "BCV_C"}) {
            ::unsetenv(v);
        }
        fs::path file = root_ / "work" / "a" / "b" / ".env";
        write(file, "BCV_A=1\nBCV_B=2\n" + c.line + "\nBCV_C=3\n");
        auto outcome = load(std::nullopt, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome)) << c.line;
        EXPECT_EQ(std::get<ParseFailed>(outcome).path, file);
        EXPECT_EQ(std::get<ParseFailed>(outcome).error, c.error);
        // A file that fails anywhere applies nothing, not even the good lines before the bad one.
        for (auto v : {"BCV_A", "BCV_B", "BCV_C"})
            EXPECT_EQ(var(v), std::nullopt) << v << " after " << c.line;
    }
}

// LF, CRLF and a lone CR each end a line, in any mix: a file written with CR line ends is as many
// settings as it has lines, never one value holding the rest of the file.
TEST_F(EnvTest, EveryLineEndEndsALine) {
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::pair<const char*, std::optional<std::string>>> values;
    };
    const std::vector<Case> cases = {
        {"LF", "BCV_A=xid\nBCV_B=secret\n", {{"BCV_A", "xid"}, {"BCV_B", "secret"}}},
        {"CRLF", "BCV_A=xid\r\nBCV_B=secret\r\n", {{"BCV_A", "xid"}, {"BCV_B", "secret"}}},
        {"CR",
         "BCV_A=xid\rBCV_B=secret\rBCV_C=3",
         {{"BCV_A", "xid"}, {"BCV_B", "secret"}, {"BCV_C", "3"}}},
        {"quoted, then CR", "BCV_A=\"xid\"\rBCV_B='s'\r", {{"BCV_A", "xid"}, {"BCV_B", "s"}}},
        {"mixed",
         "BCV_A=1\rBCV_B=2\r\n\r\nBCV_C=3\nBCV_D=4",
         {{"BCV_A", "1"}, {"BCV_B", "2"}, {"BCV_C", "3"}, {"BCV_D", "4"}}},
        {"a comment ends at CR", "# note\rBCV_A=1\r", {{"BCV_A", "1"}}},
    };
    const fs::path file = root_ / "work" / "a" / "b" / ".env";
    for (const Case& c : cases) {
        for (auto v : {"BCV_A", "BCV_B", "BCV_C", "BCV_D"})
            ::unsetenv(v);
        write(file, c.contents);
        const auto outcome = load(std::nullopt, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<Loaded>(outcome))
            << c.name << ": " << std::get<ParseFailed>(outcome).error;
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(var(name), value) << c.name << " " << name;
    }

    // A failing line is named by its number, counted with every kind of line end.
    struct Failing {
        std::string contents;
        std::string error;
    };
    for (const Failing& c : std::vector<Failing>{
             {"BCV_A=1\rjunk\r", "line 2: expected '=' after the variable name"},
             {"BCV_A=1\r\nBCV_B=2\rjunk\nBCV_C=3", "line 3: expected '=' after the variable name"},
             {"BCV_A=1\r\r\njunk", "line 3: expected '=' after the variable name"},
             {"BCV_A=xid\rBCV_B=https://ctl.test\x1b[31m\r",
              "line 2: the value holds a control character (0x1B)"},
         }) {
        for (auto v : {"BCV_A", "BCV_B", "BCV_C"})
            ::unsetenv(v);
        write(file, c.contents);
        const auto outcome = load(std::nullopt, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome)) << c.error;
        EXPECT_EQ(std::get<ParseFailed>(outcome).error, c.error);
        EXPECT_EQ(var("BCV_A"), std::nullopt) << c.error;
    }
}

TEST_F(EnvTest, AByteOrderMarkIsPassedOverAndAnOversizedFileIsRefusedWhole) {
    const fs::path file = root_ / "work" / "a" / "b" / ".env";
    write(file,
          "\xEF\xBB\xBF"
          "BCV_A=1\nBCV_B=2\n");
    auto outcome = load(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome)) << std::get<ParseFailed>(outcome).error;
    EXPECT_EQ(var("BCV_A"), "1");
    EXPECT_EQ(var("BCV_B"), "2");

    ::unsetenv("BCV_A");
    ::unsetenv("BCV_B");
    // A byte-order mark anywhere but at the start is no part of the syntax.
    write(file,
          "BCV_A=1\n\xEF\xBB\xBF"
          "BCV_B=2\n");
    outcome = load(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome));
    EXPECT_EQ(std::get<ParseFailed>(outcome).error, "line 2: expected a variable name");
    EXPECT_EQ(var("BCV_A"), std::nullopt);

    // Good lines, then more than a settings file could ever hold: refused before it is parsed.
    write(file, "BCV_A=1\n# " + std::string(std::size_t{1} << 20, 'x') + "\n");
    outcome = load(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome));
    EXPECT_EQ(std::get<ParseFailed>(outcome).error,
              "the file is larger than 1 MiB, which no settings file is");
    EXPECT_EQ(var("BCV_A"), std::nullopt);
}

// A value written without its name (a pasted key, say) must not reach the log or the recent
// errors: the report names the file and the line number alone.
TEST_F(EnvTest, AMalformedLineIsReportedByItsNumberAlone) {
    const fs::path file = root_ / "work" / "a" / "b" / ".env";
    write(file, "BCV_A=1\nsk_live_verysecretvalue12345\nBCV_B=2\n");
    const auto outcome = load(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome));
    EXPECT_EQ(std::get<ParseFailed>(outcome).error, "line 2: expected '=' after the variable name");

    log_diagnostic(outcome, kRequiredVars);
    const auto lines = LogCapture::get().take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), " WARN brindlecove_desktop_lib::env: Found a .env file at " +
                                 file.string() +
                                 " but could not parse it: line 2: expected '=' after the "
                                 "variable name");
    std::vector<std::string> kept = lines;
    for (const auto& entry : runtime::logging::installed_pipeline()->recent()->snapshot()) {
        kept.push_back(entry.message);
    }
    for (const auto& text : kept) {
        for (std::string_view part : {"sk_live", "verysecret", "12345"}) {
            EXPECT_EQ(text.find(part), std::string::npos) << text;
        }
    }
}

// A file that is there but cannot be read is reported with the reader's own error. The
// process's own memory file is a regular file of its user that fails at its first byte.
TEST_F(EnvTest, AFileThatCannotBeReadGivesTheReadersError) {
    ::setenv("BRINDLECOVE_ENV_PATH", "/proc/self/mem", 1);
    const auto outcome = load(root_ / "config", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome));
    // Its folder resolved as the kernel resolves it: the process's own.
    EXPECT_EQ(std::get<ParseFailed>(outcome).path, fs::canonical("/proc/self") / "mem");
    EXPECT_EQ(std::get<ParseFailed>(outcome).error, "Input/output error");
}

// A .env file that someone else could have written is not obeyed; the search goes on past it in
// its usual order, and the warning names the fix. The user's own private group is nobody else: a
// file only it could write (made under umask 002) is obeyed.
TEST_F(EnvTest, AFileOthersCouldWriteIsSkippedWithAWarning) {
    struct Case {
        const char* name;
        fs::perms perms;
        bool other_owner;
        bool shared_group;
        std::string reason;  // none: obeyed
    };
    const fs::path parent = root_ / "work" / "a" / ".env";
    // The log's line holds the command on a line of its own (the line end written as \n).
    const std::string chmod =
        "; to take their write access away, run:\\nchmod go-w '" + parent.string() + "'";
    const std::vector<Case> cases = {
        {"writable by anyone", fs::perms(0666), false, false,
         "other users can write to it" + chmod},
        {"writable by a shared group", fs::perms(0620), false, true,
         "other users can write to it" + chmod},
        {"writable by the user's private group", fs::perms(0664), false, false, ""},
        {"owned by another user", fs::perms(0644), true, false,
         "it belongs to another user; to remove it (that user's, not yours), run:\\nrm -- '" +
             parent.string() + "'"},
    };
    write(root_ / "work" / ".env", "BCV_A=grandparent\n");
    for (const Case& c : cases) {
        if (c.other_owner && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        const bool shared = c.shared_group;
        const support::owned_entry::ScopedGroupLookup groups(
            [shared](gid_t, uid_t) { return shared; });
        ::unsetenv("BCV_A");
        write(parent, "BCV_A=parent\n");
        fs::permissions(parent, c.perms);
        if (c.other_owner) {
            ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
        }
        const auto outcome = load(std::nullopt, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<Loaded>(outcome)) << c.name;
        if (c.reason.empty()) {
            EXPECT_EQ(std::get<Loaded>(outcome).path, parent) << c.name;
            EXPECT_EQ(var("BCV_A"), "parent") << c.name;
            EXPECT_TRUE(LogCapture::get().take().empty()) << c.name;
            fs::remove(parent);
            continue;
        }
        EXPECT_EQ(std::get<Loaded>(outcome).path, root_ / "work" / ".env") << c.name;
        EXPECT_EQ(var("BCV_A"), "grandparent") << c.name;
        EXPECT_EQ(LogCapture::get().take(),
                  (std::vector<std::string>{" WARN brindlecove_desktop_lib::env: Skipping the "
                                            ".env file at " +
                                            parent.string() + ": " + logged(c.reason)}))
            << c.name;
        fs::remove(parent);
    }

    // Owner-only and read-only files are obeyed.
    ::unsetenv("BCV_A");
    write(parent, "BCV_A=parent\n");
    fs::permissions(parent, fs::perms(0400));
    ASSERT_TRUE(std::holds_alternative<Loaded>(load(std::nullopt, std::nullopt)));
    EXPECT_EQ(var("BCV_A"), "parent");
    EXPECT_TRUE(LogCapture::get().take().empty());
}

// What the search went past is kept with why, in order, and the outcome of the latest load is
// there to be asked for afterwards.
TEST_F(EnvTest, CandidatesPassedOverAreKeptWithTheirReason) {
    const fs::path fifo = root_ / "settings.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // What the variable names that is no file is put right by changing the variable.
    const std::string unset = "unset BRINDLECOVE_ENV_PATH";
    const auto not_a_file = [&](const fs::path& path) {
        return " WARN brindlecove_desktop_lib::env: Skipping the .env file at " + path.string() +
               ": not a regular file; BRINDLECOVE_ENV_PATH names it: point it at a settings file "
               "or, to read the usual places instead, run:\\n" +
               unset;
    };
    write(root_ / "work" / ".env", "BCV_A=parent\n");
    write(root_ / "work" / "a" / ".env", "BCV_A=refused\n");
    fs::permissions(root_ / "work" / "a" / ".env", fs::perms(0666));
    struct Case {
        PassedOver named;
        std::vector<std::string> log;
    };
    for (const Case& c : std::vector<Case>{
             {{root_ / "missing.env", "does not exist", "missing"}, {}},
             {{fs::path(), "does not exist", "missing"}, {}},
             {{root_ / "nowhere" / "missing.env", "does not exist", "missing"}, {}},
             {{root_.path(), "it is a folder", "folder"}, {}},
             {{fifo, "not a regular file", "not_regular_file", unset}, {not_a_file(fifo)}},
             {{"/dev/null", "not a regular file", "not_regular_file", unset},
              {not_a_file("/dev/null")}},
         }) {
        SCOPED_TRACE(c.named.path.string());
        ::unsetenv("BCV_A");
        ::setenv("BRINDLECOVE_ENV_PATH", c.named.path.c_str(), 1);
        const auto outcome = load(root_ / "config", std::nullopt);
        ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
        EXPECT_EQ(std::get<Loaded>(outcome).path, root_ / "work" / ".env");
        EXPECT_EQ(var("BCV_A"), "parent");
        EXPECT_EQ(
            std::get<Loaded>(outcome).passed_over,
            (std::vector<PassedOver>{
                c.named,
                {root_ / "config" / ".env", "does not exist", "missing"},
                {root_ / "work" / "a" / "b" / ".env", "does not exist", "missing"},
                {root_ / "work" / "a" / ".env", "other users can write to it", "others_can_write",
                 "chmod go-w '" + (root_ / "work" / "a" / ".env").string() + "'"},
            }));
        auto log = LogCapture::get().take();
        std::erase_if(log, [](const std::string& line) {
            return line.find("can write") != std::string::npos;
        });
        EXPECT_EQ(log, c.log);
        const auto kept = last_outcome();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(std::get<Loaded>(*kept).passed_over, std::get<Loaded>(outcome).passed_over);
    }

    // A file that fails, and no file at all, keep theirs as well.
    ::setenv("BRINDLECOVE_ENV_PATH", (root_ / "missing.env").c_str(), 1);
    write(root_ / "config" / ".env", "junk\n");
    auto outcome = load(root_ / "config", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome));
    EXPECT_EQ(std::get<ParseFailed>(outcome).passed_over,
              (std::vector<PassedOver>{{root_ / "missing.env", "does not exist", "missing"}}));
    fs::remove(root_ / "config" / ".env");
    outcome = load(root_ / "config", std::nullopt, RunKind::installed);
    ASSERT_TRUE(std::holds_alternative<NotFound>(outcome));
    EXPECT_EQ(std::get<NotFound>(outcome).passed_over,
              (std::vector<PassedOver>{{root_ / "missing.env", "does not exist", "missing"},
                                       {root_ / "config" / ".env", "does not exist", "missing"}}));
}

// A settings file that is the user's own link (a dotfiles manager makes them) is judged by the
// file it opens; another user's link is never followed.
TEST_F(EnvTest, ALinkIsJudgedByTheFileItOpens) {
    const fs::path target = root_ / "dotfiles" / "brindlecove.env";
    const fs::path link = root_ / "config" / ".env";
    write(target, "BCV_A=linked\n");
    fs::permissions(target, fs::perms(0600));
    fs::create_symlink(target, link);
    auto outcome = load(root_ / "config", std::nullopt, RunKind::installed);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(var("BCV_A"), "linked");

    ::unsetenv("BCV_A");
    fs::permissions(target, fs::perms(0622));
    outcome = load(root_ / "config", std::nullopt, RunKind::installed);
    ASSERT_TRUE(std::holds_alternative<NotFound>(outcome));
    EXPECT_EQ(std::get<NotFound>(outcome).passed_over.at(0),
              (PassedOver{link, "other users can write to it", "others_can_write",
                          "chmod go-w '" + target.string() + "'"}));
    EXPECT_EQ(var("BCV_A"), std::nullopt);

    if (::geteuid() == 0) {  // only root can give a file away
        fs::permissions(target, fs::perms(0644));
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        outcome = load(root_ / "config", std::nullopt, RunKind::installed);
        ASSERT_TRUE(std::holds_alternative<NotFound>(outcome));
        EXPECT_EQ(std::get<NotFound>(outcome).passed_over.at(0),
                  (PassedOver{link, "it belongs to another user", "another_user",
                              "rm -- '" + target.string() + "'"}));
        EXPECT_EQ(var("BCV_A"), std::nullopt);

        // Another user's link is never followed, even to a file of the user's own.
        ASSERT_EQ(::chown(target.c_str(), 0, 0), 0);
        fs::permissions(target, fs::perms(0600));
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        outcome = load(root_ / "config", std::nullopt, RunKind::installed);
        ASSERT_TRUE(std::holds_alternative<NotFound>(outcome));
        EXPECT_EQ(std::get<NotFound>(outcome).passed_over.at(0),
                  (PassedOver{link, "a symbolic link another user made", "foreign_link",
                              "rm -- '" + link.string() + "'"}));
        EXPECT_EQ(var("BCV_A"), std::nullopt);
    }
    LogCapture::get().take();
}

// Another user who can rename entries in a folder on the way may put a FIFO where the settings
// file was, and back, over and over: whatever each look finds, start-up is never held up waiting
// for a writer that never comes. A load that waits is let go by opening the FIFO for writing, so
// the test ends either way.
TEST_F(EnvTest, AFifoSwappedInNeverHoldsUpTheLoad) {
    const fs::path file = root_ / "swap" / "settings.env";
    const fs::path fifo = root_ / "swap" / "other";
    write(file, "BCV_A=file\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("BRINDLECOVE_ENV_PATH", file.c_str(), 1);

    std::atomic<bool> loading_done = false;
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        while (!stop) {
            (void)::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
        }
    });
    std::thread loader([&] {
        for (int i = 0; i < 400; ++i) {
            const auto outcome =
                env::load(std::nullopt, std::nullopt, RunKind::installed, kTestSettings);
            ::unsetenv("BCV_A");
            (void)outcome;
        }
        loading_done = true;
    });
    // Not a measure of speed: a load that never ends is the fault, and a minute is ample for
    // four hundred loads of a one-line file on any machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!loading_done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool held_up = !loading_done;
    stop = true;
    swapper.join();
    while (!loading_done) {
        for (const fs::path& name : {file, fifo}) {
            const int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loader.join();
    EXPECT_FALSE(held_up) << "a load waited for a writer of the FIFO";
    LogCapture::get().take();
}

// A folder someone downloaded holds a .env: an installed program looks only at the named file,
// the configuration folder and bundled.env, never at the working folder or its parents.
TEST_F(EnvTest, AnInstalledProgramDoesNotWalkTheWorkingFolder) {
    write(root_ / "work" / "a" / "b" / ".env", "BCV_A=cwd\n");
    write(root_ / "work" / ".env", "BCV_A=parent\n");
    ::setenv("BRINDLECOVE_ENV_PATH", (root_ / "missing.env").c_str(), 1);
    auto outcome = load(root_ / "config", root_ / "bundled.env", RunKind::installed);
    ASSERT_TRUE(std::holds_alternative<NotFound>(outcome));
    EXPECT_EQ(std::get<NotFound>(outcome).tried,
              (std::vector<fs::path>{root_ / "missing.env", root_ / "config" / ".env",
                                     root_ / "bundled.env"}));
    EXPECT_EQ(var("BCV_A"), std::nullopt);

    write(root_ / "bundled.env", "BCV_A=bundled\n");
    outcome = load(root_ / "config", root_ / "bundled.env", RunKind::installed);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(std::get<Loaded>(outcome).path, root_ / "bundled.env");
    EXPECT_EQ(var("BCV_A"), "bundled");
}

// A .env sets the program's own settings and nothing else: a loader or toolkit switch beside
// them is skipped with one warning that names it, never with its value.
TEST_F(EnvTest, OnlyTheProgramsSettingsAreSet) {
    const std::vector<const char*> foreign = {"LD_PRELOAD",        "GTK_MODULES",
                                              "GIO_EXTRA_MODULES", "WEBKIT_FORCE_SANDBOX",
                                              "BRINDLECOVE_LOG",   "BRINDLECOVE_ENV_PATH"};
    for (const char* name : foreign) {
        ::unsetenv(name);
    }
    ::unsetenv("CLOUD_API_URL");
    ::unsetenv("THREADS_APP_SECRET");
    const fs::path file = root_ / "config" / ".env";
    write(file,
          "LD_PRELOAD=/nonexistent/bcv-preload-value.so\n"
          "CLOUD_API_URL=https://cloud.example\n"
          "GTK_MODULES=bcv-gtk-value\n"
          "export LD_PRELOAD=/nonexistent/bcv-preload-value.so\n"
          "GIO_EXTRA_MODULES=bcv-gio-value\n"
          "WEBKIT_FORCE_SANDBOX=bcv-webkit-value\n"
          "BRINDLECOVE_LOG=bcv-log-value\n"
          "BRINDLECOVE_ENV_PATH=bcv-path-value\n"
          "THREADS_APP_SECRET=secret\n");
    const auto outcome = env::load(root_ / "config", std::nullopt, RunKind::installed);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(var("CLOUD_API_URL"), "https://cloud.example");
    EXPECT_EQ(var("THREADS_APP_SECRET"), "secret");
    std::vector<std::string> expected;
    for (const char* name : foreign) {
        EXPECT_EQ(var(name), std::nullopt) << name;
        const bool process_only = std::string_view(name).starts_with("BRINDLECOVE_");
        expected.push_back(std::string(" WARN brindlecove_desktop_lib::env: Skipping ") + name +
                           " in the .env file at " + file.string() +
                           (process_only ? ": it is read from the process environment only"
                                         : ": it is not a setting of this program"));
    }
    const auto lines = LogCapture::get().take();
    EXPECT_EQ(lines, expected);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("-value"), std::string::npos) << line;
    }
    ::unsetenv("CLOUD_API_URL");
    ::unsetenv("THREADS_APP_SECRET");
}

// The names a .env may set are exactly the ones the example file documents, apart from the
// two the example marks as read from the process environment alone.
TEST(EnvSettingsTable, MatchesTheExampleFile) {
    std::ifstream in(BRINDLECOVE_SOURCE_DIR "/.env.example");
    ASSERT_TRUE(in.good());
    std::set<std::string> documented;
    const std::regex assignment("^(# ?)?([A-Z][A-Z0-9_]*)=.*$");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, assignment)) {
            EXPECT_TRUE(documented.insert(m[2]).second) << "listed twice: " << m[2];
        }
    }
    std::set<std::string> table;
    for (std::string_view name : kSettingNames) {
        EXPECT_TRUE(table.emplace(name).second) << "twice in the table: " << name;
    }
    for (std::string_view name : kProcessOnlyNames) {
        EXPECT_TRUE(table.emplace(name).second) << "a setting and process-only: " << name;
    }
    EXPECT_EQ(table, documented);
    for (std::string_view name : kRequiredVars) {
        EXPECT_TRUE(table.contains(std::string(name))) << name;
    }
}

TEST_F(EnvTest, LogsParseFailureThenTheRequiredCheck) {
    ::setenv("X_CLIENT_ID", "x", 1);
    ::setenv("SPOTIFY_CLIENT_ID", "", 1);
    log_diagnostic(ParseFailed{"/p/.env", "line 3: expected a variable name"}, kRequiredVars);
    EXPECT_EQ(LogCapture::get().take(),
              (std::vector<std::string>{
                  " WARN brindlecove_desktop_lib::env: Found a .env file at /p/.env but could not "
                  "parse it: line 3: expected a variable name",
                  " WARN brindlecove_desktop_lib::env: Missing required variables: "
                  "GOOGLE_YOUTUBE_CLIENT_ID, FACEBOOK_PAGE_APP_ID, FACEBOOK_PERSONAL_APP_ID, "
                  "INSTAGRAM_META_APP_ID, THREADS_APP_ID, TIKTOK_CLIENT_KEY",
              }));
}

TEST_F(EnvTest, LogsNotFoundWithEveryPathAndTheHintLast) {
    for (auto v : kRequiredVars) {
        ::setenv(std::string(v).c_str(), "set", 1);
    }
    log_diagnostic(NotFound{{"", "/c/.env", "/.env"}}, kRequiredVars);
    EXPECT_EQ(LogCapture::get().take(),
              (std::vector<std::string>{
                  " WARN brindlecove_desktop_lib::env: No .env file found in any of the checked "
                  "locations:",
                  " WARN brindlecove_desktop_lib::env:   checked: ",
                  " WARN brindlecove_desktop_lib::env:   checked: /c/.env",
                  " WARN brindlecove_desktop_lib::env:   checked: /.env",
                  " INFO brindlecove_desktop_lib::env: All required variables are already set via "
                  "the process environment.",
                  " WARN brindlecove_desktop_lib::env: Copy .env.example to one of the paths above "
                  "(or set BRINDLECOVE_ENV_PATH) and set your credentials.",
              }));
}

// The named file's `..` is taken from where a link led, as the kernel takes it, and the variable
// then names that one file for whoever reads it later.
TEST_F(EnvTest, TheNamedFileIsResolvedOnceAsTheKernelResolvesIt) {
    fs::create_directories(root_ / "real" / "sub");
    fs::create_directory_symlink(root_ / "real" / "sub", root_ / "link");
    write(root_ / "real" / "named.env", "BCV_A=where the kernel goes\n");
    write(root_ / "named.env", "BCV_A=where the text goes\n");
    const fs::path given = root_ / "link" / ".." / "named.env";
    ::setenv("BRINDLECOVE_ENV_PATH", given.c_str(), 1);
    const auto outcome = load(std::nullopt, std::nullopt, RunKind::installed);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(std::get<Loaded>(outcome).path, root_ / "real" / "named.env");
    EXPECT_EQ(var("BCV_A"), "where the kernel goes");
    EXPECT_EQ(var("BRINDLECOVE_ENV_PATH"), (root_ / "real" / "named.env").string());
}

// A descriptor of this process named as the file (a memory file has no path of its own) is
// followed as the kernel follows it, and what it opens is judged.
TEST_F(EnvTest, AFileNamedThroughThisProcesssDescriptorIsRead) {
    const int made = ::memfd_create("bcv-env-test", MFD_CLOEXEC);
    ASSERT_GE(made, 0);
    ASSERT_EQ(::fchmod(made, 0600), 0);
    const std::string text = "BCV_A=from memory\n";
    ASSERT_EQ(::write(made, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::setenv("BRINDLECOVE_ENV_PATH", fmt::format("/proc/self/fd/{}", made).c_str(), 1);
    const auto outcome = load(std::nullopt, std::nullopt, RunKind::installed);
    ::close(made);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(var("BCV_A"), "from memory");
}

// A file of a path of its own named through a descriptor is read, reported and advised on by
// that path: /proc/<pid>/fd/N names nothing once the program has ended.
TEST_F(EnvTest, AFileNamedThroughADescriptorIsNamedByItsOwnPath) {
    const fs::path real = root_ / "config" / "named.env";
    write(real, "BCV_A=by its own path\n");
    for (const mode_t mode : {0600u, 0666u}) {
        ASSERT_EQ(::chmod(real.c_str(), mode), 0);
        const int opened = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(opened, 0);
        ::setenv("BRINDLECOVE_ENV_PATH", fmt::format("/proc/self/fd/{}", opened).c_str(), 1);
        ::unsetenv("BCV_A");
        const auto outcome = load(std::nullopt, std::nullopt, RunKind::installed);
        ::close(opened);
        if (mode == 0600u) {
            ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
            EXPECT_EQ(std::get<Loaded>(outcome).path, real);
            EXPECT_EQ(var("BCV_A"), "by its own path");
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<NotFound>(outcome));
        const auto& passed = std::get<NotFound>(outcome).passed_over;
        ASSERT_FALSE(passed.empty());
        EXPECT_EQ(passed.front().path, real);
        EXPECT_EQ(passed.front().fix, "chmod go-w '" + real.string() + "'");
    }
    // So is one named through the working folder of the process.
    const fs::path here = root_ / "work" / "a" / "b" / "here.env";
    write(here, "BCV_A=from the working folder\n");
    ::setenv("BRINDLECOVE_ENV_PATH", "/proc/self/cwd/here.env", 1);
    const auto outcome = load(std::nullopt, std::nullopt, RunKind::installed);
    ASSERT_TRUE(std::holds_alternative<Loaded>(outcome));
    EXPECT_EQ(std::get<Loaded>(outcome).path, here);
}

TEST_F(EnvTest, EmptyNamedPathIsTriedAndListed) {
    ::setenv("BRINDLECOVE_ENV_PATH", "", 1);
    auto outcome = load(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<NotFound>(outcome));
    EXPECT_EQ(std::get<NotFound>(outcome).tried.front(), fs::path(""));
    // Listed among the paths checked, and nothing else is said of it.
    log_diagnostic(outcome, kRequiredVars);
    const auto log = LogCapture::get().take();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0],
              " WARN brindlecove_desktop_lib::env: No .env file found in any of the checked "
              "locations:");
    EXPECT_EQ(log[1], " WARN brindlecove_desktop_lib::env:   checked: ");
}

TEST_F(EnvTest, LoadedLogsNothingEvenWithMissingVariables) {
    log_diagnostic(Loaded{"/p/.env"}, kRequiredVars);
    EXPECT_TRUE(LogCapture::get().take().empty());
}

TEST_F(EnvTest, BundledResourceDir) {
    EXPECT_EQ(bundled_resource_dir(std::nullopt), std::nullopt);
    EXPECT_EQ(bundled_resource_dir(root_.path()), std::nullopt);
    fs::create_directories(root_ / "assets" / "resources");
    EXPECT_EQ(bundled_resource_dir(root_.path()), root_ / "assets" / "resources");
    write(root_ / "resources", "a file, not a directory");
    EXPECT_EQ(bundled_resource_dir(root_.path()), root_ / "assets" / "resources");
    fs::remove(root_ / "resources");
    fs::create_directories(root_ / "resources");
    EXPECT_EQ(bundled_resource_dir(root_.path()), root_ / "resources");
}

// An installed data folder holds the files itself; a `resources` folder in it still comes first.
TEST_F(EnvTest, BundledResourceDirOfAnInstalledDataFolder) {
    fs::create_directories(root_ / "bundled.env");
    EXPECT_EQ(bundled_resource_dir(root_.path()), std::nullopt) << "a folder is not the file";
    fs::remove(root_ / "bundled.env");
    write(root_ / "bundled.env", "CLOUD_API_URL=https://cloud.example\n");
    EXPECT_EQ(bundled_resource_dir(root_.path()), root_.path());
    fs::create_directories(root_ / "resources");
    EXPECT_EQ(bundled_resource_dir(root_.path()), root_ / "resources");
}

TEST_F(EnvTest, Accessors) {
    EXPECT_FALSE(is_present("BCV_A"));
    EXPECT_TRUE(set_if_absent("BCV_A", ""));
    EXPECT_TRUE(is_present("BCV_A"));
    EXPECT_EQ(get("BCV_A"), "");
    EXPECT_FALSE(set_if_absent("BCV_A", "other"));
    EXPECT_EQ(get("BCV_A"), "");
    EXPECT_EQ(get("BCV=A"), std::nullopt);
    EXPECT_FALSE(set_if_absent("BCV=A", "x"));
}

}  // namespace
}  // namespace brindlecove::runtime::env

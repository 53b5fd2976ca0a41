/*
 * Drives a logging pipeline through its public calls and compares the exact lines, file names,
 * permissions and messages it produces. A record passes the filter first, then goes to a file
 * named after the UTC day, and to a buffer of recent problems if it is a warning or an error. The
 * fixture sets the clock by hand, so midnight can be crossed in one step. Several tests plant
 * something in the way of the log folder or file and check that it is refused and left unchanged,
 * while warnings still reach the buffer. Planting another user's files takes root, so those cases
 * run only then.
 */
#include "runtime/logging/pipeline.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/owned_entry.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindlecove::testing::TempDir;

constexpr std::string_view kRoot = "brindlecove_desktop_lib";

// 2025-01-31T12:34:56.123456Z
std::chrono::system_clock::time_point jan31() {
    return std::chrono::system_clock::time_point(1738326896s + 123456us);
}

// Each test gets its own temporary folder and a clock that stands still until moved, so timestamps
// can be compared as whole strings.
class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override { clock_.set_system_now(jan31()); }

    // Without a filter the default directives apply. Without a shared buffer the pipeline has one
    // of its own, reached through recent(). It uses the fixture's clock by pointer and so must not
    // outlive the fixture.
    std::unique_ptr<Pipeline> make(std::optional<std::string> filter = std::nullopt) {
        return std::make_unique<Pipeline>(PipelineOptions{
            .log_dir = dir_ / "logs",
            .filter = std::move(filter),
            .recent = nullptr,
            .clock = &clock_,
        });
    }

    std::string read(std::string_view name) const {
        std::ifstream in(dir_ / "logs" / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Names only, in a sorted set, because a directory iterator gives no fixed order.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_ / "logs")) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }

    TempDir temp_{"bcv-log"};
    // Built from `temp_`, which therefore has to be declared above it.
    const fs::path dir_ = temp_ / "data";  // not there until a test makes it
    testing::FakeClock clock_;
};

TEST_F(PipelineTest, WritesExactLines) {
    auto p = make();
    ASSERT_EQ(p->file_sink_problem(), std::nullopt);
    EXPECT_EQ(p->log_dir(), dir_ / "logs");
    // Fields with secret names are left out of the line altogether, name and value, so the first
    // expected line ends after its message.
    const Field none[] = {{"client_secret", "abc"}};
    p->log(Level::Warn, kRoot, "something happened", none);
    const Field fields[] = {{"connector", "youtube"}, {"refresh_token", "1//x"}, {"status", 429}};
    p->log(Level::Error, "brindlecove_desktop_lib::youtube::api", "rate limited", fields);
    // The line break is written as a backslash and "n", so a message cannot start a line that
    // looks like a record of its own.
    p->log(Level::Info, "brindlecove_desktop_lib::env", "text\nwith a forged line", {});
    // Debug passes for this target because the defaults raise migration to debug; the next call
    // has the same level, but env stays at info.
    p->log(Level::Debug, "brindlecove_desktop_lib::migration::cloud_token_refresh", "d", {});
    p->log(Level::Debug, "brindlecove_desktop_lib::env", "not written", {});

    EXPECT_EQ(read("brindlecove.2025-01-31.log"),
              "2025-01-31T12:34:56.123456Z  WARN brindlecove_desktop_lib: something happened\n"
              "2025-01-31T12:34:56.123456Z ERROR brindlecove_desktop_lib::youtube::api: "
              "rate limited connector=youtube status=429\n"
              "2025-01-31T12:34:56.123456Z  INFO brindlecove_desktop_lib::env: "
              "text\\nwith a forged line\n"
              "2025-01-31T12:34:56.123456Z DEBUG "
              "brindlecove_desktop_lib::migration::cloud_token_refresh: d\n");
}

TEST_F(PipelineTest, NamesFilesByUtcDateAndSwitchesAtMidnight) {
    // One microsecond before midnight UTC. The step of 1us below moves the clock to the next day,
    // and the record logged then opens that day's file without a restart.
    clock_.set_system_now(std::chrono::system_clock::time_point(1738367999s + 999999us));
    auto p = make();
    p->log(Level::Info, kRoot, "last of the day", {});
    clock_.advance(1us);
    p->log(Level::Info, kRoot, "first of the next", {});
    EXPECT_EQ(files(),
              (std::set<std::string>{"brindlecove.2025-01-31.log", "brindlecove.2025-02-01.log"}));
    EXPECT_EQ(read("brindlecove.2025-01-31.log"),
              "2025-01-31T23:59:59.999999Z  INFO brindlecove_desktop_lib: last of the day\n");
    EXPECT_EQ(read("brindlecove.2025-02-01.log"),
              "2025-02-01T00:00:00.000000Z  INFO brindlecove_desktop_lib: first of the next\n");
}

// What only the user's private group could write (an older build's or a restore's modes: the log
// folder 0770, the day's file 0664) is narrowed to its owner as every entry of ours is, and each
// narrowing is logged once, in the day's file; the next start has nothing left to narrow.
TEST_F(PipelineTest, WhatTheLogNarrowsIsLoggedOnce) {
    // Gives a fixed answer to the question about a group's members while it lives, so the test
    // does not depend on the accounts of the machine.
    const support::owned_entry::ScopedGroupLookup private_group([](gid_t, uid_t) { return false; });
    const fs::path logs = dir_ / "logs";
    const fs::path day = logs / "brindlecove.2025-01-31.log";
    fs::create_directories(logs);
    std::ofstream(day) << "earlier\n";
    // Set with chmod, because the modes given at creation are reduced by the umask.
    ASSERT_EQ(::chmod(logs.c_str(), 0770), 0);
    ASSERT_EQ(::chmod(day.c_str(), 0664), 0);
    const std::string tail =
        ": only its owner's group could write to it, and what the program keeps is its owner's "
        "alone\n";
    // The pipeline is destroyed at the end of each round, so the second round is a real restart on
    // entries that are already narrow.
    for (int start = 0; start < 2; ++start) {
        auto p = make();
        p->log(Level::Info, kRoot, "started", {});
    }
    const std::string text = read("brindlecove.2025-01-31.log");
    for (const auto& [entry, from, to] :
         {std::tuple{logs, "0770", "0700"}, std::tuple{day, "0664", "0600"}}) {
        const std::string line =
            fmt::format(" INFO brindlecove_desktop_lib::folders: narrowed {} from {} to {}{}",
                        entry.string(), from, to, tail);
        EXPECT_NE(text.find(line), std::string::npos) << text;
        // The first and the last match are at the same place only if the line occurs once.
        EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once: " << text;
    }
    EXPECT_EQ(fs::status(logs).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(day).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PipelineTest, AppendsToTheFileOfTheDay) {
    fs::create_directories(dir_ / "logs");
    std::ofstream(dir_ / "logs" / "brindlecove.2025-01-31.log") << "earlier\n";
    // The file already has the mode the log wants, so no narrowing line joins the text compared
    // below, whatever the umask is.
    ASSERT_EQ(::chmod((dir_ / "logs" / "brindlecove.2025-01-31.log").c_str(), 0600), 0);
    auto p = make();
    p->log(Level::Info, kRoot, "later", {});
    EXPECT_EQ(read("brindlecove.2025-01-31.log"),
              "earlier\n2025-01-31T12:34:56.123456Z  INFO brindlecove_desktop_lib: later\n");
}

// Makes log files of earlier days, oldest first, with ascending times.
void make_old_files(const fs::path& logs, int first_day, int last_day) {
    fs::create_directories(logs);
    // Counted back from the real clock: day 21 gets a time 19 days ago and day 27 one 13 days ago,
    // so name order and time order agree and no file lies in the future.
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);
    for (int day = first_day; day <= last_day; ++day) {
        fs::path p = logs / fmt::format("brindlecove.2025-01-{:02}.log", day);
        std::ofstream(p) << "day " << day << "\n";
        fs::last_write_time(p, when + std::chrono::hours(24 * day));
        // last_write_time() sets only the modification time; the pause makes the files' other
        // times ascend as well.
        std::this_thread::sleep_for(2ms);
    }
}

TEST_F(PipelineTest, KeepsSevenFilesWhenOpening) {
    // With today's file there would be eight, so opening removes day 21 and leaves days 22 to 27
    // and 31. notes.txt does not have a log file's name and is neither counted nor removed.
    make_old_files(dir_ / "logs", 21, 27);  // seven files before today's
    std::ofstream(dir_ / "logs" / "notes.txt") << "not a log file";
    auto p = make();
    EXPECT_EQ(files(),
              (std::set<std::string>{"brindlecove.2025-01-23.log", "brindlecove.2025-01-24.log",
                                     "brindlecove.2025-01-25.log", "brindlecove.2025-01-26.log",
                                     "brindlecove.2025-01-27.log", "brindlecove.2025-01-31.log",
                                     "brindlecove.2025-01-22.log", "notes.txt"}));
}

TEST_F(PipelineTest, TheEighthDayRemovesTheOldest) {
    // Days 25 to 30 and today's file make exactly seven, so nothing is removed until the date
    // changes. The file of the 1st is the eighth and pushes out the 25th.
    make_old_files(dir_ / "logs", 25, 30);  // six earlier days, then today's
    auto p = make();
    p->log(Level::Info, kRoot, "day seven", {});
    EXPECT_EQ(files().size(), 7u);
    clock_.advance(24h);
    p->log(Level::Info, kRoot, "day eight", {});
    std::set<std::string> now = files();
    EXPECT_EQ(now.size(), 7u);
    EXPECT_FALSE(now.contains("brindlecove.2025-01-25.log"));
    EXPECT_TRUE(now.contains("brindlecove.2025-01-31.log"));
    EXPECT_TRUE(now.contains("brindlecove.2025-02-01.log"));
}

// Only the program's own files count toward the seven and are removed: what was planted at a
// log's name (another user's files, second names of a file kept elsewhere, a link) is neither
// counted nor touched, so it never pushes the person's own logs out. Giving files away takes
// root; those are planted only then.
TEST_F(PipelineTest, PruningCountsAndRemovesOnlyTheProgramsOwnFiles) {
    const fs::path logs = dir_ / "logs";
    // The person's logs are dated about two weeks back while the planted names carry the current
    // time, so pruning by age over all of them would take the person's first. Three logs and
    // today's stay well under seven.
    make_old_files(logs, 28, 30);  // the person's three earlier days
    const fs::path victim = temp_ / "kept-elsewhere.txt";
    std::ofstream(victim) << "the user's own file\n";
    std::vector<std::string> planted;
    // Records the name as it hands out the path, so that every planted name is checked at the end.
    const auto plant_name = [&](int day) {
        planted.push_back(fmt::format("brindlecove.2025-01-{:02}.log", day));
        return logs / planted.back();
    };
    // Four hard links and a symbolic link would already bring the count to nine with the four real
    // logs, so counting them would cause a removal even without root.
    for (int day = 10; day < 14; ++day)
        fs::create_hard_link(victim, plant_name(day));
    fs::create_symlink(victim, plant_name(14));
    if (::geteuid() == 0) {
        for (int day = 1; day < 8; ++day) {
            const fs::path other = plant_name(day);
            std::ofstream(other) << "another user's\n";
            // The mode is untouched; the owner alone makes these files foreign.
            ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        }
    }
    auto p = make();
    ASSERT_EQ(p->file_sink_problem(), std::nullopt);
    const std::set<std::string> now = files();
    for (int day = 28; day <= 30; ++day)
        EXPECT_TRUE(now.contains(fmt::format("brindlecove.2025-01-{}.log", day))) << day;
    for (const std::string& name : planted)
        EXPECT_TRUE(now.contains(name)) << name;
    // Shows that nothing was written through the links or the second names.
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file\n");
}

// A file planted at the coming day's name is refused at midnight: the lines go on in the day's
// file before it, and that is said once, in that file and among the recent warnings, with the
// file, why, and what puts it right. The planted file is left as it was. Giving a file away
// takes root; that case is skipped otherwise.
TEST_F(PipelineTest, ARefusedFileForTheComingDayIsSaidAndTheLogGoesOn) {
    const fs::path logs = dir_ / "logs";
    const fs::path coming = logs / "brindlecove.2025-02-01.log";
    const fs::path victim = temp_ / "kept-elsewhere.txt";
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string reason;
        std::string fix;
        bool needs_root = false;
    };
    // The functions only run inside the loop, after the file they link to or copy has been written
    // there.
    const std::vector<Case> cases = {
        {"a second name of a file kept elsewhere", [&] { fs::create_hard_link(victim, coming); },
         "it has other hard links (names elsewhere that share its content), and it is not yours "
         "alone to change",
         "to remove this name of it (its other names keep its content)"},
        {"another user's file",
         [&] {
             fs::copy_file(victim, coming);
             ASSERT_EQ(::chown(coming.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user", "to remove it (that user's, not yours)", true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        // The case before this one has moved the clock on by a day.
        clock_.set_system_now(jan31());
        auto p = make();
        p->log(Level::Info, kRoot, "day one", {});
        std::ofstream(victim) << "the user's own file\n";
        // Planted only after the pipeline has opened the file of the 31st, so it is met at the
        // change of day and not at the start.
        c.plant();
        clock_.advance(24h);
        // The first record of the new day triggers the switch. It must not be lost when the new
        // file is refused, and the record after it must not repeat the warning.
        p->log(Level::Info, kRoot, "day two", {});
        p->log(Level::Info, kRoot, "and on", {});
        const std::string said = fmt::format(
            "could not open the log file: {0}: {2}; the log goes on in {1}; {3}, run:\nrm -- {0}",
            support::owned_entry::shell_quoted(coming),
            support::owned_entry::shell_quoted(logs / "brindlecove.2025-01-31.log"), c.reason,
            c.fix);
        // The log file keeps each record on one line: the command's line break is escaped there.
        std::string logged = said;
        // The message has a single line break, the one before the command, so replacing the first
        // is enough.
        logged.replace(logged.find('\n'), 1, "\\n");
        const std::string text = read("brindlecove.2025-01-31.log");
        EXPECT_NE(text.find("day two\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" WARN brindlecove_desktop_lib: " + logged + "\n"), std::string::npos)
            << text;
        EXPECT_EQ(text.find(logged), text.rfind(logged)) << "said once";
        EXPECT_NE(text.find("and on\n"), std::string::npos) << text;
        const auto recent = p->recent()->snapshot();
        // Only the warning about the refused file is here, as the three logged lines are info. The
        // buffer keeps the real line break, so the command can be copied.
        ASSERT_EQ(recent.size(), 1u);
        EXPECT_EQ(recent.front().message, said);
        std::ifstream in(coming, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file\n");
        // The pipeline has to end before the folder that holds its open file is removed for the
        // next case.
        p.reset();
        fs::remove_all(dir_);
        fs::remove(victim);
    }
}

TEST_F(PipelineTest, FilterErrorKeepsWarningsOutOfFileAndBuffer) {
    // The filter stands before both outputs, so what it stops reaches neither the file nor the
    // buffer.
    auto p = make("error");
    p->log(Level::Warn, kRoot, "a warning", {});
    p->log(Level::Error, kRoot, "an error", {});
    EXPECT_EQ(read("brindlecove.2025-01-31.log"),
              "2025-01-31T12:34:56.123456Z ERROR brindlecove_desktop_lib: an error\n");
    auto kept = p->recent()->snapshot();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].message, "an error");
    EXPECT_FALSE(p->enabled(Level::Warn, kRoot));
}

TEST_F(PipelineTest, UnparsableFilterFallsBackToDefaults) {
    // The text has an unknown level. The whole of it is dropped and the defaults apply, which
    // leaves debug on for youtube and off for env.
    auto p = make("youtube=loud");
    EXPECT_TRUE(p->enabled(Level::Debug, "brindlecove_desktop_lib::youtube::flow"));
    EXPECT_FALSE(p->enabled(Level::Debug, "brindlecove_desktop_lib::env"));
    EXPECT_TRUE(p->enabled(Level::Info, "brindlecove_desktop_lib::env"));
    EXPECT_EQ(p->max_level(), Level::Debug);
}

TEST_F(PipelineTest, RecentErrorsKeepWarningsAndErrorsOnly) {
    auto p = make();
    // The connector moves to a field of its own in the kept entry.
    const Field with_connector[] = {{"connector", "tiktok"}, {"access_token", "sekrit"}};
    p->log(Level::Info, kRoot, "info is not kept", {});
    // Here the secret is inside the message text and not in a field. Its name stays and its value
    // is replaced.
    p->log(Level::Warn, "brindlecove_desktop_lib::tiktok::flow",
           "refresh failed: refresh_token=abc", with_connector);
    p->log(Level::Error, kRoot, "plain", {});
    // A field called "message" takes the place of the message argument, and of two such fields the
    // later one counts.
    const Field message_field[] = {{"message", "replaced code=1"}, {"message", "last wins"}};
    p->log(Level::Warn, kRoot, "first", message_field);
    // A name that is not UTF-8 reaches the page escaped, as it reaches the file.
    p->log(Level::Error, kRoot, "could not read '/data/notes-\xff.txt'", {});

    auto kept = p->recent()->snapshot();
    ASSERT_EQ(kept.size(), 4u);
    // The buffer cuts the time to milliseconds, .123456 to .123, while the file keeps all six
    // digits.
    EXPECT_EQ(kept[0], (RecentError{"2025-01-31T12:34:56.123Z", "WARN",
                                    "brindlecove_desktop_lib::tiktok::flow",
                                    "refresh failed: refresh_token=<redacted>", "tiktok"}));
    EXPECT_EQ(kept[1], (RecentError{"2025-01-31T12:34:56.123Z", "ERROR", std::string(kRoot),
                                    "plain", std::nullopt}));
    EXPECT_EQ(kept[2].message, "last wins");
    // An entry without a connector still has the member, set to null, so the page sees the same
    // shape each time.
    EXPECT_EQ(to_json(kept[1]).dump(),
              R"({"timestamp":"2025-01-31T12:34:56.123Z","level":"ERROR",)"
              R"("target":"brindlecove_desktop_lib","message":"plain","connectorId":null})");
    EXPECT_EQ(kept[3].message, R"(could not read '/data/notes-\x{ff}.txt')");
    // nlohmann's dump() throws on text that is not UTF-8, so one raw byte would be enough to make
    // the entry impossible to serialise.
    EXPECT_NO_THROW((void)to_json(kept[3]).dump());
}

TEST_F(PipelineTest, BufferKeepsTheLastTwoHundredInOrder) {
    auto p = make("off");  // the buffer only sees enabled events
    EXPECT_TRUE(p->recent()->snapshot().empty());
    auto q = make();
    // Of many kinds (targets), none more often than a kind is kept.
    for (int i = 1; i <= 201; ++i) {
        // 201 warnings over 25 targets give at most nine of a kind, so the limit for one kind does
        // not interfere. Only the total of 200 acts, and it drops "warning 1".
        q->log(Level::Warn, fmt::format("{}::part{}", kRoot, i % 25), fmt::format("warning {}", i),
               {});
    }
    auto kept = q->recent()->snapshot();
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front().message, "warning 2");
    EXPECT_EQ(kept.back().message, "warning 201");
}

// A flood of one kind (a warning for each of thousands of names another user planted, the places
// a settings search checked) keeps its first few, counted the rest on the last of them, and every
// other problem stays; the first line of a run of lines is never what goes.
TEST_F(PipelineTest, OneKindCannotPushOutTheRest) {
    struct Row {
        std::string name;
        // Target and level together make the kind that is limited.
        std::string target;
        // The first line of the run, then the line for each of `count`.
        std::string first;
        std::string each;
        int count;
    };
    const std::vector<Row> rows = {
        {"names somebody planted", "brindlecove_desktop_lib::folders",
         "could not use /data/planted-0: it belongs to another user",
         "could not use /data/planted-{}: it belongs to another user", 5000},
        {"a settings search", "brindlecove_desktop_lib::env",
         "No .env file found in any of the checked locations:", "  checked: /home/ann/{}/.env", 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = make();
        const Field cloud[] = {{"connector", "tiktok"}};
        p->log(Level::Error, kRoot, "the store could not be read", {});
        p->log(Level::Warn, "brindlecove_desktop_lib::cloud", "renewal failed", cloud);
        p->log(Level::Warn, "brindlecove_desktop_lib::cloud", "renewal failed again", {});
        // Counts as one of the kind, ahead of the numbered lines, so one place fewer is left for
        // those.
        p->log(Level::Warn, row.target, row.first, {});
        for (int i = 1; i <= row.count; ++i)
            p->log(Level::Warn, row.target, fmt::format(fmt::runtime(row.each), i), {});
        // Of the same target, an error is a kind of its own.
        p->log(Level::Error, row.target, "the data folder is refused", {});

        const auto kept = p->recent()->snapshot();
        std::vector<std::string> messages;
        for (const auto& entry : kept)
            messages.push_back(entry.message);
        // Three earlier problems, the places of the flooded kind and the final error.
        ASSERT_EQ(kept.size(), 4 + RecentErrorsBuffer::kPerKind);
        EXPECT_EQ(messages[0], "the store could not be read");
        EXPECT_EQ(messages[1], "renewal failed");
        EXPECT_EQ(messages[2], "renewal failed again");
        EXPECT_EQ(messages[3], row.first);
        // Index 3 holds the first line, so the kind ends at 2 + kPerKind, and the entry there is
        // numbered line kPerKind - 1. If kPerKind were 10, the 31 lines of the second row would
        // leave the first line and numbers 1 to 9, with 21 counted on the last.
        const std::size_t last = 2 + RecentErrorsBuffer::kPerKind;
        EXPECT_EQ(messages[last],
                  fmt::format(fmt::runtime(row.each), RecentErrorsBuffer::kPerKind - 1));
        EXPECT_EQ(kept[last].more_of_kind, row.count + 1 - RecentErrorsBuffer::kPerKind);
        EXPECT_EQ(to_json(kept[last])["moreOfKind"], row.count + 1 - RecentErrorsBuffer::kPerKind);
        // Only the last entry of a kind carries the count; for the others it is zero and the JSON
        // leaves the member out.
        EXPECT_EQ(kept[3].more_of_kind, 0u);
        EXPECT_FALSE(to_json(kept[3]).contains("moreOfKind"));
        EXPECT_EQ(messages.back(), "the data folder is refused");
    }
}

TEST_F(PipelineTest, WithoutDirectoryWritesNoFileButKeepsWarnings) {
    Pipeline p(
        PipelineOptions{.log_dir = std::nullopt, .filter = {}, .recent = {}, .clock = &clock_});
    p.log(Level::Warn, kRoot, "kept", {});
    EXPECT_EQ(p.log_dir(), std::nullopt);
    // Having no directory is a choice of the caller and not a problem to report, unlike a
    // directory that cannot be used.
    EXPECT_EQ(p.file_sink_problem(), std::nullopt);
    EXPECT_EQ(p.recent()->snapshot().size(), 1u);
    EXPECT_FALSE(fs::exists(dir_));
}

// The report names the log folder, whichever folder on the way to it could not be made.
TEST_F(PipelineTest, UncreatableDirectoryIsReported) {
    struct Case {
        // In the first case the file stands at the log folder's own name and is reported with a
        // command that moves it away. In the second it stands at a parent, so creating the folder
        // fails and the system's error is given.
        fs::path in_the_way;  // a file where a folder should be
        fs::path log_dir;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {temp_ / "a" / "logs", temp_ / "a" / "logs",
         fmt::format("could not use the log directory '{0}': not a folder; to move it out of the "
                     "way (nothing is lost), run:\nmv -T -n -- '{0}' '{0}.old'",
                     (temp_ / "a" / "logs").string())},
        {temp_ / "b", temp_ / "b" / "data" / "logs",
         fmt::format("could not create {}: Not a directory",
                     (temp_ / "b" / "data" / "logs").string())},
    };
    for (const Case& c : cases) {
        // Makes only what lies above the obstacle; the pipeline has to try the rest itself.
        fs::create_directories(c.in_the_way.parent_path());
        std::ofstream(c.in_the_way) << "a file in the way";
        Pipeline p(PipelineOptions{
            .log_dir = c.log_dir, .filter = {}, .recent = nullptr, .clock = &clock_});
        EXPECT_EQ(p.log_dir(), std::nullopt);
        EXPECT_EQ(p.file_sink_problem(), c.problem);
        p.log(Level::Warn, kRoot, "still kept", {});
        // One entry, the warning just logged: a problem found at the start is offered through
        // file_sink_problem() and not put into the buffer.
        EXPECT_EQ(p.recent()->snapshot().size(), 1u);
    }
}

// Something planted at the day's name (a link to another file of the user's, a second name of
// one, a file of another user's, a FIFO) is refused: the log goes on without its file, the
// warnings still reach the recent errors, and the planted thing is left as it was. Giving a
// file away takes root; that case is skipped otherwise.
TEST_F(PipelineTest, ADayFileThatIsNotARegularFileOfOursAloneIsRefused) {
    const fs::path day = dir_ / "logs" / "brindlecove.2025-01-31.log";
    const fs::path victim = temp_ / "victim.txt";
    int reader = -1;
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string problem;
        bool needs_root = false;
    };
    const std::string quoted_day = support::owned_entry::shell_quoted(day);
    // The pieces from here on are shared by several expected messages. Each message names the
    // file, gives the reason and ends with a command that fits the case.
    const std::string remove = ", run:\nrm -- " + quoted_day;
    const std::string refused = "could not open the log file: " + quoted_day + ": ";
    const std::string not_regular =
        refused + "not a regular file; to remove it (nothing of yours is in it)" + remove;
    const std::vector<Case> cases = {
        {"a hard link to another file", [&] { fs::create_hard_link(victim, day); },
         refused +
             "it has other hard links (names elsewhere that share its content), and it is not "
             "yours alone to change; to remove this name of it (its other names keep its content)" +
             remove},
        {"another user's file, writable by anyone",
         [&] {
             fs::copy_file(victim, day);
             // The file is both writable by all and another user's; the expected message names the
             // owner, so ownership is judged first.
             ASSERT_EQ(::chmod(day.c_str(), 0666), 0);
             ASSERT_EQ(::chown(day.c_str(), 65534, 65534), 0);
         },
         refused + "it belongs to another user; to remove it (that user's, not yours)" + remove,
         true},
        // The user's own, as every reader answers it: the fix keeps it.
        {"the user's own, writable by anyone",
         [&] {
             fs::copy_file(victim, day);
             ASSERT_EQ(::chmod(day.c_str(), 0666), 0);
         },
         refused +
             "other users can write to it; to take their write access away, run:\nchmod "
             "go-w " +
             quoted_day},
        {"the user's own, with an ACL that lets another user write",
         [&] {
             fs::copy_file(victim, day);
             // Others have no rights in the plain mode here. Write access for user 65534 comes
             // only from the named entry, which the mask lets through, so a look at the "other"
             // bits would miss it.
             acl_t acl = ::acl_from_text("u::rw-,u:65534:rw-,g::---,m::rw-,o::---");
             ASSERT_NE(acl, nullptr);
             ASSERT_EQ(::acl_set_file(day.c_str(), ACL_TYPE_ACCESS, acl), 0);
             ::acl_free(acl);
         },
         refused +
             "its ACL entry u:nobody lets others write to it; to take out that entry, "
             "run:\nsetfacl -x u:nobody " +
             quoted_day},
        {"a symbolic link", [&] { fs::create_symlink(victim, day); }, not_regular},
        {"a dangling symbolic link", [&] { fs::create_symlink(temp_ / "nothing.txt", day); },
         not_regular},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0); }, not_regular},
        {"a FIFO with a reader",
         [&] {
             ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0);
             // Opening a FIFO for writing without blocking fails when it has no reader. With this
             // reader it would succeed, so only a check of the file type refuses it. O_NONBLOCK
             // lets this open return although there is no writer.
             reader = ::open(day.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         },
         not_regular},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        fs::create_directories(dir_ / "logs");
        { std::ofstream(victim) << "the user's own file\n"; }
        // Runs before make(), so the planted entry is met when the pipeline opens its first file.
        c.plant();
        auto p = make();
        EXPECT_EQ(p->file_sink_problem(), c.problem);
        // Once the file is refused no log folder is reported, although the folder itself is there.
        EXPECT_EQ(p->log_dir(), std::nullopt);
        p->log(Level::Warn, kRoot, "still kept", {});
        EXPECT_EQ(p->recent()->snapshot().size(), 1u);
        std::ifstream in(victim, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file\n");
        // symlink_status() does not follow links, so this covers only the planted regular files.
        // It also keeps the read away from a FIFO, where it could block.
        if (fs::is_regular_file(fs::symlink_status(day))) {
            EXPECT_EQ(read("brindlecove.2025-01-31.log"), "the user's own file\n");
        }
        // Opening the dangling link with permission to create would have made its target.
        EXPECT_FALSE(fs::exists(temp_ / "nothing.txt"));
        // Closes the reader of the FIFO case and resets the variable, so later rounds do not close
        // it again.
        if (reader >= 0) {
            ::close(std::exchange(reader, -1));
        }
        fs::remove_all(dir_);
    }
}

// The log folder that is found in place must be one of ours that no one else can write to, and
// not another user's link (one who could write to the data folder once may have put one there): the
// log goes on without its file and nothing is written through what was planted. Giving a
// folder away takes root; that case is skipped otherwise.
TEST_F(PipelineTest, ALogFolderThatIsNotOursAloneIsRefused) {
    const fs::path logs = dir_ / "logs";
    const fs::path elsewhere = temp_ / "elsewhere";
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string reason;
        bool needs_root = false;
    };
    // lchown() changes the link itself; chown() would follow it and change the folder it leads to,
    // or fail when the link dangles.
    const auto give_away = [&] { ASSERT_EQ(::lchown(logs.c_str(), 65534, 65534), 0); };
    const std::vector<Case> cases = {
        {"another user's symbolic link to a folder elsewhere",
         [&] {
             fs::create_directory_symlink(elsewhere, logs);
             give_away();
         },
         "a symbolic link another user made; to remove the link (what it leads to stays), "
         "run:\nrm -- '" +
             logs.string() + "'",
         true},
        {"another user's dangling symbolic link",
         [&] {
             fs::create_directory_symlink(temp_ / "nothing", logs);
             give_away();
         },
         "a symbolic link another user made; to remove the link (what it leads to stays), "
         "run:\nrm -- '" +
             logs.string() + "'",
         true},
        {"a folder others can write to",
         [&] {
             fs::create_directory(logs);
             // An explicit chmod, since the umask would normally take the write bits away at
             // creation.
             ASSERT_EQ(::chmod(logs.c_str(), 0777), 0);
         },
         "other users can write to it; to take their write access away, run:\nchmod go-w '" +
             logs.string() + "'"},
        {"another user's folder",
         [&] {
             fs::create_directory(logs);
             // Nobody but the owner can write to it, so the refusal can only come from who owns
             // it.
             ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
             give_away();
         },
         "it belongs to another user; to move it out of the way (nothing is lost), run:\nmv -T -n "
         "-- '" +
             logs.string() + "' '" + logs.string() + ".old'",
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        // Only the parent is made here. The log folder's own name stays free for the case to plant
        // something at.
        fs::create_directories(dir_);
        fs::create_directories(elsewhere);
        c.plant();
        auto p = make();
        EXPECT_EQ(p->file_sink_problem(),
                  fmt::format("could not use the log directory '{}': {}", logs.string(), c.reason));
        EXPECT_EQ(p->log_dir(), std::nullopt);
        p->log(Level::Warn, kRoot, "still kept", {});
        EXPECT_EQ(p->recent()->snapshot().size(), 1u);
        // A log written through the link would have left its file here.
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::exists(temp_ / "nothing"));
        // True only for a real folder and not for a link to one; such a folder was refused and
        // must have received no file.
        if (fs::is_directory(fs::symlink_status(logs))) {
            EXPECT_TRUE(fs::is_empty(logs));
        }
        fs::remove_all(dir_);
        fs::remove_all(elsewhere);
    }
}

TEST_F(PipelineTest, LinesFromManyThreadsNeverInterleave) {
    auto p = make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value, because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            std::string payload(500, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) {
                // The blank near the end marks where the run of equal letters must stop.
                const Field f[] = {{"payload", payload + " x"}};
                p->log(Level::Info, kRoot, "line", f);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::istringstream in(read("brindlecove.2025-01-31.log"));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        std::string_view payload = std::string_view(line).substr(line.find("payload=") + 8);
        // 500 letters and " x" make 502 characters; the value is written without quotes although
        // it has a blank in it.
        ASSERT_EQ(payload.size(), 502u) << line;
        // Position 500 is that blank. A piece of another thread's line inside this one would bring
        // in a different character earlier.
        EXPECT_EQ(payload.find_first_not_of(payload[0]), 500u) << line;
    }
    // Eight threads with 200 lines each: a lost or split line would change the total.
    EXPECT_EQ(count, 1600);
}

}  // namespace
}  // namespace brindlecove::runtime::logging

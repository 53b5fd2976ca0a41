// The process pipeline: installed once, read from BRINDLECOVE_LOG, never on the console.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/logging/log.hpp"
#include "runtime/logging/pipeline.hpp"
#include "runtime/logging/recent_errors.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::logging {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sends standard output and standard error to files while alive.
class ConsoleCapture {
  public:
    // Flushing first sends text that is already buffered to the real console and not into the
    // capture. The duplicates of descriptors 1 and 2 are kept so that restore() can put them back.
    explicit ConsoleCapture(const fs::path& dir) : out_(dir / "stdout"), err_(dir / "stderr") {
        fflush(stdout);
        fflush(stderr);
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::close(o);
        ::close(e);
    }
    ~ConsoleCapture() { restore(); }
    void restore() {
        // Makes a second call do nothing, so a test can restore early and the destructor can still
        // run.
        if (saved_out_ < 0) {
            return;
        }
        // What was printed during the capture may still sit in the stdio buffers; it has to be
        // flushed while the descriptors lead to the files.
        fflush(stdout);
        fflush(stderr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }
    std::string out() const { return read_all(out_); }
    std::string err() const { return read_all(err_); }

  private:
    fs::path out_;
    fs::path err_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// A process can install the pipeline only once and the recent errors are shared, so this test
// needs a process in which nothing else has called init().
TEST(Init, InstallsOnceWritesOnlyToTheDailyFile) {
    const TempDir temp{"bcv-init"};
    const fs::path& dir = temp.path();
    ::setenv("BRINDLECOVE_LOG", "warn,brindlecove_desktop_lib::youtube=trace", 1);

    // The outer optional tells whether init() called the function at all, the inner one is the
    // level it passed.
    std::optional<std::optional<Level>> bridge_level;
    std::expected<void, std::string> first;
    std::expected<void, std::string> second;
    std::vector<RecentError> recent_before = recent_errors();
    {
        ConsoleCapture console(dir);
        // BRINDLECOVE_LOG must be set before this call, which builds the filter from it. The level
        // handed over is the highest of all directives: trace, from the youtube one, although the
        // general level is warn.
        first =
            init(dir / "data", [&](std::optional<Level> max) -> std::expected<void, std::string> {
                bridge_level = max;
                return {};
            });
        warn(kRootTarget, "a warning", {{"connector", "x"}});
        info(kRootTarget, "info is filtered out");
        BCV_LOG_TRACE("brindlecove_desktop_lib::youtube::api", "trace passes");
        second = init(dir / "other");
        // The console comes back before the checks, so their failures are printed where they can
        // be seen.
        console.restore();
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(console.err(), "");
    }

    EXPECT_TRUE(first.has_value()) << first.error();
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().starts_with("a logger is already installed: ")) << second.error();
    ASSERT_TRUE(bridge_level.has_value());
    EXPECT_EQ(*bridge_level, Level::Trace);

    EXPECT_EQ(log_dir(), dir / "data" / "logs");
    // Made before the shell narrows the application's folders: owner-only from the start.
    for (const auto& made : {dir / "data", dir / "data" / "logs"})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    // The refused second call must leave no trace, not even its folder.
    EXPECT_FALSE(fs::exists(dir / "other"));
    EXPECT_TRUE(recent_before.empty());
    auto recent = recent_errors();
    // The trace line passed the filter and is in the file, but only warnings and errors are kept
    // here.
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].message, "a warning");
    EXPECT_EQ(recent[0].connector_id, "x");

    ASSERT_EQ(
        std::distance(fs::directory_iterator(dir / "data" / "logs"), fs::directory_iterator()), 1);
    fs::path file = fs::directory_iterator(dir / "data" / "logs")->path();
    EXPECT_TRUE(file.filename().string().starts_with("brindlecove."));
    std::string contents = read_all(file);
    // Levels are padded on the left to five characters, hence the extra blank before WARN and none
    // before TRACE.
    EXPECT_NE(contents.find(" WARN brindlecove_desktop_lib: a warning connector=x\n"),
              std::string::npos)
        << contents;
    EXPECT_NE(contents.find("TRACE brindlecove_desktop_lib::youtube::api: trace passes\n"),
              std::string::npos)
        << contents;
    EXPECT_EQ(contents.find("info is filtered out"), std::string::npos);
}

}  // namespace
}  // namespace brindlecove::runtime::logging

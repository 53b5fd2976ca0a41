/*
 * Runs the real settings load over temporary folders and checks what settings_file then reports:
 * the path, whether it was read, why a file or folder was unusable, and the example file. The
 * fixture's load_and_report calls env::load first and builds the HeadlessContext afterwards from
 * the same options, so the report describes a load that has just happened. Tests steer it through
 * files on disk, their permissions, the BRINDLECOVE_ENV_PATH variable and the run kind.
 * Environment variables and the working directory belong to the whole process, so the fixture
 * resets them around each test. The last test needs none of this and checks the JSON form alone.
 */
#include "connectors/framework/settings_report.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "runtime/env.hpp"
#include "support/private_path.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::framework::settings_report {
namespace {

namespace fs = std::filesystem;
namespace env = runtime::env;

// The settings file a card names is the one start-up's load really read, or the one it could
// not use and why; never a file the program ignored.
class SettingsReportTest : public ::testing::Test {
  protected:
    // Moves the process into a folder under root_, so a lookup relative to the working directory
    // meets the test's own files, and clears variables inherited from the shell or an earlier
    // test.
    void SetUp() override {
        fs::create_directories(config_);
        fs::create_directories(root_ / "work");
        old_cwd_ = fs::current_path();
        fs::current_path(root_ / "work");
        ::unsetenv("BRINDLECOVE_ENV_PATH");
        ::unsetenv("BCV_REPORT_A");
    }
    // The working directory is put back here because root_ is destroyed with the fixture, after
    // TearDown; the process must not still be standing inside it.
    void TearDown() override {
        fs::current_path(old_cwd_);
        ::unsetenv("BRINDLECOVE_ENV_PATH");
        ::unsetenv("BCV_REPORT_A");
    }
    // Sets mode 0600 explicitly, so the result does not depend on the umask and a file counts as
    // refused only where a test widens its mode or changes its owner.
    static void write(const fs::path& p, const std::string& contents) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        fs::permissions(p, fs::perms(0600));
    }
    // Start-up's load over this test's folders, then the report as the page would get it.
    SettingsFile load_and_report(app::HeadlessContext::Options options,
                                 env::RunKind run = env::RunKind::installed) {
        // A config_dir holding an error leaves this empty: the load then gets no folder, while the
        // context built below still carries the error for the report.
        std::optional<fs::path> config;
        if (options.config_dir)
            config = *options.config_dir;
        std::optional<fs::path> shipped;
        if (options.resource_dir)
            shipped = *options.resource_dir / "resources" / "bundled.env";
        // The load and the context must agree on the kind of run, so the flag is derived from the
        // same argument that env::load receives.
        options.development_run = run == env::RunKind::development;
        (void)env::load(config, shipped, run, kSettings);
        // Moving the options comes last, since config and shipped are copied out of them above.
        app::HeadlessContext context(std::move(options));
        return settings_file(context);
    }
    app::HeadlessContext::Options installed() const {
        app::HeadlessContext::Options options;
        options.config_dir = config_;
        return options;
    }

    static constexpr std::array<std::string_view, 1> kSettings = {"BCV_REPORT_A"};
    testing::TempDir root_{"bcv-settings-report"};
    // Initialised from root_, so it has to stay declared after it.
    fs::path config_ = root_ / "config";
    fs::path old_cwd_;
};

TEST_F(SettingsReportTest, NamesTheFileReadAndTheOneThatCouldNotBeUsed) {
    const std::string env_file = (config_ / ".env").string();
    const std::string named = (root_ / "named.env").string();
    struct Case {
        const char* name;
        std::optional<std::string> config_contents;
        std::optional<std::string> env_path;
        std::optional<std::string> named_contents;
        SettingsFile expected;
    };
    const std::vector<Case> cases = {
        {"read",
         "BCV_REPORT_A=1\n",
         std::nullopt,
         std::nullopt,
         {env_file, true, std::nullopt, std::nullopt}},
        {"none yet",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {env_file, false, std::nullopt, std::nullopt}},
        {"one bad line",
         "BCV_REPORT_A=1\njunk\n",
         std::nullopt,
         std::nullopt,
         {env_file, false, Unusable{env_file, "line 2: expected '=' after the variable name"},
          std::nullopt}},
        {"a control character",
         "BCV_REPORT_A=1\rBCV_REPORT_A=\x1b[31m\r",
         std::nullopt,
         std::nullopt,
         {env_file, false, Unusable{env_file, "line 2: the value holds a control character (0x1B)"},
          std::nullopt}},
        // The named file is missing: the configuration folder's is what is read, and the card
        // says both.
        {"named but missing",
         "BCV_REPORT_A=1\n",
         named,
         std::nullopt,
         {env_file, true, Unusable{named, "does not exist", "missing"}, std::nullopt}},
        {"named, missing, nothing else",
         std::nullopt,
         named,
         std::nullopt,
         {named, false, Unusable{named, "does not exist", "missing"}, std::nullopt}},
        {"named and read",
         "BCV_REPORT_A=1\n",
         named,
         "BCV_REPORT_A=2\n",
         {named, true, std::nullopt, std::nullopt}},
    };
    // Rows share one folder and one environment, so each starts by removing what the previous row
    // left. fs::remove just returns false when the file is not there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unsetenv("BCV_REPORT_A");
        fs::remove(config_ / ".env");
        fs::remove(root_ / "named.env");
        if (c.config_contents)
            write(config_ / ".env", *c.config_contents);
        if (c.named_contents)
            write(root_ / "named.env", *c.named_contents);
        if (c.env_path)
            ::setenv("BRINDLECOVE_ENV_PATH", c.env_path->c_str(), 1);
        else
            ::unsetenv("BRINDLECOVE_ENV_PATH");
        EXPECT_EQ(load_and_report(installed()), c.expected);
    }
}

TEST_F(SettingsReportTest, ARefusedFileOrFolderIsNamedWithWhy) {
    const std::string env_file = (config_ / ".env").string();
    write(config_ / ".env", "BCV_REPORT_A=1\n");
    // Mode 0666 lets group and others write, which is enough to refuse a file whose content is
    // fine; the suggested command takes away exactly those bits.
    fs::permissions(config_ / ".env", fs::perms(0666));
    SettingsFile report = load_and_report(installed());
    EXPECT_EQ(report, (SettingsFile{env_file, false,
                                    Unusable{env_file, "other users can write to it",
                                             "others_can_write", "chmod go-w '" + env_file + "'"},
                                    std::nullopt}));

    if (::geteuid() == 0) {  // only root can give a file away
        // Drops the write bits first, so that ownership is the one remaining reason for refusal.
        fs::permissions(config_ / ".env", fs::perms(0644));
        ASSERT_EQ(::chown((config_ / ".env").c_str(), 65534, 65534), 0);
        report = load_and_report(installed());
        EXPECT_EQ(report.unusable, (Unusable{env_file, "it belongs to another user", "another_user",
                                             "rm -- '" + env_file + "'"}));
        EXPECT_FALSE(report.read);
    }

    // A configuration folder that was refused: the card names it and why, not a file in it.
    app::HeadlessContext::Options options;
    // Builds the refusal by hand, which needs no root. The entry and the place where the check
    // failed are both the folder itself.
    support::owned_entry::Refusal refused;
    refused.entry = refused.at = config_;
    refused.found = support::owned_entry::Found::another_user;
    refused.error = std::make_error_code(std::errc::operation_not_permitted);
    refused.fix = {support::owned_entry::Command::move_aside, config_, {}, false};
    // The error carries the message and the structured refusal together; the reason, kind and
    // command expected below correspond to the refusal's fields.
    options.config_dir = std::unexpected(platform::PathError(
        support::private_path::refused_folder("configuration", refused), refused));
    report = load_and_report(std::move(options));
    EXPECT_EQ(report.unusable,
              (Unusable{config_.string(), "it belongs to another user", "another_user",
                        fmt::format("mv -T -n -- '{0}' '{0}.old'", config_.string())}));

    // A text that only reads like a refused folder's is not taken for one.
    options = installed();
    // Built from text alone, with no refusal attached, so the report has neither an unusable entry
    // nor a path, although the wording matches a real refusal.
    options.config_dir = std::unexpected(
        fmt::format("could not use the configuration directory {}: it belongs to another user",
                    config_.string()));
    report = load_and_report(std::move(options));
    EXPECT_EQ(report.unusable, std::nullopt);
    EXPECT_EQ(report.path, std::nullopt);
    EXPECT_FALSE(report.read);
}

// A run from the source tree (in a private generation its configuration folder is a temporary
// one) keeps its settings in the tree's .env and its example beside it; the shipped defaults it
// reads are never named as the settings file.
TEST_F(SettingsReportTest, ADevelopmentRunNamesTheTreesFiles) {
    const fs::path tree = root_ / "work";
    write(tree / ".env.example", "# every setting\n");
    write(tree / "resources" / "bundled.env", "BCV_REPORT_A=shipped\n");
    fs::create_directories(tree / "build");
    // Starts the run one level below the tree's root, yet the files expected are those in the
    // root.
    fs::current_path(tree / "build");
    app::HeadlessContext::Options options = installed();
    options.resource_dir = tree;
    // The options are passed as a copy here because the second load uses them again.
    SettingsFile report = load_and_report(options, env::RunKind::development);
    // The .env is named though it does not exist yet, and read stays false even though bundled.env
    // was there to load.
    EXPECT_EQ(report, (SettingsFile{(tree / ".env").string(), false, std::nullopt,
                                    (tree / ".env.example").string()}));

    // With the file now present the path stays the same and read turns true. The variable is
    // cleared so that nothing from the first load carries over.
    write(tree / ".env", "BCV_REPORT_A=tree\n");
    ::unsetenv("BCV_REPORT_A");
    report = load_and_report(options, env::RunKind::development);
    EXPECT_EQ(report.path, (tree / ".env").string());
    EXPECT_TRUE(report.read);

    // An installed program names the example installed beside its documentation, when it is
    // there.
    const fs::path share = root_ / "usr" / "share";
    // The example lives in the doc folder beside the resource folder: for
    // share/brindlecove-desktop it is share/doc/brindlecove-desktop/.env.example.
    write(share / "doc" / "brindlecove-desktop" / ".env.example", "# every setting\n");
    fs::create_directories(share / "brindlecove-desktop");
    options = installed();
    options.resource_dir = share / "brindlecove-desktop";
    report = load_and_report(options);
    EXPECT_EQ(report.example, (share / "doc" / "brindlecove-desktop" / ".env.example").string());
    // The process still stands in the tree, whose .env exists, but an installed run names the
    // configuration folder's file.
    EXPECT_EQ(report.path, (config_ / ".env").string());
}

// The report as the page reads it.
TEST(SettingsReportJson, CarriesEveryPart) {
    // An ordered_json keeps keys in insertion order, so comparing the dumped text also fixes their
    // order.
    nlohmann::ordered_json out;
    to_json(out, SettingsReport{"THREADS_APP_ID is not configured.",
                                {"/home/ann/.config/com.brindlecove.desktop/.env",
                                 true,
                                 Unusable{"/x/named.env", "does not exist", "missing"},
                                 "/usr/share/doc/brindlecove-desktop/.env.example",
                                 {"could not use '/d/jobs.json': other users can write to it"}},
                                {"THREADS_APP_ID", "THREADS_APP_SECRET"}});
    // The shellFile value is the file's path in single quotes, ready for a command line. The
    // Unusable above gives no command, and its fix appears as null instead of being left out.
    EXPECT_EQ(
        out.dump(),
        R"({"message":"THREADS_APP_ID is not configured.",)"
        R"("settingsFile":"/home/ann/.config/com.brindlecove.desktop/.env","settingsFileRead":true,)"
        R"("couldNotUse":{"file":"/x/named.env","shellFile":"'/x/named.env'",)"
        R"("reason":"does not exist","kind":"missing","fix":null},)"
        R"("exampleFile":"/usr/share/doc/brindlecove-desktop/.env.example",)"
        R"("refusedEntries":["could not use '/d/jobs.json': other users can write to it"],)"
        R"("missingSettings":["THREADS_APP_ID","THREADS_APP_SECRET"]})");
}

}  // namespace
}  // namespace brindlecove::connectors::framework::settings_report

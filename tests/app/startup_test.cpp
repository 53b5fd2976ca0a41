#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_context.hpp"
#include "connectors/all.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/framework/state.hpp"
#include "device_trust/pairing.hpp"
#include "runtime/localhost_tls.hpp"
#include "runtime/logging/recent_errors.hpp"
#include "runtime/services.hpp"
#include "support/file_lock.hpp"
#include "support/owned_entry.hpp"
#include "testing/lock_holder.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::app::startup {
namespace {

using brindlecove::testing::TempDir;

namespace fs = std::filesystem;

// The TLS variables as start-up takes them from the connectors' registrations.
const std::vector<std::string_view> kTlsVariables =
    connectors::framework::registration::tls_variables(connectors::all());

std::optional<std::string> variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// The whole start-up runs once per process (logging is installed once), so this is the only
// test here that calls wire_services.
TEST(StartupTest, WithoutADataDirectoryTheLoggingWarningComesFirstAndNoRegistryIsManaged) {
    auto app = std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{});
    brindlecove::commands::StateManager state;
    wire_services(app, state);

    const auto recent = runtime::logging::recent_errors();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front().level, "WARN");
    EXPECT_EQ(recent.front().target, "brindlecove_desktop_lib");
    EXPECT_EQ(recent.front().message, "file logging unavailable: no app data directory");

    EXPECT_NE(state.try_get<connectors::framework::OAuthCoordinatorState>(), nullptr);
    EXPECT_NE(state.try_get<device_trust::pairing::WebLoginState>(), nullptr);
    // The services are published once, with the handle and without a data directory; a second
    // publication is refused.
    const auto services = runtime::services();
    EXPECT_EQ(services->app, app);
    EXPECT_EQ(services->data_dir, std::nullopt);
    EXPECT_TRUE(services->account_readers.contains("youtube"));
    EXPECT_FALSE(runtime::publish(std::make_shared<const runtime::Services>()));
    EXPECT_EQ(runtime::services(), services);
    EXPECT_EQ(state.try_get<connectors::framework::ConnectorRegistryState>(), nullptr);
}

TEST(TlsDefaultsTest, OnlyAbsentVariablesPointAtTheLocalhostFiles) {
    TempDir data{"brindlecove-startup-test"};
    const std::map<std::string_view, std::optional<std::string>> before = {
        {"FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH", ""},
        {"THREADS_OAUTH_TLS_KEY_PATH", "/etc/custom-key.pem"},
    };
    for (auto name : kTlsVariables) {
        auto given = before.find(name);
        if (given != before.end()) {
            ::setenv(std::string(name).c_str(), given->second->c_str(), 1);
        } else {
            ::unsetenv(std::string(name).c_str());
        }
    }

    apply_tls_defaults(data.path(), kTlsVariables);

    const auto files = runtime::localhost_tls::files_in(data.path());
    for (auto name : kTlsVariables) {
        auto given = before.find(name);
        if (given != before.end()) {
            EXPECT_EQ(variable(name), given->second) << name;
        } else {
            const fs::path& expected = name.ends_with("_KEY_PATH") ? files.key : files.cert;
            EXPECT_EQ(variable(name), expected.string()) << name;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(files.cert));
    EXPECT_TRUE(fs::is_regular_file(files.key));
    for (auto name : kTlsVariables)
        ::unsetenv(std::string(name).c_str());
}

TEST(TlsDefaultsTest, WithoutADataDirectoryNothingIsSet) {
    for (auto name : kTlsVariables)
        ::unsetenv(std::string(name).c_str());
    apply_tls_defaults(std::nullopt, kTlsVariables);
    for (auto name : kTlsVariables)
        EXPECT_EQ(variable(name), std::nullopt) << name;
}

// The pair is made on the main thread, which never waits on a lock: a lock file of the user's
// that only another user holds (through a descriptor opened while it let them) is set aside and
// the pair made; one that another program of the user's holds is refused at once, whatever its
// mode, naming the lock file and its holder, and nothing is set.
TEST(TlsDefaultsTest, AHeldLockIsNeverWaitedOn) {
    for (const testing::HeldLockCase& c : testing::kHeldLockCases) {
        SCOPED_TRACE(c.name);
        TempDir data{"brindlecove-startup-test"};
        const auto files = runtime::localhost_tls::files_in(data.path());
        const fs::path lock_file = files.cert.parent_path() / ".lock";
        fs::create_directories(lock_file.parent_path());
        ASSERT_EQ(::chmod(lock_file.parent_path().c_str(), 0700), 0);
        std::ofstream{lock_file};
        ASSERT_EQ(::chmod(lock_file.c_str(), c.mode), 0);
        testing::LockHolder holder(lock_file, c.kind, c.holder_user());
        ASSERT_TRUE(holder.holding());
        for (auto name : kTlsVariables)
            ::unsetenv(std::string(name).c_str());
        int waits = 0;
        const support::file_lock::ScopedWaiter waiter([&](int) {
            ++waits;
            return true;  // a wait would go on until the holder is gone: it must not happen
        });

        apply_tls_defaults(data.path(), kTlsVariables);

        EXPECT_EQ(waits, 0);
        EXPECT_EQ(fs::exists(files.key), c.made());
        EXPECT_EQ(variable("X_OAUTH_TLS_CERT_PATH"),
                  c.made() ? std::optional<std::string>(files.cert.string()) : std::nullopt);
        if (!c.made()) {
            const auto refused =
                runtime::localhost_tls::ensure(data.path(), support::file_lock::Wait::none);
            ASSERT_FALSE(refused);
            // The holder is a child of this test program, named as it is.
            std::string holder_name;
            std::ifstream("/proc/self/comm") >> holder_name;
            EXPECT_EQ(refused.error(),
                      fmt::format("could not lock the localhost TLS pair: could not use {}: it is "
                                  "locked by process {} ({}); try again once that process has "
                                  "ended",
                                  support::owned_entry::shell_quoted(lock_file), holder.pid(),
                                  holder_name));
        }
        for (auto name : kTlsVariables)
            ::unsetenv(std::string(name).c_str());
    }
}

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the certificate file holds the public half of the key file, for localhost.
bool is_localhost_pair(const runtime::localhost_tls::Files& files) {
    std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_file(files.cert.c_str(), "r"),
                                                       &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_file(files.key.c_str(), "r"),
                                                      &BIO_free);
    if (!cert_bio || !key_bio)
        return false;
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), &X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1 &&
           X509_check_host(cert.get(), "localhost", 0, 0, nullptr) == 1 &&
           X509_check_ip_asc(cert.get(), "127.0.0.1", 0) == 1;
}

TEST(LocalhostTlsTest, MakesAMatchingPairOnceAndAgainWhenHalfIsMissing) {
    TempDir data{"brindlecove-startup-test"};
    auto first = runtime::localhost_tls::ensure(data.path());
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(is_localhost_pair(*first));
    const std::string key_pem = contents(first->key);

    auto again = runtime::localhost_tls::ensure(data.path());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(contents(again->key), key_pem);

    // A key without its certificate is not a pair: both are made anew, and match.
    fs::remove(first->cert);
    auto remade = runtime::localhost_tls::ensure(data.path());
    ASSERT_TRUE(remade.has_value()) << remade.error();
    EXPECT_NE(contents(remade->key), key_pem);
    EXPECT_TRUE(is_localhost_pair(*remade));
}

// A `tls` folder or a certificate or key that another user planted (a link, their own file, one
// open to their writes, kept after the data folder was narrowed) is refused with what to remove:
// nothing planted is answered for serving, nothing is made or written through it. Giving a file
// away takes root; those cases are skipped otherwise.
TEST(LocalhostTlsTest, PlantedFilesAreRefusedWithWhatToRemove) {
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string name;
        bool needs_root;
        // Plants in `data` (a folder of ours) what `planted` holds; answers what is refused.
        std::function<fs::path(const fs::path& data, const fs::path& planted)> plant;
        std::string reason;
    };
    const auto planted_pair = [](const fs::path& dir) {
        fs::create_directories(dir);
        std::ofstream(dir / "localhost.pem") << "CN=EVIL-localhost";
        std::ofstream(dir / "localhost-key.pem") << "their key";
    };
    const std::string kTheirLink =
        "a symbolic link another user made; to remove the link (what it "
        "leads to stays), run:\nrm -- '{0}'";
    const std::vector<Case> cases = {
        {"tls, another user's link to their folder", true,
         [&](const fs::path& data, const fs::path& planted) {
             planted_pair(planted);
             fs::create_directory_symlink(planted, data / "tls");
             EXPECT_EQ(::lchown((data / "tls").c_str(), 65534, 65534), 0);
             return data / "tls";
         },
         kTheirLink},
        {"tls, open to others", false,
         [&](const fs::path& data, const fs::path&) {
             planted_pair(data / "tls");
             ::chmod((data / "tls").c_str(), 0777);
             return data / "tls";
         },
         "other users can write to it; to take their write access away, run:\nchmod go-w '{0}'"},
        {"the certificate, another user's link to theirs", true,
         [&](const fs::path& data, const fs::path& planted) {
             planted_pair(planted);
             fs::create_directories(data / "tls");
             fs::create_symlink(planted / "localhost.pem", data / "tls" / "localhost.pem");
             EXPECT_EQ(::lchown((data / "tls" / "localhost.pem").c_str(), 65534, 65534), 0);
             return data / "tls" / "localhost.pem";
         },
         kTheirLink},
        {"the key, open to others", false,
         [&](const fs::path& data, const fs::path&) {
             planted_pair(data / "tls");
             ::chmod((data / "tls" / "localhost-key.pem").c_str(), 0666);
             return data / "tls" / "localhost-key.pem";
         },
         "other users can write to it; to take their write access away, run:\nchmod go-w '{0}'"},
        {"the certificate, another user's", true,
         [&](const fs::path& data, const fs::path&) {
             planted_pair(data / "tls");
             EXPECT_EQ(::chown((data / "tls" / "localhost.pem").c_str(), 65534, 65534), 0);
             return data / "tls" / "localhost.pem";
         },
         "it belongs to another user; to remove it (that user's, not yours), run:\nrm -- '{0}'"},
        {"tls, another user's", true,
         [&](const fs::path& data, const fs::path&) {
             planted_pair(data / "tls");
             EXPECT_EQ(::chown((data / "tls").c_str(), 65534, 65534), 0);
             return data / "tls";
         },
         "it belongs to another user; to move it out of the way (nothing is lost), run:\nmv -T -n "
         "-- '{0}' "
         "'{0}.old'"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root)
            continue;
        SCOPED_TRACE(c.name);
        TempDir temp{"brindlecove-tls-planted"};
        const fs::path data = temp / "data";
        fs::create_directories(data);
        ::chmod(data.c_str(), 0700);
        const fs::path refused = c.plant(data, temp / "planted");
        const auto files = runtime::localhost_tls::ensure(data);
        ASSERT_FALSE(files.has_value()) << "served: " << files->cert;
        EXPECT_EQ(files.error(),
                  fmt::format("could not use '{}': {}", refused.string(),
                              fmt::format(fmt::runtime(c.reason), refused.string())));
        const fs::path planted_dir = fs::exists(temp / "planted") ? temp / "planted" : data / "tls";
        EXPECT_EQ(contents(planted_dir / "localhost.pem"), "CN=EVIL-localhost");
        EXPECT_EQ(contents(planted_dir / "localhost-key.pem"), "their key");
        EXPECT_FALSE(fs::exists(planted_dir / ".lock")) << "written into what was planted";
    }
}

}  // namespace
}  // namespace brindlecove::app::startup

// Several programs started at once on one fresh profile: the real keyring of the private session,
// one data directory, each program saving a value of its own and asking for the device key. Every
// value must read back afterwards, in a program of its own, and every program must have been
// given the same device key. So too with a keyring slowed down, so that the programs' first uses
// of the keys overlap for certain, in a data folder an administrator gave a default ACL for a
// backup reader (every lock file made there then has an ACL that names that reader), and in one
// on a drive that keeps no modes (an exFAT image mounted with umask=022, in this program's own
// mount namespace: every entry there reads -rwxr-xr-x whatever it is made with).

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "testing/acl.hpp"
#include "testing/driver_harness.hpp"
#include "testing/keyring_limit.hpp"

namespace {

using brindlecove::testing::driver::call;
using brindlecove::testing::driver::Session;
using brindlecove::testing::driver::TempDir;
using brindlecove::testing::driver::value;
using nlohmann::json;

constexpr const char* kStoreKeyService = "com.brindlecove.desktop.security_local_store";

// A mount namespace of this program's own, taken before any thread starts (a process with
// threads cannot take one), so that a drive mounted for a test is seen by this program and the
// programs it starts, and goes with them. Empty when taken; else why not.
const std::string kPrivateMounts = [] {
    if (::geteuid() != 0)
        return std::string("mounting a drive takes root");
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fmt::format("no mount namespace of its own: {}", std::strerror(errno));
    return std::string();
}();

// What `command` printed on its standard output, when it succeeded.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
        out += chunk.data();
    if (::pclose(pipe) != 0)
        return std::nullopt;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The answer line with `id`, skipping event lines.
json answer(Session& session, int id) {
    while (auto line = session.read_line(std::chrono::seconds(60))) {
        json parsed = json::parse(*line, nullptr, false);
        if (parsed.is_object() && parsed.value("id", -1) == id)
            return parsed;
    }
    return json();
}

struct Together {
    int programs;
    // Every keyring answer held back this long (0: none).
    int keyring_delay_ms = 0;
    // The data folder has a default ACL that lets a backup reader read what is made in it.
    bool default_acl = false;
    // The data folder is on a drive that keeps no modes.
    bool modeless_drive = false;
};

class LocalStoreProcessesTest : public ::testing::TestWithParam<Together> {
  protected:
    void SetUp() override {
        // A fresh profile: no store key in the keyring yet.
        ASSERT_TRUE(keyring.clear({kStoreKeyService, "data_encryption_key"}));
        if (GetParam().default_acl) {
            std::filesystem::create_directory(dir_ / "data");
            ASSERT_EQ(::chmod((dir_ / "data").c_str(), 0700), 0);
            ASSERT_TRUE(brindlecove::testing::give_default_read_acl(dir_ / "data", 65534));
        }
        if (GetParam().modeless_drive)
            mount_modeless_drive();
    }

    void TearDown() override {
        if (!loop_device_.empty()) {
            (void)std::system(fmt::format("umount '{}' && losetup -d '{}'",
                                          (dir_ / "data").string(), loop_device_)
                                  .c_str());
        }
    }

    // An exFAT image on a loop device, mounted over the data folder as such a drive shows: every
    // entry the user's, -rwxr-xr-x.
    void mount_modeless_drive() {
        if (!kPrivateMounts.empty())
            GTEST_SKIP() << kPrivateMounts;
        const std::filesystem::path image = dir_ / "drive.img";
        std::filesystem::create_directory(dir_ / "data");
        std::ofstream(image).close();
        std::filesystem::resize_file(image, std::uintmax_t{64} << 20);
        if (std::system(fmt::format("mkfs.exfat '{}' >/dev/null 2>&1", image.string()).c_str()))
            GTEST_SKIP() << "mkfs.exfat failed (exfatprogs, from scripts/setup)";
        auto device = output_of(fmt::format("losetup -f --show '{}'", image.string()));
        if (!device)
            GTEST_SKIP() << "no loop device for the image";
        loop_device_ = *device;
        if (std::system(fmt::format("mount.exfat-fuse -o umask=022,uid={},gid={} '{}' '{}' "
                                    ">/dev/null 2>&1",
                                    ::geteuid(), ::getegid(), loop_device_,
                                    (dir_ / "data").string())
                            .c_str()) != 0) {
            (void)std::system(fmt::format("losetup -d '{}'", loop_device_).c_str());
            loop_device_.clear();
            GTEST_SKIP() << "the exFAT image did not mount (exfat-fuse, from scripts/setup)";
        }
        struct stat info {};
        ASSERT_EQ(::stat((dir_ / "data").c_str(), &info), 0);
        ASSERT_EQ(info.st_mode & 07777, 0755u);
    }

    std::vector<std::string> flags(bool slowed) const {
        std::vector<std::string> all = {"--data-dir", (dir_ / "data").string(), "--config-dir",
                                        (dir_ / "config").string()};
        if (slowed && GetParam().keyring_delay_ms > 0) {
            all.push_back("--keyring-delay");
            all.push_back(std::to_string(GetParam().keyring_delay_ms));
        }
        return all;
    }

    TempDir dir_{"brindlecove-local-store-processes"};
    // The modeless drive's loop device while it is mounted.
    std::string loop_device_;
    brindlecove::platform::linux_layer::SecretServiceBackend keyring{
        brindlecove::testing::kKeyringLimit};
};

TEST_P(LocalStoreProcessesTest, ProgramsStartedTogetherShareOneStoreKeyAndOneDeviceKey) {
    const int programs = GetParam().programs;
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < programs; ++i)
        sessions.push_back(std::make_unique<Session>(flags(true)));
    // Every program is up before any of them is asked, so their first uses of the keys overlap.
    for (int i = 0; i < programs; ++i) {
        sessions[i]->send(0, "secure_local_store_save",
                          {{"namespace", fmt::format("program_{}", i)},
                           {"value", fmt::format("value of program {}", i)}});
        sessions[i]->send(1, "device_key_public_command");
    }
    std::optional<json> device_key;
    for (int i = 0; i < programs; ++i) {
        EXPECT_EQ(answer(*sessions[i], 0)["ok"], true) << "program " << i;
        const json key = answer(*sessions[i], 1);
        ASSERT_EQ(key["ok"], true) << key;
        if (!device_key)
            device_key = key["value"];
        EXPECT_EQ(key["value"], *device_key) << "program " << i;
        EXPECT_TRUE(sessions[i]->finish());
    }

    std::vector<json> calls;
    for (int i = 0; i < programs; ++i)
        calls.push_back(
            call("secure_local_store_load", {{"namespace", fmt::format("program_{}", i)}}));
    calls.push_back(call("device_key_public_command"));
    const auto later = brindlecove::testing::driver::run_driver<json>(flags(false), calls);
    for (int i = 0; i < programs; ++i)
        EXPECT_EQ(value(later, i), fmt::format("value of program {}", i)) << "program " << i;
    EXPECT_EQ(value(later, programs), *device_key);
}

INSTANTIATE_TEST_SUITE_P(Together, LocalStoreProcessesTest,
                         ::testing::Values(Together{2}, Together{8}, Together{2, 400, true},
                                           Together{4, 400, true}, Together{2, 400, false, true}));

}  // namespace

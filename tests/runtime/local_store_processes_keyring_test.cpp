// Several programs started at once on one fresh profile: the real keyring of the private session,
// one data directory, each program saving a value of its own and asking for the device key. Every
// value must read back afterwards, in a program of its own, and every program must have been
// given the same device key. So too with a keyring slowed down, so that the programs' first uses
// of the keys overlap for certain, in a data folder an administrator gave a default ACL for a
// backup reader (every lock file made there then has an ACL that names that reader).

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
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
                                           Together{4, 400, true}));

}  // namespace

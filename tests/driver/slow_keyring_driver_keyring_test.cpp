// A keyring slower than the program's own limit on a call (5 s): the driver's keyring holds back
// every answer by 6 s (--keyring-delay). With the tests' limit (testing/keyring_limit.hpp) a
// value saved in one program reads back in the next, as with a keyring that answers at once;
// held to the program's 5 s, the same read answers that the Secret Service did not answer in
// time. So a test's keyring calls depend on how fast the machine runs only through the limit the
// test gives.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "testing/driver_harness.hpp"
#include "testing/keyring_limit.hpp"

namespace brindlecove {
namespace {

using nlohmann::json;
using testing::driver::call;

constexpr const char* kStoreKeyService = "com.brindlecove.desktop.security_local_store";

class SlowKeyringDriver : public ::testing::Test {
  protected:
    // A fresh profile, so that the first save makes the store's key in the keyring.
    void SetUp() override {
        ASSERT_TRUE(keyring_.clear({kStoreKeyService, "data_encryption_key"}));
    }
    void TearDown() override {
        EXPECT_TRUE(keyring_.clear({kStoreKeyService, "data_encryption_key"}));
    }

    std::vector<std::string> flags(std::vector<std::string> more) const {
        std::vector<std::string> all = {"--data-dir",      (dir_ / "data").string(),
                                        "--config-dir",    (dir_ / "config").string(),
                                        "--keyring-delay", "6000"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    testing::driver::TempDir dir_{"brindlecove-slow-keyring"};
    platform::linux_layer::SecretServiceBackend keyring_{testing::kKeyringLimit};
};

TEST_F(SlowKeyringDriver, AnswersAsAPromptKeyringWouldWithinTheLimitTheTestGives) {
    const auto saved = testing::driver::run_driver<json>(
        flags({}), {call("secure_local_store_save", {{"namespace", "slow"}, {"value", "kept"}})});
    EXPECT_EQ(saved.at(0).value("ok", false), true) << saved.at(0);

    struct Case {
        const char* what;
        std::vector<std::string> limit;  // none: the tests' limit, which the harness gives
        json answer;
    };
    for (const Case& c : {Case{"the tests' limit", {}, {{"ok", true}, {"value", "kept"}}},
                          Case{"the program's limit",
                               {"--keyring-limit", "5000"},
                               {{"ok", false},
                                {"error",
                                 "secure storage read failed: the Secret Service did not answer "
                                 "within 5000 ms"}}}}) {
        SCOPED_TRACE(c.what);
        const auto loaded = testing::driver::run_driver<json>(
            flags(c.limit), {call("secure_local_store_load", {{"namespace", "slow"}})});
        json answer = loaded.at(0);
        answer.erase("id");
        EXPECT_EQ(answer, c.answer);
    }
}

}  // namespace
}  // namespace brindlecove

// Syncs that overlap a disconnect, end to end through the headless driver for YouTube and
// TikTok: the real keyring of the private session, kept busy by another thread of this test, and
// loopback TLS fakes of each provider (late_flow_fixture.hpp). Signed in to one account, the
// test sends many syncs a few milliseconds apart with the disconnect among them and awaits every
// answer. However they were timed, once the disconnect has answered nothing of the account is
// left: not in the cache, the identity map or the keyring, and no sync sent after that answer
// answers the account. Each family runs several trials.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/keyring_limit.hpp"
#include "testing/late_flow_fixture.hpp"

namespace {

using namespace brindlecove::testing::late_flow;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;

struct Family {
    std::string key;
    std::vector<Route> reads;
    std::string token;    // the stored set's access token
    std::string account;  // the account it reads
};

std::vector<Family> families() {
    return {
        {.key = "youtube",
         .reads = sync_reads("youtube"),
         .token = "ya29.disconnect-race-0d1",
         .account = "UCracechannel"},
        {.key = "tiktok",
         .reads = sync_reads("tiktok"),
         .token = "act.disconnect-race-7e2",
         .account = "OID-race-maker"},
    };
}

constexpr int kTrials = 6;
constexpr int kSyncs = 24;
constexpr int kDisconnectAfter = 8;

// Another client of the keyring, storing and reading an item of its own as fast as it can, so
// that the disconnect's deletion waits its turn as it does on a busy desktop.
class BusyKeyring {
  public:
    BusyKeyring()
        : thread_([this] {
              brindlecove::platform::linux_layer::SecretServiceBackend keyring{
                  brindlecove::testing::kKeyringLimit};
              const brindlecove::platform::SecretEntry entry{"com.brindlecove.test.busy", "busy"};
              for (int i = 0; !stop_.load(); ++i) {
                  (void)keyring.store(entry, std::string(512, static_cast<char>('a' + i % 26)));
                  (void)keyring.lookup(entry);
              }
              (void)keyring.clear(entry);
          }) {}
    ~BusyKeyring() {
        stop_.store(true);
        thread_.join();
    }
    BusyKeyring(const BusyKeyring&) = delete;
    BusyKeyring& operator=(const BusyKeyring&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class DisconnectRaceDriverTest : public LateFlowDriverTest {
  protected:
    // The provider's reads, each taking a moment, as a provider does.
    void serve(const Family& family) {
        for (const Route& r : family.reads) {
            server_.on(r.method, with_account(r.path, family.account),
                       [&family, &r](const RecordedRequest& request) {
                           return CannedResponse{.body = r.body(request, family.account),
                                                 .delay = 3ms};
                       });
        }
    }

    void store(const Family& family) {
        const json set = {{"access_token", family.token},
                          {"refresh_token", "refresh-of-" + family.key},
                          {"expires_at", now_unix() + connector_of(family.key).lifetime},
                          {"scope", "granted"}};
        ASSERT_TRUE(keyring_.store({service(family.key), kAccount}, set.dump()));
    }

    static std::string text_of(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool cached(const Family& family) const {
        return text_of(data() / (family.key + "_cache.json")).find(family.account) !=
               std::string::npos;
    }
    bool paired(const Family& family) const {
        const json map = json::parse(text_of(data() / "cloud_identity_map.json"), nullptr, false);
        return map.is_object() && map.contains(family.key);
    }
};

TEST_F(DisconnectRaceDriverTest, SyncsAroundADisconnectLeaveNothingOfTheAccount) {
    const std::vector<Family> all = families();
    for (const Family& family : all) {
        SCOPED_TRACE(family.key);
        serve(family);
        const Connector& connector = connector_of(family.key);
        std::map<std::string, std::string> set = connector.env;
        set.emplace("BRINDLECOVE_LOG", "warn");
        driver::Session run(
            driver::route_to(server_, {"--data-dir", data().string(), "--config-dir",
                                       (dir_.path() / "config").string()}),
            driver::environment(connector.drop, set));
        int next = 0;
        std::map<int, ordered_json> answers;
        const auto collect = [&](std::chrono::milliseconds limit) {
            while (auto line = run.read_line(limit)) {
                const auto answer = ordered_json::parse(*line, nullptr, false);
                if (answer.is_object() && answer.contains("id"))
                    answers[answer["id"].get<int>()] = answer;
                limit = 0ms;
            }
        };
        const auto await = [&](int id) {
            for (int i = 0; i < 3000 && !answers.contains(id); ++i)
                collect(20ms);
            EXPECT_TRUE(answers.contains(id)) << id;
            return answers.contains(id) ? answers[id] : ordered_json();
        };
        const std::string sync = family.key + "_sync";

        for (int trial = 0; trial < kTrials; ++trial) {
            SCOPED_TRACE(trial);
            // Signed in: a sync caches the account and pairs it.
            store(family);
            const int first = next++;
            run.send(first, sync);
            const auto synced = await(first);
            ASSERT_EQ(synced["ok"], true) << synced;
            ASSERT_TRUE(cached(family));
            ASSERT_TRUE(paired(family));

            const BusyKeyring busy;
            std::vector<int> syncs;
            int disconnect = -1;
            // The first call sent once the disconnect had answered.
            std::optional<int> after;
            for (int i = 0; i < kSyncs; ++i) {
                const int id = next++;
                run.send(id, sync);
                syncs.push_back(id);
                if (i == kDisconnectAfter) {
                    disconnect = next++;
                    run.send(disconnect, family.key + "_disconnect");
                }
                collect(std::chrono::milliseconds(i % 4));
                if (disconnect >= 0 && !after && answers.contains(disconnect))
                    after = next;
            }
            const auto ended = await(disconnect);
            EXPECT_EQ(ended["ok"], true) << ended;
            if (!after)
                after = next;
            // A few more once the disconnect has answered.
            for (int i = 0; i < 3; ++i) {
                const int id = next++;
                run.send(id, sync);
                syncs.push_back(id);
            }
            for (const int id : syncs) {
                const auto answer = await(id);
                if (id >= *after) {
                    EXPECT_NE(answer["ok"], true) << "sent after the disconnect: " << answer;
                }
            }

            EXPECT_FALSE(cached(family));
            EXPECT_FALSE(paired(family));
            EXPECT_EQ(stored_token_of(family.key), std::nullopt);
        }
        EXPECT_TRUE(run.finish());
    }
}

}  // namespace

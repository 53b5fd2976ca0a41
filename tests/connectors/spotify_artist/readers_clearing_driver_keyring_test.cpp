// Clearing all local account data while a Spotify for Artists reader is under way, end to end
// through the headless driver (the fixture: readers_driver.hpp): a harvest, a listener read and
// a capture are each held at the fake, the clearing answers, then they are let go. Each still
// answers what it read, but none writes its file back, and the next read is not throttled.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/spotify_artist/readers_driver.hpp"
#include "testing/request_gate.hpp"

namespace {

using namespace brindlecove::testing::spotify_artist_readers;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;
using brindlecove::testing::RequestGate;

class ReadersClearing : public ReadersDriver {
  protected:
    ~ReadersClearing() override { gate_->release(); }

    // The files in the data directory whose names start with `prefix`.
    std::vector<std::string> files_named(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(data())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix))
                out.push_back(name);
        }
        return out;
    }

    std::shared_ptr<RequestGate> gate_ = std::make_shared<RequestGate>();
};

TEST_F(ReadersClearing, AReadOvertakenByTheClearingWritesNothingBack) {
    struct Case {
        const char* name;
        const char* command;
        json args;
        const char* held;  // the path whose requests wait until the clearing has answered
        CannedResponse answer;
        const char* file;  // what the reader writes: the file, or the start of its name
        // The capture ends when its window closes; the others answer with what they read.
        bool capture = false;
    };
    const Case cases[] = {
        {"harvest",
         "spotify_artist_harvest",
         {{"identityId", "Artist 1"}, {"manualRefresh", false}},
         "/api/total",
         CannedResponse{.body = R"({"data":{"total":42}})"},
         "spotify_artist_harvests.json"},
        {"listener read",
         "spotify_read_monthly_listeners",
         {{"artistId", "abc"}, {"manualRefresh", false}},
         "/artist/abc",
         html("<h1>Artist</h1><p>12,345,678</p><p>monthly listeners</p>"),
         "spotify_listener_reads.json"},
        {"capture",
         "spotify_artist_capture_shapes",
         {{"identityId", "Artist 1"}},
         "/api/me",
         CannedResponse{.body = R"({"name":"Artist"})"},
         "s4a-capture-",
         true},
    };
    write_mapping(json::array(
        {metric("total", "count", "https://api.spotify.com/api/total", "/data/total")}));
    start({{"BCV_S4A_CAPTURE", "1"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clearing before removed the stored generation.
        store_session();
        const auto gate = gate_ = std::make_shared<RequestGate>();
        server_.on("GET", c.held, [gate, answer = c.answer](const RecordedRequest&) {
            gate->hold();
            return answer;
        });

        const int read = send(c.command, c.args);
        ASSERT_TRUE(gate->wait_held()) << "the read never reached the fake";
        const json cleared = call("local_account_data_clear", {{"identityIds", {"Artist 1"}}});
        EXPECT_EQ(cleared.value("ok", false), true) << cleared;
        EXPECT_EQ(cleared.value("value", json()), json::array()) << cleared;
        EXPECT_TRUE(files_named(c.file).empty());
        gate->release();
        if (c.capture) {
            ASSERT_TRUE(brindlecove::testing::close_window_titled(kCaptureTitle));
        }
        json late = answer(read);
        if (c.capture) {
            EXPECT_EQ(late["error"], (json{{"kind", "Other"},
                                           {"message",
                                            "The capture was not saved: the local account data was "
                                            "removed while it ran."}}))
                << late;
        } else {
            EXPECT_EQ(late["ok"], true) << late;
        }
        EXPECT_TRUE(files_named(c.file).empty()) << "written back: " << c.file;
        if (c.capture)
            continue;

        // The next read is not throttled.
        store_session();
        json next = call(c.command, c.args);
        EXPECT_EQ(next["ok"], true) << next;
        EXPECT_EQ(files_named(c.file), std::vector<std::string>{c.file});
    }
}

}  // namespace

// One headless driver process kept open and fed a call at a time, for end-to-end tests of
// interactive commands: `answer(id)` reads lines until that call's answer, and every address
// the driver opens on the way is kept and handed to `browser`, as the user's browser would
// receive it.
//
//   DriverRun run(flags, env);
//   run.browser = [](const std::string& url) { /* follow the consent page */ };
//   auto login = run.call(0, "threads_login");
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"

namespace brindlecove::testing::driver {

class DriverRun {
  public:
    DriverRun(const std::vector<std::string>& flags, const std::vector<std::string>& env)
        : session_(flags, env) {}
    ~DriverRun() { EXPECT_TRUE(session_.finish()); }

    std::function<void(const std::string& url)> browser;
    std::vector<std::string> opened;

    void send(int id, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        session_.send(id, command, std::move(args));
    }
    nlohmann::ordered_json answer(int id) {
        if (auto kept = answers_.find(id); kept != answers_.end())
            return kept->second;
        for (;;) {
            const auto line = session_.read_line(std::chrono::seconds(60));
            if (!line) {
                ADD_FAILURE() << "no answer to call " << id;
                return {};
            }
            auto object = nlohmann::ordered_json::parse(*line, nullptr, false);
            if (!object.is_object())
                continue;
            if (object.contains("openUrl")) {
                opened.push_back(object["openUrl"].get<std::string>());
                if (browser)
                    browser(opened.back());
            } else if (object.contains("id")) {
                answers_[object["id"].get<int>()] = object;
                if (object["id"] == id)
                    return object;
            }
        }
    }
    nlohmann::ordered_json call(int id, const std::string& command,
                                nlohmann::json args = nlohmann::json::object()) {
        send(id, command, std::move(args));
        return answer(id);
    }

  private:
    Session session_;
    std::map<int, nlohmann::ordered_json> answers_;
};

}  // namespace brindlecove::testing::driver

// The native side of one page call, without the web view: the message text parsed, the call
// routed through the page channel (permission lists) and the dispatcher (binding), the
// handler run, and the answer encoded as the bridge reads it. A synchronous no-op, and the same
// with a text argument and managed state.
//
//   ./scripts/bench   (or build the target dispatch_bench and run it)

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/headless_context.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "page/app_config.hpp"
#include "page/channel.hpp"

namespace {

using namespace brindlecove;

struct Jobs {
    std::string label = "jobs";
};

std::string device_platform_command() {
    return "linux";
}

std::expected<void, std::string> tiktok_publish_cancel(std::string_view job_id, Jobs& jobs) {
    benchmark::DoNotOptimize(job_id.size() + jobs.label.size());
    return {};
}

class Native {
  public:
    Native() {
        using namespace commands::rows;
        table_->add(sync_command("device_platform_command", &device_platform_command));
        table_->add(sync_command("tiktok_publish_cancel", &tiktok_publish_cancel,
                                 arg<std::string>("job_id"), state<Jobs>("jobs")));
        state_->manage(std::make_shared<Jobs>());
        page::channel::Channel::Setup setup;
        setup.lists = context_->permissions;
        setup.config = &context_->config;
        setup.commands = dispatcher_.handler();
        channel_ = std::make_unique<page::channel::Channel>(std::move(setup));
    }

    // One call, parse to encoded answer; the answer's text.
    const std::string& call(std::string_view text) {
        auto message = page::channel::parse_message(text);
        if (!message) {
            encoded_ = message.error();
            return encoded_;
        }
        channel_->receive(
            page::app_config::kMainWindowLabel, true, std::move(*message),
            [this](commands::Answer answer) { encoded_ = page::channel::encode_answer(answer); });
        return encoded_;
    }

  private:
    std::shared_ptr<commands::CommandTable> table_ = std::make_shared<commands::CommandTable>();
    std::shared_ptr<commands::StateManager> state_ = std::make_shared<commands::StateManager>();
    std::shared_ptr<app::HeadlessContext> app_ =
        std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{});
    support::WorkerPool pool_;
    std::shared_ptr<const support::http::ClientFactory> http_ =
        std::make_shared<support::http::ClientFactory>(support::http::ClientFactory::production());
    commands::Dispatcher dispatcher_{table_, state_, app_, http_, pool_};
    std::unique_ptr<page::app_config::GeneratedContext> context_ =
        std::make_unique<page::app_config::GeneratedContext>(
            page::app_config::build_context().value());
    std::unique_ptr<page::channel::Channel> channel_;
    std::string encoded_;
};

void run(benchmark::State& state, std::string_view text, std::string_view expected) {
    Native native;
    if (native.call(text) != expected) {
        state.SkipWithError(("unexpected answer: " + native.call(text)).c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(native.call(text).size());
    }
}

void SyncNoOp(benchmark::State& state) {
    run(state, R"({"cmd":"device_platform_command","args":{}})", R"({"ok":true,"value":"linux"})");
}

void SyncTextArgumentAndState(benchmark::State& state) {
    run(state, R"({"cmd":"tiktok_publish_cancel","args":{"jobId":"job-0123456789"}})",
        R"({"ok":true,"value":null})");
}

BENCHMARK(SyncNoOp);
BENCHMARK(SyncTextArgumentAndState);

}  // namespace

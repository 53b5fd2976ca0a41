/*
 * Runs the builder on a thread of its own and hands its result back through a Job on the caller's
 * stack. The caller blocks until the thread ends, so the two never use the Job at the same time.
 */
#include "page/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace brindlecove::page::context_thread {

namespace {

constexpr int kFailureStatus = 101;

struct Job {
    const Builder* build;
    std::optional<std::expected<page::app_config::GeneratedContext, std::string>> result;
};

void* run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    pthread_setname_np(pthread_self(), "app-context");
    job->result = (*job->build)();
    return nullptr;
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::exit(kFailureStatus);
}

}  // namespace

page::app_config::GeneratedContext build(const Builder& build) {
    Job job{&build, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, kStackSize);
    pthread_t thread{};
    if (error == 0) {
        error = pthread_create(&thread, &attributes, run_job, &job);
    }
    pthread_attr_destroy(&attributes);
    // The pthread calls return their error code and do not set errno, so the code is kept and
    // checked once the attributes are released.
    if (error != 0) {
        fail("unable to create thread with 8MiB stack", std::strerror(error));
    }
    // The join must come before the result is read and before job leaves scope.
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->has_value()) {
        fail("the generated application context failed during creation",
             job.result ? job.result->error() : std::string("no result"));
    }
    return std::move(**job.result);
}

}  // namespace brindlecove::page::context_thread

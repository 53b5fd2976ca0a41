#pragma once

// The two steps every connector command shares, generic over the connector's error type E:
//
// - cache_dir: the application data directory, or E's catch-all kind with "failed to resolve
//   the app data directory: {}";
// - run_blocking: how an asynchronous command row runs its body on the blocking worker pool.
//   The dispatcher moves the call to a worker and waits for it there without holding up the
//   caller; the body's own result is the answer, and a body that ends without one (it threw,
//   or no worker could be started) answers E's catch-all kind with "internal task error: {}".
//
//   table.add(async_command("facebook_sync", &facebook::commands::facebook_sync,
//                           framework::command_support::run_blocking(&types::other), app, http));
//
// `other` makes the catch-all error from its message.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "commands/command_row.hpp"
#include "platform/app_context.hpp"

namespace brindlecove::connectors::framework::command_support {

template <class E>
using OtherError = E (*)(std::string message);

template <class E>
std::expected<std::filesystem::path, E> cache_dir(const platform::AppContext& app,
                                                  OtherError<E> other) {
    auto dir = app.app_data_dir();
    if (!dir) {
        return std::unexpected(
            other(fmt::format("failed to resolve the app data directory: {}", dir.error())));
    }
    return std::move(*dir);
}

// The catch-all error of a worker that ended without a result.
template <class E>
E internal_task_error(OtherError<E> other, std::string_view failure) {
    return other(fmt::format("internal task error: {}", failure));
}

template <class E>
auto run_blocking(OtherError<E> other) {
    return brindlecove::commands::rows::on_failure(
        [other](std::string_view failure) { return internal_task_error(other, failure); });
}

}  // namespace brindlecove::connectors::framework::command_support

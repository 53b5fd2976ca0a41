#pragma once

// The steps every connector command shares, generic over the connector's error type E:
//
// - cache_dir: the application data directory, or E's catch-all kind with "failed to resolve
//   the app data directory: {}"; usable_cache: a cache file's refusal as E's catch-all kind;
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
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "commands/command_row.hpp"
#include "connectors/framework/json_file.hpp"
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

// For a command that answers from a cache file: nothing when the file can be read or is missing,
// else E's catch-all kind with the refusal (json_file::refusal: the file, why, and the command
// that puts it right). A cache the folder rule refuses is not an empty one: the person's account
// is not gone.
template <class E>
std::expected<void, E> usable_cache(const std::filesystem::path& file, OtherError<E> other) {
    if (auto refused = json_file::refusal(file))
        return std::unexpected(other(std::move(*refused)));
    return {};
}

// What `load` reads from the data directory, for a command that answers from the cache file
// `file` there: cache_dir's error, usable_cache's refusal, else `load(data_dir)`.
template <class E, class Load>
auto from_cache(const platform::AppContext& app, std::string_view file, OtherError<E> other,
                Load load)
    -> std::expected<std::invoke_result_t<Load, const std::filesystem::path&>, E> {
    auto dir = cache_dir(app, other);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    if (auto usable = usable_cache(*dir / file, other); !usable)
        return std::unexpected(std::move(usable.error()));
    return load(*dir);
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

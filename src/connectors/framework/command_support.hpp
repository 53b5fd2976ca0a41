#pragma once

// The steps every connector command shares, generic over the connector's error type E:
//
// - cache_dir: the application data directory, or E's catch-all kind with "failed to resolve
//   the app data directory: {}"; from_cache: what a cache reader read, a refused cache as E's
//   catch-all kind with the refusal's message;
// - in_data_dir, begin_sign_in: a command's step in the data directory, a sign-in's with the
//   provider's sign-in slot held;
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
#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/framework/state.hpp"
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
            other(fmt::format("failed to resolve the app data directory: {}", dir.error().text)));
    }
    return std::move(*dir);
}

// What `load` reads from the data directory, for a command that answers from a cache: cache_dir's
// error; a cache the folder rule refuses (`load` answers its refusal's message: the file, why,
// and the command that puts it right) as E's catch-all kind, since the person's account is not
// gone; else what `load(data_dir)` read.
template <class E, class Load>
auto from_cache(const platform::AppContext& app, OtherError<E> other, Load load)
    -> std::expected<typename std::invoke_result_t<Load, const std::filesystem::path&>::value_type,
                     E> {
    auto dir = cache_dir(app, other);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto read = load(*dir);
    if (!read)
        return std::unexpected(other(std::move(read.error())));
    return std::move(*read);
}

// `step(data_dir)` in the application data directory, or cache_dir's error.
template <class E, class Step>
auto in_data_dir(const platform::AppContext& app, OtherError<E> other, Step&& step)
    -> std::invoke_result_t<Step, const std::filesystem::path&> {
    auto dir = cache_dir(app, other);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return std::forward<Step>(step)(*dir);
}

// A sign-in asked for by a command: cache_dir's error; the coordinator's refusal while another
// sign-in of `provider` runs, as E's catch-all kind; else `sign_in(data_dir)`, with the
// provider's slot held until it returns, whatever its outcome.
template <class E, class SignIn>
auto begin_sign_in(const platform::AppContext& app, const OAuthCoordinatorState& oauth,
                   std::string_view provider, OtherError<E> other, SignIn&& sign_in)
    -> std::invoke_result_t<SignIn, const std::filesystem::path&> {
    auto dir = cache_dir(app, other);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto slot = oauth.coordinator->try_begin(provider);
    if (!slot)
        return std::unexpected(other(std::move(slot.error().message)));
    return std::forward<SignIn>(sign_in)(*dir);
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

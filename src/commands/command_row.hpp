#pragma once

// One row of the command table, declared once: the name, the mode, the handler and the
// handler's parameters in its own order. Binding, the answer's JSON form and routing all
// follow from the row:
//
//   rows::sync_command("secure_local_store_save", &runtime::local_store_commands::save,
//                      rows::app, rows::arg<std::string>("namespace"),
//                      rows::arg<std::string>("value"))
//
//   rows::async_command("connector_sync", &connectors::commands::connector_sync,
//                       rows::on_failure(&connectors::framework::error::internal_task_error),
//                       rows::arg<std::string>("connector_id"),
//                       rows::state<ConnectorRegistryState>("registry"))
//
// Parameters:
// - arg<T>("snake_name"): a JSON argument read from the key "snakeName" with the strict reader
//   of support/json.hpp (std::string, bool, std::int32_t, std::vector<std::string>, records
//   with json_fields(), …). std::optional<T> takes a missing key and null alike as none.
// - state<T>("snake_name"): the managed object of type T; the handler takes T&, const T&,
//   std::shared_ptr<T> or std::shared_ptr<const T>. The name only labels the missing-state
//   message; a state that start-up could not make and said why
//   (StateManager::manage_unavailable) answers that reason instead.
// - app: the application context; the handler takes platform::AppContext& or
//   platform::AppHandle.
// - http: the HTTP client factory of the process (production, or routed to a loopback server
//   in tests and the driver); the handler takes const support::http::ClientFactory&.
//
// The handler answers std::expected<T, E> (T may be void; E is the command's error type), or a
// plain value or nothing when the command has no error of its own. The success value is written as
// JSON through the value's to_json(nlohmann::ordered_json&, …) (void and an empty std::optional as
// null); the error likewise (a std::string error is the JSON string).
//
// A handler that ends on an unhandled failure (an exception) answers the catch-all of its error
// type, built by on_failure(f) from the failure's description: f answers the error value (or a
// whole result, for commands that report the failure in their own words). Without on_failure
// the answer is the JSON string "internal task error: …"; asynchronous commands whose error
// type is not a message must say how their type carries it.

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/command_names.hpp"
#include "commands/dispatch_errors.hpp"
#include "commands/invocation.hpp"
#include "commands/state_manager.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::commands {

// What a call binds against besides its arguments.
struct CallScope {
    const StateManager& state;
    const platform::AppHandle& app;
    const support::http::ClientFactory& http;
};

struct CommandRow {
    // One of kCommandNames (checked when the row compiles).
    std::string_view name;
    Mode mode = Mode::sync;
    // Binds the parameters from the arguments object and the scope, runs the handler and turns
    // its result into the answer. May throw only what the handler throws.
    std::function<Answer(const std::string& name, const nlohmann::json& args,
                         const CallScope& scope)>
        call;
    // The answer of a call whose handler ended on an unhandled failure with this description.
    std::function<Answer(std::string_view description)> failed;
};

// The lowerCamelCase form of a snake_case parameter name: `connector_id` -> `connectorId`.
std::string camel_case_key(std::string_view parameter_name);

namespace rows {

template <class T>
struct Arg {
    std::string key;
};

template <class T>
Arg<T> arg(std::string_view parameter_name) {
    return {camel_case_key(parameter_name)};
}

template <class T>
struct State {
    std::string key;
};

template <class T>
State<T> state(std::string_view parameter_name) {
    return {camel_case_key(parameter_name)};
}

struct Context {};
inline constexpr Context app{};

struct Http {};
inline constexpr Http http{};

template <class F>
struct OnFailure {
    F make;
};

template <class F>
OnFailure<F> on_failure(F make) {
    return {std::move(make)};
}

}  // namespace rows

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
struct is_on_failure : std::false_type {};
template <class F>
struct is_on_failure<rows::OnFailure<F>> : std::true_type {};

// A managed object as the handler receives it.
template <class T>
struct StateRef {
    std::shared_ptr<T> object;
    operator T&() const { return *object; }
    operator std::shared_ptr<T>() const { return object; }
    operator std::shared_ptr<const T>() const { return object; }
};

struct ContextRef {
    platform::AppHandle handle;
    operator platform::AppContext&() const { return *handle; }
    operator platform::AppHandle() const { return handle; }
};

struct HttpRef {
    const support::http::ClientFactory* factory;
    operator const support::http::ClientFactory&() const { return *factory; }
};

template <class P>
struct Bound;
template <class T>
struct Bound<rows::Arg<T>> {
    using type = T;
};
template <class T>
struct Bound<rows::State<T>> {
    using type = StateRef<T>;
};
template <>
struct Bound<rows::Context> {
    using type = ContextRef;
};
template <>
struct Bound<rows::Http> {
    using type = HttpRef;
};
template <class P>
using bound_t = typename Bound<P>::type;

// Binds one parameter into `slot`; on failure writes the answer text into `error`.
template <class T>
bool bind_one(const rows::Arg<T>& arg, std::optional<T>& slot, const std::string& command,
              const nlohmann::json& args, const CallScope&, std::string& error) {
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
        auto found = args.find(arg.key);
        if (found != args.end())
            value = &*found;
    }
    if constexpr (is_optional<T>::value) {
        using Inner = typename T::value_type;
        if (value == nullptr || value->is_null()) {
            slot.emplace(std::nullopt);
            return true;
        }
        auto read = support::json::from_json<Inner>(*value);
        if (!read) {
            error = dispatch_errors::invalid_arg(command, arg.key, read.error().message);
            return false;
        }
        slot.emplace(std::move(*read));
        return true;
    } else {
        if (value == nullptr) {
            error = dispatch_errors::missing_key(command, arg.key);
            return false;
        }
        auto read = support::json::from_json<T>(*value);
        if (!read) {
            error = dispatch_errors::invalid_arg(command, arg.key, read.error().message);
            return false;
        }
        slot.emplace(std::move(*read));
        return true;
    }
}

template <class T>
bool bind_one(const rows::State<T>& row, std::optional<StateRef<T>>& slot,
              const std::string& command, const nlohmann::json&, const CallScope& scope,
              std::string& error) {
    auto object = scope.state.try_get<T>();
    if (!object) {
        auto reason = scope.state.unavailable_reason<T>();
        error = reason ? std::move(*reason) : dispatch_errors::state_not_managed(command, row.key);
        return false;
    }
    slot.emplace(StateRef<T>{std::move(object)});
    return true;
}

inline bool bind_one(const rows::Context&, std::optional<ContextRef>& slot, const std::string&,
                     const nlohmann::json&, const CallScope& scope, std::string&) {
    slot.emplace(ContextRef{scope.app});
    return true;
}

inline bool bind_one(const rows::Http&, std::optional<HttpRef>& slot, const std::string&,
                     const nlohmann::json&, const CallScope& scope, std::string&) {
    slot.emplace(HttpRef{&scope.http});
    return true;
}

template <class T>
nlohmann::ordered_json to_json_value(T&& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (is_optional<U>::value) {
        if (!value)
            return nullptr;
        return to_json_value(*std::forward<T>(value));
    } else {
        return nlohmann::ordered_json(std::forward<T>(value));
    }
}

template <class R>
Answer to_answer(R&& result) {
    using U = std::remove_cvref_t<R>;
    if constexpr (is_expected<U>::value) {
        if (!result)
            return Answer::failure(to_json_value(std::move(result).error()));
        if constexpr (std::is_void_v<typename U::value_type>) {
            return Answer::success(nullptr);
        } else {
            return Answer::success(to_json_value(*std::move(result)));
        }
    } else {
        return Answer::success(to_json_value(std::forward<R>(result)));
    }
}

// Whether `Made` is the error type of the result type R.
template <class Made, class R>
struct makes_error : std::false_type {};
template <class Made, class T, class E>
struct makes_error<Made, std::expected<T, E>> : std::is_convertible<Made, E> {};

template <class R, class F>
Answer failure_answer(const F& make, std::string_view description) {
    using Made = std::invoke_result_t<const F&, std::string_view>;
    if constexpr (makes_error<Made, R>::value) {
        return Answer::failure(
            to_json_value(static_cast<typename R::error_type>(std::invoke(make, description))));
    } else {
        static_assert(std::is_convertible_v<Made, R>,
                      "on_failure must answer the command's error type or its whole result");
        return to_answer(static_cast<R>(std::invoke(make, description)));
    }
}

template <class Handler, class... Params>
using result_t = std::invoke_result_t<const Handler&, bound_t<Params>...>;

template <class Handler, class... Params>
std::function<Answer(const std::string&, const nlohmann::json&, const CallScope&)> make_call(
    Handler handler, std::tuple<Params...> params) {
    static_assert(std::is_invocable_v<const Handler&, bound_t<Params>...>,
                  "the row's parameters do not match the handler's parameters");
    return [handler = std::move(handler), params = std::move(params)](
               const std::string& command, const nlohmann::json& args,
               const CallScope& scope) -> Answer {
        std::tuple<std::optional<bound_t<Params>>...> slots;
        std::string error;
        const bool bound = [&]<std::size_t... I>(std::index_sequence<I...>) {
            // Left to right, stopping at the first parameter that fails.
            return (
                bind_one(std::get<I>(params), std::get<I>(slots), command, args, scope, error) &&
                ...);
        }
        (std::index_sequence_for<Params...>{});
        if (!bound)
            return Answer::failure(std::move(error));
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            if constexpr (std::is_void_v<result_t<Handler, Params...>>) {
                std::invoke(handler, std::move(*std::get<I>(slots))...);
                return Answer::success(nullptr);
            } else {
                return to_answer(std::invoke(handler, std::move(*std::get<I>(slots))...));
            }
        }
        (std::index_sequence_for<Params...>{});
    };
}

template <class Handler, class... Params>
CommandRow make_row(std::string_view name, Mode mode, Handler handler, Params... params) {
    CommandRow row;
    row.name = name;
    row.mode = mode;
    row.call = make_call(std::move(handler), std::tuple<Params...>(std::move(params)...));
    row.failed = [](std::string_view description) {
        return Answer::failure(dispatch_errors::internal_task_error(description));
    };
    return row;
}

template <class F, class Handler, class... Params>
CommandRow make_row(std::string_view name, Mode mode, Handler handler, rows::OnFailure<F> failure,
                    Params... params) {
    using R = result_t<Handler, Params...>;
    CommandRow row = make_row(name, mode, std::move(handler), std::move(params)...);
    row.failed = [make = std::move(failure.make)](std::string_view description) {
        return failure_answer<R>(make, description);
    };
    return row;
}

template <class Handler, class... Params>
constexpr bool message_or_no_error() {
    using R = result_t<Handler, Params...>;
    if constexpr (is_expected<R>::value) {
        return std::is_same_v<typename R::error_type, std::string>;
    } else {
        return true;
    }
}

}  // namespace detail

namespace rows {

// A command answered on the delivering thread. `name` must be a listed synchronous command.
template <class Handler, class... Params>
CommandRow sync_command(SyncName name, Handler handler, Params... params) {
    return detail::make_row(name.name, Mode::sync, std::move(handler), std::move(params)...);
}

// A command whose call moves at once to the worker pool, where it is bound, run and answered.
// `name` must be a listed asynchronous command.
template <class Handler, class F, class... Params>
CommandRow async_command(AsyncName name, Handler handler, OnFailure<F> failure, Params... params) {
    return detail::make_row(name.name, Mode::async, std::move(handler), std::move(failure),
                            std::move(params)...);
}

template <class Handler, class... Params>
requires(!(detail::is_on_failure<Params>::value || ...)) CommandRow
    async_command(AsyncName name, Handler handler, Params... params) {
    static_assert(detail::message_or_no_error<Handler, Params...>(),
                  "an asynchronous command with an error type of its own needs on_failure(…) "
                  "to answer a failed worker in that type's catch-all kind");
    return detail::make_row(name.name, Mode::async, std::move(handler), std::move(params)...);
}

}  // namespace rows

}  // namespace brindlecove::commands

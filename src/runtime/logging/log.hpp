#pragma once

// The logging call interface used by every module.
//
//   runtime::logging::warn("brindlecove_desktop_lib::cloud", "identity pull failed",
//                          {{"provider", key}, {"status", 429}, {"error", text}});
//
// or, when building the message or a field is expensive and should be skipped for filtered-out
// events:
//
//   BCV_LOG_DEBUG(kTarget, fmt::format("fetched {} items", n), {"provider", key});
//
// An event has a level, a target (the module path of the code that logs it, starting with
// `brindlecove_desktop_lib`), a message and named snake_case fields in order. Field values are
// text; numbers, booleans, error codes, paths and anything fmt can format are turned into text
// when the field is made. Fields that name a secret (token, secret, password, authorization and
// the like) are never written, and every other value is masked before it reaches a file; still,
// do not pass secrets on purpose.
//
// Events go to the process-wide pipeline installed by `runtime::logging::init` (see pipeline.hpp).
// Before that, and when the pipeline's filter rejects an event, a call does nothing.
// Logging never throws and may be called from any thread.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace brindlecove::runtime::logging {

// Ordered from the least to the most detailed.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The root module path; every target of the program begins with it.
inline constexpr std::string_view kRootTarget = "brindlecove_desktop_lib";

// One named field of an event. The name must outlive the logging call (use a literal).
struct Field {
    std::string_view name;
    std::string value;

    template <class T>
    Field(std::string_view field_name, T&& field_value)
        : name(field_name), value(to_text(std::forward<T>(field_value))) {}

  private:
    template <class T>
    static std::string to_text(T&& v) {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            return v ? "true" : "false";
        } else if constexpr (std::is_convertible_v<T, std::string_view>) {
            return std::string(std::string_view(v));
        } else if constexpr (std::is_same_v<U, std::error_code>) {
            return v.message();
        } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
            return v.string();
        } else {
            return fmt::format("{}", v);
        }
    }
};

// Whether an event at this level from this target would be recorded anywhere.
bool enabled(Level level, std::string_view target) noexcept;

void log(Level level, std::string_view target, std::string_view message,
         std::span<const Field> fields) noexcept;

inline void log(Level level, std::string_view target, std::string_view message,
                std::initializer_list<Field> fields = {}) noexcept {
    log(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
    log(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) noexcept {
    log(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) noexcept {
    log(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
    log(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
    log(Level::Trace, target, message, fields);
}

}  // namespace brindlecove::runtime::logging

// Lazy forms: the message and the fields are evaluated only when the event is enabled.
// Fields follow the message as braced pairs: BCV_LOG_WARN(target, msg, {"connector", id}).
#define BCV_LOG(level, target, message, ...)                                                   \
    do {                                                                                       \
        if (::brindlecove::runtime::logging::enabled((level), (target))) {                     \
            ::brindlecove::runtime::logging::log((level), (target), (message), {__VA_ARGS__}); \
        }                                                                                      \
    } while (false)
#define BCV_LOG_ERROR(target, message, ...)                        \
    BCV_LOG(::brindlecove::runtime::logging::Level::Error, target, \
            message __VA_OPT__(, ) __VA_ARGS__)
#define BCV_LOG_WARN(target, message, ...)                        \
    BCV_LOG(::brindlecove::runtime::logging::Level::Warn, target, \
            message __VA_OPT__(, ) __VA_ARGS__)
#define BCV_LOG_INFO(target, message, ...)                        \
    BCV_LOG(::brindlecove::runtime::logging::Level::Info, target, \
            message __VA_OPT__(, ) __VA_ARGS__)
#define BCV_LOG_DEBUG(target, message, ...)                        \
    BCV_LOG(::brindlecove::runtime::logging::Level::Debug, target, \
            message __VA_OPT__(, ) __VA_ARGS__)
#define BCV_LOG_TRACE(target, message, ...)                        \
    BCV_LOG(::brindlecove::runtime::logging::Level::Trace, target, \
            message __VA_OPT__(, ) __VA_ARGS__)

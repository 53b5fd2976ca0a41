#pragma once

// Cache files of the connectors: one JSON record per file in the application data directory.
// A missing or unparsable file reads as nothing, a refused one as its refusal; writing
// replaces the file whole (through a sibling temporary file, so a reader never sees half a file);
// clearing a missing file succeeds.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "support/json.hpp"
#include "support/owned_entry.hpp"

namespace brindlecove::connectors::framework::json_file {

// A file that is there but cannot be used (support::owned_entry: a link, another user's or
// root's, writable by others, one the user cannot open, or in a folder that is not ours): what
// was found (`found`) and, in `message()`, the file, why and the command that puts it right. A
// refused file is no missing file: readers answer it as their error, never as nothing.
using Refusal = support::owned_entry::Refusal;

// What a reader of a store answers: the record; none when the file is missing (or, for a
// record, cannot be parsed as one); the refusal of a file that is there but refused.
template <class T>
using Read = std::expected<std::optional<T>, Refusal>;

// The file's text when it can be read whole and is UTF-8; none when it is missing or not UTF-8;
// a refused file's refusal, which is logged with its message.
Read<std::string> read_text(const std::filesystem::path& file);

// The record in the file, as read_text reads it; none as well when the text is not one.
template <class T>
Read<T> load(const std::filesystem::path& file) {
    auto text = read_text(file);
    if (!text)
        return std::unexpected(std::move(text.error()));
    if (!*text)
        return std::optional<T>();
    auto record = support::json::from_text<T>(**text);
    if (!record)
        return std::optional<T>();
    return std::optional<T>(std::move(*record));
}

// A read's value through `change`, its error as it was: for a reader that answers part of what
// it read.
template <class T, class E, class Change>
auto mapped(std::expected<T, E> read, Change&& change)
    -> std::expected<std::invoke_result_t<Change, T>, E> {
    if (!read)
        return std::unexpected(std::move(read.error()));
    return std::forward<Change>(change)(std::move(*read));
}

// Why a write failed: the step, the system's error (`operation_not_permitted` for a folder the
// trust rule refuses) and the text that names the entry at fault (with the fix, for a refusal).
enum class WriteStep { CreateDirectory, Write };
struct WriteError {
    WriteStep step;
    std::error_code error;
    std::string detail = {};
};

// A failed write in the caller's words: `create_prefix` or `write_prefix` by the step that
// failed, followed by the detail (the system's text when there is none).
std::string describe(const WriteError& failure, std::string_view create_prefix,
                     std::string_view write_prefix);

// Replaces the file with `text` through support::owned_write: its folder, and any missing
// above it, made 0700 and judged, the file written at that folder's descriptor.
std::expected<void, WriteError> write_text(const std::filesystem::path& file,
                                           std::string_view text);

template <class T>
std::expected<void, WriteError> save(const std::filesystem::path& file, const T& record) {
    return write_text(file, support::json::to_text(record));
}

namespace detail {
template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<std::expected<T, E>> = true;
}  // namespace detail

// One file's load-change-save in this process: under `lock`, `load()` reads the record afresh,
// `change(record)` applies the caller's change alone and `save(record)` writes the whole file;
// answers what `save` answers. Writers that share the lock keep each other's changes, as long
// as every load-change-save of the file goes through it. Keep network work outside.
//
// A `load()` that can refuse (it answers std::expected, say for a file that exists but is
// damaged) ends the update on a refusal before any change or write, answering the refusal as
// `save`'s error: the file stays as it was.
template <class Load, class Change, class Save>
auto update(std::mutex& lock, Load&& load, Change&& change, Save&& save) {
    std::lock_guard guard(lock);
    auto record = std::forward<Load>(load)();
    if constexpr (detail::is_expected_v<decltype(record)>) {
        using Result = decltype(std::forward<Save>(save)(std::as_const(*record)));
        if (!record)
            return Result(std::unexpect, std::move(record).error());
        std::forward<Change>(change)(*record);
        return std::forward<Save>(save)(std::as_const(*record));
    } else {
        std::forward<Change>(change)(record);
        return std::forward<Save>(save)(std::as_const(record));
    }
}

// Removes the file; a file that does not exist counts as removed.
std::expected<void, std::error_code> clear(const std::filesystem::path& file);

}  // namespace brindlecove::connectors::framework::json_file

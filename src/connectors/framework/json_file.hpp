#pragma once

// Cache files of the connectors: one JSON record per file in the application data directory.
// A missing, unreadable or unparsable file reads as nothing; writing replaces the file whole
// (through a sibling temporary file, so a reader never sees half a file); clearing a missing
// file succeeds.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/json.hpp"

namespace brindlecove::connectors::framework::json_file {

// The file's text when it can be read whole and is UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& file);

template <class T>
std::optional<T> load(const std::filesystem::path& file) {
    auto text = read_text(file);
    if (!text)
        return std::nullopt;
    auto record = support::json::from_text<T>(*text);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

// Why a write failed: the step and the system's error.
enum class WriteStep { CreateDirectory, Write };
struct WriteError {
    WriteStep step;
    std::error_code error;
};

// Creates the file's directory with its parents, then replaces the file with `text`.
std::expected<void, WriteError> write_text(const std::filesystem::path& file,
                                           std::string_view text);

template <class T>
std::expected<void, WriteError> save(const std::filesystem::path& file, const T& record) {
    return write_text(file, support::json::to_text(record));
}

// Removes the file; a file that does not exist counts as removed.
std::expected<void, std::error_code> clear(const std::filesystem::path& file);

}  // namespace brindlecove::connectors::framework::json_file

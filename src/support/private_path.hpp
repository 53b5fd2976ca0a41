#pragma once

// Whether a file found on disk may be written as this user's own, and the text of a refused
// folder of the program's (the folders themselves are judged by owned_entry). What another local
// user made, could have written into, or could have put a second name on is refused with the
// reason, never trusted: a file of ours that is written to must not stand for someone else's.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/owned_entry.hpp"

namespace brindlecove::support::private_path {

// Why a file cannot be written as one of ours: what was found, and the reason as written.
struct FileRefusal {
    owned_entry::Found found;
    std::string_view reason;
};

// Why the file that `info` describes (fstat of the open descriptor) cannot be written as one of
// ours: "not a regular file", "it belongs to another user", "it has other hard links" or "other
// users can write to it" (owned_entry's rule: the user's private group is nobody else); none
// when it can.
std::optional<FileRefusal> file_refusal(const struct stat& info);

// The error text of an existing folder of the program's that `refusal` refused:
// "could not use the {what} directory '{entry}': {refusal's explanation}". The refusal is kept
// with its text, for folder_refusal.
std::string refused_folder(std::string_view what, const owned_entry::Refusal& refusal);

// The refusal whose text refused_folder made `error`; none for any other text (say, that of a
// folder that could not be resolved at all).
std::optional<owned_entry::Refusal> folder_refusal(std::string_view error);

// Whether `error` is one of refused_folder's texts.
bool is_refused_folder(std::string_view error);

}  // namespace brindlecove::support::private_path

/*
 * Splits a path into its parent folder and last name, so that the folder is opened first and the
 * write gets only that open folder and a bare name.
 */
#include "support/owned_write.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "support/atomic_file.hpp"

namespace brindlecove::support::owned_write {

namespace fs = std::filesystem;

std::expected<void, Failure> write_file(const fs::path& file, std::string_view contents,
                                        mode_t mode) {
    const std::string name = file.filename().string();
    // A path such as `data/` has an empty last name and a bare `x` has no parent; both end here,
    // before any folder is made.
    if (name.empty() || name == "." || name == ".." || !file.has_parent_path())
        return std::unexpected(
            Failure{Step::write,
                    owned_entry::failure(file, std::make_error_code(std::errc::invalid_argument))});
    auto folder = owned_entry::make_folder(file.parent_path());
    if (!folder)
        return std::unexpected(Failure{Step::folder, std::move(folder.error())});
    if (auto written = atomic_file::write_atomic_at(folder->get(), name, contents, mode); !written)
        return std::unexpected(Failure{Step::write, owned_entry::failure(file, written.error())});
    return {};
}

}  // namespace brindlecove::support::owned_write

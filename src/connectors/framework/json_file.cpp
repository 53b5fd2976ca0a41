#include "connectors/framework/json_file.hpp"

#include <fstream>
#include <iterator>

#include "support/atomic_file.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::framework::json_file {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !support::text::is_valid_utf8(text))
        return std::nullopt;
    return text;
}

std::expected<void, WriteError> write_text(const fs::path& file, std::string_view text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return std::unexpected(WriteError{WriteStep::CreateDirectory, ec});
    if (auto written = support::atomic_file::write_atomic(file, text); !written)
        return std::unexpected(WriteError{WriteStep::Write, written.error()});
    return {};
}

std::expected<void, std::error_code> clear(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected(ec);
    return {};
}

}  // namespace brindlecove::connectors::framework::json_file

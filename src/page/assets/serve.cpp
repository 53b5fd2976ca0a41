/*
 * Answers one page request from the embedded table. The request path is normalised and looked up
 * with a chain of fallbacks, and the asset found is decompressed; HTML then goes through the
 * policy step, while other files are passed on byte for byte. Two names run side by side: path is
 * what was asked for and helps pick the content type, key is the table entry finally used and
 * decides the HTML handling and the hashes.
 */
#include "page/assets/serve.hpp"

#include <fmt/format.h>

#include "page/assets/brotli.hpp"
#include "page/assets/content_type.hpp"
#include "runtime/logging/log.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::page::assets {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::assets::serve";

// Table keys begin with a slash; one is added only when missing.
std::string key_for(std::string_view path) {
    std::string key;
    if (!path.starts_with('/')) {
        key.reserve(path.size() + 1);
        key += '/';
    }
    key.append(path);
    return key;
}

}  // namespace

std::expected<Response, ServeError> serve(const Table& table, std::string_view request_path,
                                          const std::optional<std::string>& policy,
                                          const policy::NonceSource& nonce) {
    // Dropped before decoding, so a trailing %2F is not removed here. "/docs/" becomes "docs"
    // below and then tries /docs, /docs.html, /docs/index.html and /index.html.
    if (request_path.ends_with('/')) {
        request_path.remove_suffix(1);
    }
    const std::string decoded =
        support::text::from_utf8_lossy(support::url::percent_decode(request_path));
    // path may view into decoded, which therefore has to live until the last use of path.
    std::string_view path = decoded;
    if (path.empty()) {
        path = "index.html";
    } else if (path.starts_with('/')) {
        path.remove_prefix(1);
    }

    std::string key = key_for(path);
    const Asset* asset = table.find(key);
    if (asset == nullptr) {
        BCV_LOG_DEBUG(kTarget,
                      fmt::format("Asset `{}` not found; fallback to {}.html", path, path));
        key = key_for(fmt::format("{}.html", path));
        asset = table.find(key);
    }
    if (asset == nullptr) {
        BCV_LOG_DEBUG(kTarget,
                      fmt::format("Asset `{}` not found; fallback to {}/index.html", path, path));
        key = key_for(fmt::format("{}/index.html", path));
        asset = table.find(key);
    }
    if (asset == nullptr) {
        BCV_LOG_DEBUG(kTarget, fmt::format("Asset `{}` not found; fallback to index.html", path));
        key = "/index.html";
        asset = table.find(key);
    }
    if (asset == nullptr) {
        std::string message = fmt::format("asset not found: {}", path);
        BCV_LOG_ERROR(kTarget, message);
        return std::unexpected(ServeError{ServeErrorKind::AssetNotFound, std::move(message)});
    }

    auto bytes = brotli::decompress(asset->compressed);
    if (!bytes) {
        std::string message = fmt::format("asset {} is unreadable: {}", key, bytes.error());
        BCV_LOG_ERROR(kTarget, message);
        return std::unexpected(ServeError{ServeErrorKind::Corrupt, std::move(message)});
    }

    Response response;
    // Tested on key: a missing script that fell back to /index.html is handled as HTML, with the
    // hashes of that page.
    if (key.ends_with(".html")) {
        std::string document = support::text::from_utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (policy) {
            DocumentHashes own = table.document_hashes(key);
            response.content_security_policy = policy::apply(
                *policy, document, {table.global_script_sources, table.global_style_sources},
                {own.script_sources, own.style_sources}, nonce);
        }
        // Copied only after apply has replaced the placeholders in document.
        response.body.assign(document.begin(), document.end());
    } else {
        response.body = std::move(*bytes);
    }
    response.content_type = std::string(content_type::for_response(response.body, path));
    return response;
}

}  // namespace brindlecove::page::assets

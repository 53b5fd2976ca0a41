/*
 * Plays the browser's part against a loopback address: sends one raw HTTP request over an OpenSSL
 * BIO and pulls the redirect target out of the answer. Both the shape check and the request rest
 * on the same split into origin and path, so the request can only go to 127.0.0.1. as_person wraps
 * a test's callback around real_address, which tells apart an address that is passed through, one
 * that has already closed and one that answers wrongly. Two of the error texts are shared
 * constants because real_address compares against them.
 */
#include "testing/one_time_browser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace brindlecove::testing {

namespace {

constexpr std::size_t kTokenLength = 32;
constexpr std::string_view kCannotConnect = "cannot connect";
constexpr std::string_view kNoAnswer = "no answer";

struct Split {
    std::string origin;
    std::string path;
};

std::optional<Split> split(std::string_view address) {
    for (std::string_view prefix : {"http://127.0.0.1:", "https://127.0.0.1:"}) {
        if (!address.starts_with(prefix))
            continue;
        const std::size_t slash = address.find('/', prefix.size());
        if (slash == std::string_view::npos || slash == prefix.size())
            return std::nullopt;
        const std::string_view port = address.substr(prefix.size(), slash - prefix.size());
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return Split{std::string(address.substr(0, slash)), std::string(address.substr(slash))};
    }
    return std::nullopt;
}

}  // namespace

bool is_one_time_address(std::string_view address) {
    const auto parts = split(address);
    // The path keeps its leading slash, so a 32-character token makes 33 characters. A query
    // string would fail too, as '?' is not in the accepted set.
    if (!parts || parts->path.size() != kTokenLength + 1)
        return false;
    return std::all_of(parts->path.begin() + 1, parts->path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

std::expected<std::string, std::string> follow_one_time(std::string_view address) {
    const auto parts = split(address);
    if (!parts)
        return std::unexpected("not a loopback address");
    const bool tls = parts->origin.starts_with("https:");
    const std::string port = parts->origin.substr(parts->origin.rfind(':') + 1);
    // A request of our own, read raw: the Location header is taken as the server wrote it.
    BIO* bio = nullptr;
    SSL_CTX* ctx = nullptr;
    if (tls) {
        ctx = SSL_CTX_new(TLS_client_method());
        bio = BIO_new_ssl_connect(ctx);
        SSL* ssl = nullptr;
        BIO_get_ssl(bio, &ssl);
        // The server name extension carries host names, not IP addresses, hence a name here
        // although the connection goes to 127.0.0.1.
        SSL_set_tlsext_host_name(ssl, "localhost");
        BIO_set_conn_hostname(bio, ("127.0.0.1:" + port).c_str());
    } else {
        bio = BIO_new_connect(("127.0.0.1:" + port).c_str());
    }
    std::string received;
    std::string failure;
    if (bio == nullptr || BIO_do_connect(bio) != 1) {
        failure = kCannotConnect;
    } else {
        // "Connection: close" lets the read loop below run until the server ends the connection,
        // with no need to work out the body's length.
        const std::string request = "GET " + parts->path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                    "\r\nConnection: close\r\n\r\n";
        if (BIO_write(bio, request.data(), static_cast<int>(request.size())) !=
            static_cast<int>(request.size()))
            failure = "cannot send";
        char chunk[4096];
        for (int n = 0; failure.empty() && (n = BIO_read(bio, chunk, sizeof chunk)) > 0;)
            received.append(chunk, static_cast<std::size_t>(n));
    }
    // Reached on success and failure alike. The error queue belongs to the thread, so entries left
    // in it could be mistaken for errors of a later OpenSSL call.
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    if (!failure.empty())
        return std::unexpected(failure);
    const std::size_t line_end = received.find("\r\n");
    const std::string status = received.substr(0, line_end);
    // A connection that closed without sending a byte leaves the status empty and becomes
    // kNoAnswer; other unexpected answers are reported by their status line.
    if (!status.starts_with("HTTP/1.1 302 "))
        return std::unexpected(status.empty() ? std::string(kNoAnswer) : status);
    const std::size_t at = received.find("\r\nLocation: ");
    if (at == std::string::npos)
        return std::unexpected("no Location");
    // 12 is the length of "\r\nLocation: ", so the value starts right after the space and runs to
    // the next line break.
    const std::size_t from = at + 12;
    return received.substr(from, received.find("\r\n", from) - from);
}

std::string real_address(std::string_view address) {
    if (!is_one_time_address(address))
        return std::string(address);
    auto real = follow_one_time(address);
    // A sign-in that ended without the browser (a brokered one whose fake cloud handed the
    // tokens over at once) has closed its address before the test read it, or while it asked:
    // nothing to follow.
    if (!real && (real.error() == kCannotConnect || real.error() == kNoAnswer))
        return std::string(address);
    if (!real) {
        ADD_FAILURE() << "the one-time address " << address
                      << " did not redirect: " << real.error();
        return {};
    }
    return std::move(*real);
}

std::function<void(const std::string&)> as_person(std::function<void(const std::string&)> browser) {
    return [browser = std::move(browser)](const std::string& address) {
        const std::string real = real_address(address);
        // The address has been requested by now even when no callback was given, so the redirect
        // still happens.
        if (browser)
            browser(real);
    };
}

}  // namespace brindlecove::testing

#pragma once

// The user's browser at a sign-in's one-time address. The program never hands the browser the
// authorization address itself, only http(s)://127.0.0.1:<port>/<token>, which redirects the
// user's own browser there once. A test that plays the browser follows that address first, as
// the user, and then acts on the address it was sent to:
//
//   options.on_open_url = testing::as_person([&](const std::string& real) { … });

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace brindlecove::testing {

// Whether `address` has the shape of a one-time address (a loopback address whose path is one
// 32-character token).
bool is_one_time_address(std::string_view address);

// One request for the one-time `address` (the server's certificate not checked: it is the
// installation's own), answering the address its redirect names; the status or failure
// otherwise.
std::expected<std::string, std::string> follow_one_time(std::string_view address);

// `address` when it is not a one-time address, else the address it redirects to (empty, and a
// test failure, when it does not). A one-time address whose port is already closed (its
// sign-in ended without the browser) is answered unchanged.
std::string real_address(std::string_view address);

// A browser that follows a one-time address first and hands `browser` the real one; any other
// address is handed on unchanged.
std::function<void(const std::string&)> as_person(std::function<void(const std::string&)> browser);

}  // namespace brindlecove::testing

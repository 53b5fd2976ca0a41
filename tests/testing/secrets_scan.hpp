// The end of every end-to-end driver test: no secret that the test's fakes handed out (a token,
// a refresh token, a client secret, a session token, a cookie value) may appear in the data
// directory's log files, in the diagnostics export or in any error text the test saw, neither
// as written nor in its base64, URL-safe base64 or percent-encoded forms.
//
//   brindlecove::testing::expect_no_secret_leaked(
//       {.data_dir = data, .secrets = {kAccess, kRefresh}, .texts = error_texts});
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecove::testing {

struct SecretScan {
    // The driver's data directory: its logs/ are read, and a driver run on it answers the
    // diagnostics export. None when the test ran without one.
    std::optional<std::filesystem::path> data_dir;
    std::vector<std::string> secrets;
    // Error texts and other answers the test saw.
    std::vector<std::string> texts;
    // Folders whose every file is read as well (a web view's data and cache folders).
    std::vector<std::filesystem::path> folders;
};

// The forms a secret may take on its way into a text: as written, standard and URL-safe base64,
// form- and path-segment percent-encoding. Encoded forms shorter than 8 characters are left
// out: they would match by chance.
std::vector<std::string> secret_forms(std::string_view secret);

// Everything the scan reads, one text after the other: the log files, the diagnostics export,
// `texts` and the files under `folders`.
std::string scanned_text(const SecretScan& scan);

// Adds one test failure for each secret found, naming the form it was found in.
void expect_no_secret_leaked(const SecretScan& scan);

}  // namespace brindlecove::testing

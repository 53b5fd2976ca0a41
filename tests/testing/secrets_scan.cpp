/*
 * Gathers everything a test run left behind into one large string and searches it for each secret
 * in each of its encoded forms. The logs and the diagnostics export come from the driver's data
 * directory, the rest from the texts and folders the caller names. Problems are reported as
 * non-fatal test failures, so one scan can report several secrets.
 */
#include "testing/secrets_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/base64.hpp"
#include "support/url.hpp"
#include "testing/driver_harness.hpp"

namespace brindlecove::testing {

namespace {

constexpr std::size_t kShortestForm = 8;

// The diagnostics export of the data directory, as the page would fetch it.
std::string diagnostics_export(const std::filesystem::path& data_dir) {
    const auto output = driver::run({"--data-dir", data_dir.string()},
                                    R"({"id":0,"cmd":"connector_diagnostics","args":{}})"
                                    "\n");
    EXPECT_TRUE(driver::exited_cleanly(output.status));
    std::string text;
    for (const auto& line : output.lines) {
        // Parsing without exceptions turns a line that is not JSON into a discarded value, which
        // is no object and so is skipped. Only objects with an id are kept.
        const auto object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_object() && object.contains("id"))
            text += line + "\n";
    }
    EXPECT_FALSE(text.empty()) << "connector_diagnostics gave no answer";
    return text;
}

}  // namespace

std::vector<std::string> secret_forms(std::string_view secret) {
    std::vector<std::string> forms = {
        std::string(secret),
        support::base64::encode(secret),
        support::base64::encode_url_nopad(secret),
        support::url::encode_query_value(secret),
        support::url::encode_path_segment(secret),
    };
    // A base64 text that begins with the secret begins with its encoding less the last group
    // (which also holds bits of what follows).
    std::string unpadded = support::base64::encode_url_nopad(secret);
    // A 10-byte secret encodes to 14 characters, of which the first 10 are kept as a form.
    if (unpadded.size() > 4)
        forms.push_back(unpadded.substr(0, unpadded.size() - 4));
    // The secret as written is kept whatever its length and stays first. The minimum length and
    // the duplicate check apply to the other forms, which often coincide, as when percent-encoding
    // changes nothing.
    std::vector<std::string> kept = {std::string(secret)};
    for (auto& form : forms)
        if (form.size() >= kShortestForm && std::find(kept.begin(), kept.end(), form) == kept.end())
            kept.push_back(std::move(form));
    return kept;
}

std::string scanned_text(const SecretScan& scan) {
    std::string text;
    if (scan.data_dir) {
        // The logs are read before the driver is run for the export, so whatever that run logs is
        // not part of the text.
        const std::string logs = driver::log_text(*scan.data_dir);
        EXPECT_FALSE(logs.empty()) << "no log file under " << (*scan.data_dir / "logs");
        text += logs;
        text += diagnostics_export(*scan.data_dir);
    }
    for (const auto& seen : scan.texts)
        text += seen + "\n";
    for (const auto& folder : scan.folders) {
        // An error ends the walk of this folder without a test failure, so a folder that does not
        // exist adds nothing.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 folder, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // The path goes into the text as well, so a secret used as a file name is found too.
            if (it->is_regular_file(ec))
                text +=
                    "file " + it->path().string() + ":\n" + driver::read_file(it->path()) + "\n";
        }
    }
    return text;
}

void expect_no_secret_leaked(const SecretScan& scan) {
    const std::string text = scanned_text(scan);
    for (const auto& secret : scan.secrets) {
        for (const auto& form : secret_forms(secret)) {
            const auto at = text.find(form);
            if (at == std::string::npos)
                continue;
            // Shows up to 60 characters before the match: a match at 100 prints from 40, one at 20
            // from the start.
            const std::size_t from = at < 60 ? 0 : at - 60;
            ADD_FAILURE() << "secret " << secret << " found as " << form << ": …"
                          << text.substr(from, 160) << "…";
            // One form is enough for this secret; the search goes on with the next one.
            break;
        }
    }
}

}  // namespace brindlecove::testing

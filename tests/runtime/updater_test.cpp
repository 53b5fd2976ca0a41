/*
 * Drives the updater against a fake HTTPS server. Each Fixture has a new signing key and server; a
 * test puts a feed or a package on the server, builds an Updater from a public key and a current
 * version, and looks at what comes back. check reads the feed and yields a release when it is
 * newer, and download hands over the package when its signature fits the key. The last two tests
 * call the version order and the settings directly, without a server.
 */
#include "runtime/updater.hpp"

#include <openssl/evp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "page/app_config.hpp"
#include "support/base64.hpp"
#include "testing/fake_server.hpp"
#include "testing/test_ca.hpp"

namespace brindlecove::runtime::updater {
namespace {

using testing::CannedResponse;
using testing::FakeServer;
using ::testing::HasSubstr;
using testing::TestCa;

constexpr std::string_view kFeed = "https://brindlecove.com/updates/latest.json";
constexpr std::string_view kDownload = "https://downloads.brindlecove.com/brindlecove-1.0.7.tar.gz";
constexpr std::string_view kPackage = "new program bytes";

// An Ed25519 key pair made for the test, with the public half in the configured form.
struct SigningKey {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::string pubkey;

    SigningKey() {
        EVP_PKEY* made = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &made);
        EVP_PKEY_CTX_free(ctx);
        // From here the unique_ptr frees the key; made stays usable below as a plain pointer to
        // it.
        key.reset(made);
        unsigned char raw[32];
        // The size goes in as the room in raw and comes back as the bytes written: 32 for Ed25519,
        // or 44 characters of base64.
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(made, raw, &size);
        pubkey = support::base64::encode(std::span<const std::uint8_t>(raw, size));
    }

    std::string sign(std::string_view data) const {
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so no digest is named, and OpenSSL signs the whole message
        // in one EVP_DigestSign call instead of taking it in pieces.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size());
        EVP_MD_CTX_free(ctx);
        return support::base64::encode(std::span<const std::uint8_t>(signature, size));
    }
};

// Made on the first call and then shared. Being static, it outlives the fixtures, whose servers
// are given a pointer to it. It covers both the feed host and the download host.
const TestCa& update_hosts_ca() {
    static const TestCa ca({"brindlecove.com", "downloads.brindlecove.com"});
    return ca;
}

// The single platform entry uses the key of the machine running the test, so check finds its
// release on whatever architecture that is.
std::string feed(std::string_view version, std::string_view signature) {
    return nlohmann::ordered_json{
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-05-01T10:00:00Z"},
        {"platforms",
         {{std::string(platform_key()), {{"url", kDownload}, {"signature", signature}}}}}}
        .dump();
}

struct Fixture {
    SigningKey signing;
    FakeServer server{FakeServer::Options{.ca = &update_hosts_ca()}};

    Updater updater(std::string pubkey, std::string current = "1.0.6") {
        return Updater(Settings{{std::string(kFeed)}, std::move(pubkey)}, std::move(current),
                       *server.client_factory().client());
    }
};

TEST(Updater, FindsANewerReleaseAndVerifiesItsDownload) {
    Fixture fixture;
    fixture.server.on("GET", "/updates/latest.json",
                      CannedResponse{.body = feed("1.0.7", fixture.signing.sign(kPackage))});
    fixture.server.on(
        "GET", "/brindlecove-1.0.7.tar.gz",
        CannedResponse{.body = std::string(kPackage), .content_type = "application/gzip"});
    Updater updater = fixture.updater(fixture.signing.pubkey);

    // Two layers come back: the outer one holds an error when the feed cannot be used, the inner
    // one is empty when there is nothing newer.
    auto found = updater.check();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.0.7");
    // Compared as text, so the order of the keys counts too.
    EXPECT_EQ(
        to_json(**found, "1.0.6").dump(),
        R"({"version":"1.0.7","currentVersion":"1.0.6","date":"2026-05-01T10:00:00Z","body":"Fixes"})");

    auto downloaded = updater.download(**found);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
    EXPECT_EQ(*downloaded, kPackage);

    // Installing is never done by the program itself.
    auto installed = updater.install(**found);
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), HasSubstr("package manager"));
}

TEST(Updater, RefusesDownloadsThatDoNotVerify) {
    Fixture fixture;
    SigningKey other;
    fixture.server.on("GET", "/brindlecove-1.0.7.tar.gz",
                      CannedResponse{.body = "tampered bytes", .content_type = "application/gzip"});
    Release release{"1.0.7", {}, {}, std::string(kDownload), fixture.signing.sign(kPackage)};

    struct Case {
        std::string name;
        std::string pubkey;
        std::string signature;
    };
    const std::string placeholder =
        settings_from(page::app_config::build_config()->plugin("updater"))->pubkey;
    // Each case has one thing wrong. The server sends "tampered bytes": the first signature is a
    // true one for kPackage, while the second and third fit the sent bytes but not the key they
    // are checked with.
    const Case cases[] = {
        {"tampered download", fixture.signing.pubkey, fixture.signing.sign(kPackage)},
        {"signed by another key", fixture.signing.pubkey, other.sign("tampered bytes")},
        {"the configured placeholder key", placeholder, fixture.signing.sign("tampered bytes")},
        {"signature not base64", fixture.signing.pubkey, "not a signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release.signature = c.signature;
        auto downloaded = fixture.updater(c.pubkey).download(release);
        ASSERT_FALSE(downloaded.has_value());
        EXPECT_THAT(downloaded.error(), HasSubstr("signature could not be verified"));
    }
}

TEST(Updater, CheckAnswersNothingForTheSameOrAnOlderVersion) {
    // A pre-release sorts before its own release, so 1.0.6-beta.1 is older than 1.0.6. The
    // signature can be a bare "x" because nothing is downloaded.
    for (std::string_view version : {"1.0.6", "1.0.5", "0.9.0", "1.0.6-beta.1"}) {
        SCOPED_TRACE(std::string(version));
        Fixture fixture;
        fixture.server.on("GET", "/updates/latest.json",
                          CannedResponse{.body = feed(version, "x")});
        auto found = fixture.updater(fixture.signing.pubkey).check();
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_FALSE(found->has_value());
    }
}

TEST(Updater, CheckFailures) {
    struct Case {
        std::string name;
        CannedResponse answer;
        std::string message;
    };
    // The last feed offers 2.0.0, newer than 1.0.6, so the check gets as far as looking for this
    // machine's entry. The expected message stops at "linux-" to leave the architecture open.
    const Case cases[] = {
        {"server error", CannedResponse{.status = 500}, "the update feed could not be read: 500"},
        {"not JSON", CannedResponse{.body = "<html>"}, "invalid update feed"},
        {"no version", CannedResponse{.body = R"({"platforms":{}})"}, "`version` must be a string"},
        {"no release for this machine",
         CannedResponse{.body = R"({"version":"2.0.0","platforms":{}})"},
         "has no release for linux-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        fixture.server.on("GET", "/updates/latest.json", c.answer);
        auto found = fixture.updater(fixture.signing.pubkey).check();
        ASSERT_FALSE(found.has_value());
        EXPECT_THAT(found.error(), HasSubstr(c.message));
    }

    Fixture fixture;
    Updater plain(Settings{{"http://brindlecove.com/updates/latest.json"}, fixture.signing.pubkey},
                  "1.0.6", *fixture.server.client_factory().client());
    auto found = plain.check();
    ASSERT_FALSE(found.has_value());
    EXPECT_THAT(found.error(), HasSubstr("not an https address"));
    // The address is refused before anything is sent: this fixture's new server has counted no
    // request.
    EXPECT_EQ(fixture.server.request_count(), 0u);
}

TEST(Updater, VersionOrder) {
    struct Case {
        std::string_view candidate;
        std::string_view current;
        bool newer;
    };
    // Numeric parts compare as numbers, so rc.10 beats rc.9, where text order would say the
    // opposite. Between pre-releases a word ranks above a number, as alpha does above 1. A
    // candidate that is no version at all does not count as newer.
    const Case cases[] = {
        {"1.0.7", "1.0.6", true},
        {"1.1.0", "1.0.99", true},
        {"2.0.0", "1.9.9", true},
        {"1.0.6", "1.0.6", false},
        {"1.0.6", "1.0.6-rc.1", true},
        {"1.0.6-rc.2", "1.0.6-rc.1", true},
        {"1.0.6-rc.10", "1.0.6-rc.9", true},
        {"1.0.6-alpha", "1.0.6-1", true},
        {"1.0.6-rc.1", "1.0.6", false},
        {"garbage", "1.0.6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " > " + std::string(c.current));
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer);
    }
}

TEST(Updater, SettingsOfTheBuiltInConfiguration) {
    auto settings = settings_from(page::app_config::build_config()->plugin("updater"));
    ASSERT_TRUE(settings.has_value());
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0], kFeed);
    EXPECT_FALSE(verify(settings->pubkey, std::string(88, 'A'), kPackage).has_value());
    EXPECT_FALSE(settings_from(nlohmann::ordered_json{{"pubkey", "k"}}).has_value());
}

}  // namespace
}  // namespace brindlecove::runtime::updater

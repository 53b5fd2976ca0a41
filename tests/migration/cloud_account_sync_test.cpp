// The account upsert and the credential upload against a loopback fake of the cloud, on an
// in-memory secret store: the requests they make, how each answer of the cloud is read, and
// the fingerprint.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/identity_map.hpp"
#include "connectors/all.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "migration/cloud_account_sync.hpp"
#include "migration/credential_bridge.hpp"
#include "migration/credential_upload.hpp"
#include "runtime/services.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::migration {
namespace {

using cloud_account_sync::CloudAccountSyncError;
using cloud_account_sync::CloudAccountSyncErrorKind;
using cloud_account_sync::CloudUpsertAccountOutcome;
using testing::CannedResponse;

// The code under test is given an https address, while the fake server's client factory carries
// its requests to loopback.
constexpr const char* kBase = "https://api.brindlecove.com";
// Routes are registered by decoded path: `ws.1` here matches a request whose target reads
// `ws%2E1`. The recorded `target` keeps the encoded form, which is what the tests compare.
constexpr const char* kCreate = "/api/v1/workspaces/ws.1/platform-identities";

class CloudAccountSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The identity types the pairings are of, as the assembly names them.
        services_.emplace(runtime::Services{
            .secrets = secrets_,
            .data_dir = dir_.path(),
            .paired_identity_types =
                connectors::framework::registration::paired_identity_types(connectors::all())});
    }

    // The namespace is not simply the provider: Page tokens sit under `facebook_page`. The value
    // goes in as raw JSON, so a test can hold a record with a null or absent refresh token.
    void store(const std::string& name_space, const std::string& account, std::string value) {
        secrets_->put("com.brindlecove.desktop." + name_space, account, std::move(value));
    }

    std::expected<CloudUpsertAccountOutcome, CloudAccountSyncError> upsert(
        const std::string& provider, const std::string& identity_type,
        const std::string& account = "acct-1") {
        return cloud_account_sync::cloud_upsert_account_blocking(
            connectors::all(), kBase, "session-1", "ws.1", provider, account, identity_type,
            "Label", server_.client_factory());
    }

    // The item id holds a slash, so an unescaped id would split into two path segments.
    std::expected<MigrationUploadOutcome, MigrationClientError> upload(
        const std::string& provider, const std::string& identity_type) {
        return upload_credential_blocking(connectors::all(), kBase, "session-1", "item/1", provider,
                                          identity_type, "Label", server_.client_factory());
    }

    // Members are destroyed in reverse order, so the services go before the secret store and the
    // directory they were built on.
    testing::TempDir dir_{"brindlecove-upsert"};
    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    testing::FakeServer server_;
};

TEST_F(CloudAccountSyncTest, UpsertCreatesTheIdentityUploadsBothTokensAndPairs) {
    // An expiry of -1 is one second before the epoch and must come out as 1969-12-31T23:59:59Z,
    // not as a missing expiry.
    store("spotify", "oauth_tokens",
          R"({"access_token":"sp-a","refresh_token":"sp-r","expires_at":-1,"scope":""})");
    // The created id carries a slash and must be escaped in the token path built from it; the
    // unknown `extra` key must not spoil the reading.
    server_.on("POST", kCreate, {.status = 201, .body = R"({"id":"pi/7","extra":1})"});
    server_.on("PUT", "/api/v1/platform-identities/pi/7/tokens", {.status = 204});

    EXPECT_EQ(upsert("spotify", "account"), (CloudUpsertAccountOutcome{"pi/7", true}));
    const auto requests = server_.requests();
    // One create, then a PUT for the access token, then one for the refresh token. The stored
    // expiry belongs to the access token, so the refresh token goes up with a null expiry.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/api/v1/workspaces/ws%2E1/platform-identities");
    // Bodies are compared as exact text, so the alphabetical order of the keys is part of the
    // expectation.
    EXPECT_EQ(
        requests[0].body,
        R"({"displayName":"Label","identityType":"account","provider":"spotify","providerAccountId":"acct-1"})");
    EXPECT_EQ(requests[1].target, "/api/v1/platform-identities/pi%2F7/tokens");
    EXPECT_EQ(requests[1].body,
              R"({"expiresAtIso":"1969-12-31T23:59:59Z","token":"sp-a","tokenKind":"access"})");
    EXPECT_EQ(requests[2].body, R"({"expiresAtIso":null,"token":"sp-r","tokenKind":"refresh"})");
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "spotify"), "acct-1");
}

TEST_F(CloudAccountSyncTest, UpsertFailuresAndWhatTheyLeaveBehind) {
    struct Case {
        CannedResponse create;
        CannedResponse put;
        CloudAccountSyncError error;
        std::size_t requests;
    };
    // A 409 is a Conflict when the create gets it, but Rejected when the token PUT does, as the
    // last case shows. An error message from the cloud is taken as it is, even an empty one;
    // without a body the HTTP status is put into words. An id that is a number makes the answer
    // unreadable, which counts as Network.
    const Case cases[] = {
        {{.status = 409, .body = R"({"error":{"message":"exists"}})"},
         {},
         {CloudAccountSyncErrorKind::Conflict, "exists"},
         1},
        {{.status = 409},
         {},
         {CloudAccountSyncErrorKind::Conflict, "Cloud API returned HTTP 409 Conflict"},
         1},
        {{.status = 400, .body = R"({"error":{"message":""}})"},
         {},
         {CloudAccountSyncErrorKind::Rejected, ""},
         1},
        {{.body = R"({"id":7})"}, {}, {CloudAccountSyncErrorKind::Network, ""}, 1},
        {{.body = R"({"id":"pi-1"})"},
         {.status = 409},
         {CloudAccountSyncErrorKind::Rejected, "Cloud API returned HTTP 409 Conflict"},
         2},
    };
    store("instagram", "oauth_tokens", R"({"access_token":"ig-a","expires_at":5,"scope":"s"})");
    for (const Case& c : cases) {
        // A server of its own gives the case a request count that starts at zero.
        testing::FakeServer server;
        server.on("POST", kCreate, c.create);
        server.on("PUT", "/api/v1/platform-identities/pi-1/tokens", c.put);
        auto answer = cloud_account_sync::cloud_upsert_account_blocking(
            connectors::all(), kBase, "session-1", "ws.1", "instagram", "IG1", "business", "Label",
            server.client_factory());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, c.error.kind) << answer.error().message;
        // The wording of a Network failure is left open; the empty message in the table is not an
        // expectation.
        if (c.error.kind != CloudAccountSyncErrorKind::Network) {
            EXPECT_EQ(answer.error().message, c.error.message);
        }
        EXPECT_EQ(server.request_count(), c.requests);
    }
    // The last case had already created its identity in the cloud, yet no failure may leave a
    // pairing behind.
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "instagram"), std::nullopt);
}

// The pairing goes through the session of the connector whose credential was uploaded: after a
// sign-in (a new session begun) or a disconnect (the session ended) during the upload the
// upsert answers the same and pairs nothing.
TEST_F(CloudAccountSyncTest, AnUpsertOvertakenByASignInOrADisconnectPairsNothing) {
    const struct {
        std::string provider;
        std::string identity_type;
    } accounts[] = {{"youtube", "channel"},
                    {"tiktok", "account"},
                    {"spotify", "account"},
                    {"instagram", "business"},
                    {"facebook", "account"}};
    for (const auto& account : accounts) {
        for (const bool disconnect : {false, true}) {
            SCOPED_TRACE(account.provider + (disconnect ? " disconnected" : " signed in"));
            store(account.provider, "oauth_tokens",
                  R"({"access_token":"a","refresh_token":null,"expires_at":1,"scope":""})");
            // The session belongs to the connector and carries over from round to round. The
            // lookup must find one for the pairs listed above, since its result is dereferenced
            // unchecked.
            connectors::framework::SignInGeneration& session =
                *connector_generation(connectors::all(), account.provider, account.identity_type);
            server_.on("POST", kCreate, {.status = 201, .body = R"({"id":"pi-1"})"});
            // The handler runs after the create and before the pairing, which is the moment the
            // test needs. It is registered anew in each round because it holds that round's
            // `session` and `disconnect` by reference.
            server_.on("PUT", "/api/v1/platform-identities/pi-1/tokens", [&](const auto&) {
                if (disconnect) {
                    session.end_generation([] {});
                } else {
                    std::uint64_t signed_in = session.current();
                    (void)session.begin_generation(signed_in, [] { return true; });
                }
                return CannedResponse{.status = 204};
            });
            // The outcome is the same as undisturbed, since the token did reach the cloud; what is
            // given up is the local pairing.
            EXPECT_EQ(upsert(account.provider, account.identity_type),
                      (CloudUpsertAccountOutcome{"pi-1", true}));
            EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), account.provider), std::nullopt);
        }
    }
}

// There are two ways to have no credential: YouTube has a source with nothing stored in it,
// LinkedIn has no source at all. The kind is the same and the message tells them apart. No request
// goes out because the credential is looked up before the identity is created.
TEST_F(CloudAccountSyncTest, UpsertWithoutALocalCredentialSendsNothing) {
    auto nothing = upsert("youtube", "channel");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(),
              (CloudAccountSyncError{CloudAccountSyncErrorKind::NoLocalCredential,
                                     "No local credential stored for provider=youtube "
                                     "identityType=channel"}));
    auto unknown = upsert("linkedin", "account");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              (CloudAccountSyncError{CloudAccountSyncErrorKind::NoLocalCredential,
                                     "No local credential source for provider=linkedin "
                                     "identityType=account"}));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CloudAccountSyncTest, APageUpsertUploadsTheTokenOfThePageItNames) {
    // Page A sits under the bare `page_token` item and page B under an item named after it. Asking
    // for B must not send A's token.
    store("facebook_page", "page_token", R"({"page_id":"A","access_token":"page-a"})");
    store("facebook_page", "page_token:B", R"({"page_id":"B","access_token":"page-b"})");
    server_.on("POST", kCreate, {.body = R"({"id":"pi-1"})"});
    server_.on("PUT", "/api/v1/platform-identities/pi-1/tokens", CannedResponse{});

    EXPECT_TRUE(upsert("facebook", "page", "B"));
    const auto puts = server_.requests_to("/api/v1/platform-identities/pi-1/tokens");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body, R"({"expiresAtIso":null,"token":"page-b","tokenKind":"access"})");
    // The `facebook` pairing names the user account, so uploading a Page must not set it.
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "facebook"), std::nullopt);

    // An unknown Page id must fail and not fall back to the bare item of page A.
    auto missing = upsert("facebook", "page", "C");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CloudAccountSyncErrorKind::NoLocalCredential);
}

TEST_F(CloudAccountSyncTest, UploadSendsTheCredentialWithItsFingerprint) {
    // 258 seconds are 4 minutes and 18 seconds past the epoch, hence 00:04:18 in the body. The
    // same 258 goes into the fingerprint, whose value FingerprintTest pins as well.
    store("spotify", "oauth_tokens",
          R"({"access_token":"sp-a","refresh_token":null,"expires_at":258,"scope":""})");
    server_.on("PUT", "/api/v1/migration/items/item/1/credential",
               {.body = R"({"platformIdentityId":"pi-9"})"});
    EXPECT_EQ(upload("spotify", "account"), (MigrationUploadOutcome{true, "pi-9"}));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v1/migration/items/item%2F1/credential");
    EXPECT_EQ(
        requests[0].body,
        R"({"accessToken":"sp-a","displayName":"Label","expiresAtIso":"1970-01-01T00:04:18Z",)"
        R"("fingerprint":"45cf3046f04c4a3397398328ab21620ee9e50bc96c2e283920534e3a2b8f7021",)"
        R"("identityType":"account","refreshToken":null})");
}

TEST_F(CloudAccountSyncTest, UploadAnswers) {
    store("threads", "oauth_tokens", R"({"access_token":"th-a","expires_at":1,"scope":"s"})");
    struct Case {
        CannedResponse answer;
        std::expected<MigrationUploadOutcome, MigrationClientErrorKind> outcome;
    };
    // An absent and a null identity id both mean success without an id. An empty body or a numeric
    // id is unreadable and counts as Network. A 409 is Rejected here, unlike at the create of an
    // upsert.
    const Case cases[] = {
        {{.body = "{}"}, MigrationUploadOutcome{true, std::nullopt}},
        {{.body = R"({"platformIdentityId":null})"}, MigrationUploadOutcome{true, std::nullopt}},
        {{.body = ""}, std::unexpected(MigrationClientErrorKind::Network)},
        {{.body = R"({"platformIdentityId":3})"},
         std::unexpected(MigrationClientErrorKind::Network)},
        {{.status = 409}, std::unexpected(MigrationClientErrorKind::Rejected)},
    };
    for (const Case& c : cases) {
        testing::FakeServer server;
        server.on("PUT", "/api/v1/migration/items/item/1/credential", c.answer);
        auto answer = upload_credential_blocking(connectors::all(), kBase, "s", "item/1", "threads",
                                                 "account", "L", server.client_factory());
        if (c.outcome) {
            EXPECT_EQ(answer, c.outcome.value());
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind, c.outcome.error());
        }
    }
    ::unsetenv("CLOUD_API_URL");
    // Nothing stored is an outcome here, not an error as it is for the upsert. The cases above
    // used servers of their own, so the count of the fixture's server covers this call alone.
    auto nothing = upload("youtube", "channel");
    EXPECT_EQ(nothing, (MigrationUploadOutcome{false, std::nullopt}));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST(FingerprintTest, HashesTheProviderAndTheLittleEndianExpiry) {
    // 258 is 0x0102, so its two low bytes differ (02 then 01 in little-endian order) and a change
    // of byte order would change the hash.
    EXPECT_EQ(fingerprint("spotify", 258),
              "45cf3046f04c4a3397398328ab21620ee9e50bc96c2e283920534e3a2b8f7021");
    // A missing expiry hashes as 0, so the fingerprint cannot tell the two apart; -1 stays
    // distinct.
    EXPECT_EQ(fingerprint("facebook", std::nullopt), fingerprint("facebook", 0));
    EXPECT_NE(fingerprint("facebook", -1), fingerprint("facebook", 0));
    EXPECT_EQ(fingerprint("", std::nullopt).size(), 64u);
}

}  // namespace
}  // namespace brindlecove::migration

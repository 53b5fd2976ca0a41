#include "connectors/all.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/headless_context.hpp"
#include "app/startup.hpp"
#include "connectors/framework/state.hpp"
#include "page/assets/table.hpp"
#include "runtime/env.hpp"
#include "testing/fake_connector.hpp"

namespace brindlecove::connectors {
namespace {

using framework::ConnectorRegistryState;
using framework::oauth_coordinator::OAuthCoordinator;
using framework::registration::AdapterContext;
using framework::registration::Registration;
using testing::fake_manifest;
using testing::FakeConnector;

std::vector<std::string> ids(const framework::registry::ConnectorRegistry& r) {
    std::vector<std::string> out;
    for (const auto* a : r.list()) {
        out.push_back(a->manifest().id);
    }
    return out;
}

std::shared_ptr<const support::http::ClientFactory> production_http() {
    return std::make_shared<const support::http::ClientFactory>(
        support::http::ClientFactory::production());
}

TEST(StartupRegistryTest, StopsAtTheFirstRefusedRegistration) {
    std::vector<std::string> constructed;
    auto coordinator = std::make_shared<OAuthCoordinator>();
    std::vector<Registration> registrations;
    for (const char* id : {"facebook", "instagram", "Threads", "youtube", "tiktok"}) {
        registrations.push_back(
            {.key = id, .make_adapter = [id, &constructed, coordinator](const AdapterContext& c) {
                 EXPECT_EQ(c.data_dir, "/data");
                 EXPECT_EQ(c.coordinator, coordinator);
                 constructed.push_back(id);
                 return std::make_unique<FakeConnector>(fake_manifest(id), c.coordinator);
             }});
    }
    // A registration without an adapter is passed over.
    registrations.insert(registrations.begin() + 1, Registration{.key = "no_adapter"});
    const auto registry = framework::registration::build_registry(
        registrations, AdapterContext{"/data", coordinator, production_http()});
    EXPECT_EQ(ids(*registry), (std::vector<std::string>{"facebook", "instagram"}));
    EXPECT_EQ(constructed, (std::vector<std::string>{"facebook", "instagram", "Threads"}));
}

TEST(StartupRegistryTest, ManagedOnlyWithADataDirectory) {
    auto coordinator = std::make_shared<OAuthCoordinator>();
    {
        brindlecove::commands::StateManager state;
        app::HeadlessContext app({.data_dir = std::filesystem::path("/data")});
        app::startup::manage_connector_registry(state, app, coordinator, all(), production_http());
        const auto managed = state.try_get<ConnectorRegistryState>();
        ASSERT_NE(managed, nullptr);
        // Facebook, Instagram, Threads, YouTube, TikTok, X, Spotify and the LinkedIn scaffold are
        // the adapters so far, in registration order; the scaffold comes last.
        EXPECT_EQ(ids(*managed->registry),
                  (std::vector<std::string>{"facebook", "instagram", "threads", "youtube", "tiktok",
                                            "x", "spotify", "linkedin"}));
        ASSERT_NE(managed->registrations, nullptr);
        EXPECT_EQ(managed->registrations->size(), all().size());
    }
    {
        brindlecove::commands::StateManager state;
        app::HeadlessContext app({});
        app::startup::manage_connector_registry(state, app, coordinator, all(), production_http());
        EXPECT_EQ(state.try_get<ConnectorRegistryState>(), nullptr);
    }
}

TEST(RegistrationsTest, EveryConnectorOnceInStartupOrder) {
    std::vector<std::string> keys;
    for (const auto& registration : all())
        keys.emplace_back(registration.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"facebook", "instagram", "threads", "youtube",
                                              "tiktok", "x", "spotify", "linkedin",
                                              "spotify_artist", "facebook_personal"}));
    // A registration with a manifest carries its own key as the manifest's id.
    for (const auto& registration : all()) {
        if (registration.manifest) {
            EXPECT_EQ(registration.manifest().id, registration.key);
        }
    }
    const auto readers = framework::registration::cache_readers(all());
    // Every family the cloud renews names its account in its cache.
    EXPECT_EQ(readers.size(), 5u);
    EXPECT_TRUE(readers.contains("facebook"));
    EXPECT_TRUE(readers.contains("instagram"));
    EXPECT_TRUE(readers.contains("tiktok"));
    EXPECT_TRUE(readers.contains("youtube"));
    EXPECT_TRUE(readers.contains("spotify"));
}

// Which connectors the cloud pulls, pairs and keeps credentials of, by their facets. A connector
// the pull stores into may be given another account's set: it has a fresh start and a sign-in
// generation, or the pull would keep the old account's state beside the new set.
TEST(RegistrationsTest, TheCloudPullsOnlyConnectorsThatCanStartFromNothing) {
    std::vector<std::string> kept;
    std::vector<std::string> pulled;
    for (const auto& registration : all()) {
        const auto& cloud = registration.cloud;
        if (cloud.provider.empty()) {
            EXPECT_TRUE(cloud.credentials.empty()) << registration.key;
            EXPECT_FALSE(cloud.pulled || cloud.paired) << registration.key;
            continue;
        }
        kept.emplace_back(registration.key);
        EXPECT_FALSE(cloud.credentials.empty()) << registration.key;
        EXPECT_TRUE(cloud.sign_in_generation) << registration.key;
        EXPECT_TRUE(!cloud.paired || cloud.pulled) << registration.key;
        for (const auto& credential : cloud.credentials)
            EXPECT_TRUE(credential.scope && credential.load && credential.save) << registration.key;
        if (cloud.pulled) {
            pulled.emplace_back(registration.key);
            EXPECT_TRUE(registration.forget_account) << registration.key;
        }
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"facebook", "instagram", "threads", "youtube",
                                              "tiktok", "x", "spotify", "facebook_personal"}));
    EXPECT_EQ(pulled, (std::vector<std::string>{"facebook", "instagram", "youtube", "tiktok",
                                                "spotify", "facebook_personal"}));
    EXPECT_EQ(framework::registration::paired_providers(all()),
              (std::set<std::string, std::less<>>{"facebook", "instagram", "spotify", "tiktok",
                                                  "youtube"}));
}

// What start-up takes from the registrations: the settings whose absence it names (one
// application id per connector whose sign-in needs one) and the certificate and key variables of
// the local callbacks over HTTPS that it points at the localhost pair, each a setting that a
// `.env` file may set.
TEST(RegistrationsTest, TheyNameTheSettingsStartUpChecksAndDefaults) {
    const auto is_setting = [](std::string_view name) {
        return std::ranges::find(runtime::env::kSettingNames, name) !=
               runtime::env::kSettingNames.end();
    };
    for (const auto& registration : all()) {
        for (std::string_view name : registration.required_settings) {
            EXPECT_TRUE(is_setting(name)) << registration.key << ": " << name;
            if (registration.manifest) {
                const auto keys = registration.manifest().required_config_keys;
                EXPECT_TRUE(std::ranges::find(keys, name) != keys.end())
                    << registration.key << ": " << name;
            }
        }
        const auto& tls = registration.tls_variables;
        EXPECT_TRUE(tls.empty() || (tls.size() == 2 && tls[0].ends_with("_OAUTH_TLS_CERT_PATH") &&
                                    tls[1].ends_with("_OAUTH_TLS_KEY_PATH")))
            << registration.key;
        for (std::string_view name : tls)
            EXPECT_TRUE(is_setting(name)) << registration.key << ": " << name;
    }
    const auto required = framework::registration::required_settings(all());
    EXPECT_EQ(std::set<std::string_view>(required.begin(), required.end()),
              (std::set<std::string_view>{"GOOGLE_YOUTUBE_CLIENT_ID", "FACEBOOK_PAGE_APP_ID",
                                          "FACEBOOK_PERSONAL_APP_ID", "INSTAGRAM_META_APP_ID",
                                          "THREADS_APP_ID", "TIKTOK_CLIENT_KEY", "X_CLIENT_ID",
                                          "SPOTIFY_CLIENT_ID"}));
    const auto tls = framework::registration::tls_variables(all());
    EXPECT_EQ(std::set<std::string_view>(tls.begin(), tls.end()),
              (std::set<std::string_view>{
                  "FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH", "FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH",
                  "FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH", "FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH",
                  "THREADS_OAUTH_TLS_CERT_PATH", "THREADS_OAUTH_TLS_KEY_PATH",
                  "TIKTOK_OAUTH_TLS_CERT_PATH", "TIKTOK_OAUTH_TLS_KEY_PATH",
                  "X_OAUTH_TLS_CERT_PATH", "X_OAUTH_TLS_KEY_PATH"}));
}

// The paired identity type is the facet's own, and names one of its credentials.
TEST(RegistrationsTest, APairedIdentityTypeIsOneTheFacetKeeps) {
    for (const auto& registration : all()) {
        const auto& cloud = registration.cloud;
        if (!cloud.paired_identity_type)
            continue;
        EXPECT_TRUE(cloud.paired) << registration.key;
        EXPECT_NE(framework::cloud_facet::credential_for(cloud, *cloud.paired_identity_type),
                  nullptr)
            << registration.key;
    }
    EXPECT_EQ(framework::registration::paired_identity_types(all()),
              (std::map<std::string, std::string, std::less<>>{{"facebook", "account"}}));
}

// The text of the page's file `/assets/index-<hash><extension>` in the embedded page: its module
// (ui/scripts/ joined) for ".js", its style sheet (ui/assets/index.css) for ".css".
std::string page_asset(std::string_view extension) {
    const page::assets::Table& table = page::assets::embedded();
    const auto asset = std::ranges::find_if(table.assets, [extension](const auto& entry) {
        return entry.path.starts_with("/assets/index-") && entry.path.ends_with(extension);
    });
    EXPECT_NE(asset, table.assets.end()) << extension;
    if (asset == table.assets.end())
        return {};
    const auto bytes = table.get(asset->path);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The first group of each match of `pattern` in `text`, with the second (empty without one).
std::map<std::string, std::string> matches(const std::string& text, const std::regex& pattern) {
    std::map<std::string, std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.emplace((*it)[1].str(), it->size() > 2 ? (*it)[2].str() : std::string());
    return found;
}

std::set<std::string> keys_of(const std::map<std::string, std::string>& map) {
    std::set<std::string> keys;
    for (const auto& [key, value] : map)
        keys.insert(key);
    return keys;
}

// The text of `script` from `opening` up to the line that closes it with `closing` at the start.
std::string block(const std::string& script, std::string_view opening, std::string_view closing) {
    const auto start = script.find(opening);
    EXPECT_NE(start, std::string::npos) << opening;
    if (start == std::string::npos)
        return {};
    const auto end = script.find(fmt::format("\n{}", closing), start);
    return script.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The name a person knows a connector by: its manifest's, or, for one without a manifest, that
// of the connector whose key its cloud provider is.
std::string display_name(const Registration& registration) {
    if (registration.manifest)
        return registration.manifest().display_name;
    for (const auto& other : all()) {
        if (other.manifest && other.key == registration.cloud.provider)
            return other.manifest().display_name;
    }
    return {};
}

// The page's migration form lists its providers and identity types itself, in the order and
// with the labels it shows: it offers every provider whose credentials the cloud keeps, by the
// name its connector is known by, and every identity type a facet names, and nothing else.
TEST(RegistrationsTest, TheMigrationFormOffersEveryProviderAndIdentityTypeTheFacetsKeep) {
    const std::string text = page_asset(".js");
    // The body of the form's `select` named `name`, after its name: up to the next control.
    const auto select_of = [&text](std::string_view name) {
        const std::string marker = fmt::format(R"({{ name: "{}" }})", name);
        const auto start = text.find(marker);
        EXPECT_NE(start, std::string::npos) << name;
        if (start == std::string::npos)
            return std::string();
        const auto body = start + marker.size();
        return text.substr(body, text.find("const migrate", body) - body);
    };

    std::map<std::string, std::string> providers;
    std::set<std::string> identity_types{"account"};
    for (const auto& registration : all()) {
        if (registration.cloud.credentials.empty())
            continue;
        providers.emplace(registration.cloud.provider, display_name(registration));
        for (const auto& credential : registration.cloud.credentials) {
            if (credential.identity_type)
                identity_types.emplace(*credential.identity_type);
        }
    }
    EXPECT_EQ(matches(select_of("provider"), std::regex(R"re((\w+): "([^"]+)")re")), providers);
    EXPECT_EQ(keys_of(matches(select_of("identityType"), std::regex(R"re(value: "(\w+)")re"))),
              identity_types);
}

// The connectors the Accounts tab shows a card of with their own snapshot: each enabled one of
// the registry, and each without an adapter whose credentials the cloud keeps (its card drives
// its own commands). The page keeps for each an entry in the lists below, written by hand.
std::vector<const Registration*> connectors_with_a_card() {
    std::vector<const Registration*> shown;
    for (const auto& registration : all()) {
        const bool listed =
            registration.make_adapter && registration.manifest && registration.manifest().enabled;
        const bool own = !registration.make_adapter && !registration.cloud.credentials.empty();
        if (listed || own)
            shown.push_back(&registration);
    }
    return shown;
}

TEST(RegistrationsTest, ThePageKeepsAnEntryOfEveryConnectorItShows) {
    const std::string script = page_asset(".js");
    const std::string style = page_asset(".css");
    const std::string providers = block(script, "const PROVIDERS = {", "};");
    // Each list the page keeps by hand, and the pattern of a connector's entry in it.
    const struct {
        std::string_view list;
        std::string text;
        std::function<std::string(const Registration&)> entry;
    } lists[] = {
        {"PROVIDERS (ui/scripts/connectors.js)", providers,
         [](const Registration& r) { return fmt::format(R"(\n  {}: \{{)", r.key); }},
        {"VIEWS (ui/scripts/snapshots.js)", block(script, "const VIEWS = {", "};"),
         [](const Registration& r) { return fmt::format(R"(\n  {}\(d\) \{{)", r.key); }},
        // By the name the person knows it by: the hosts are the page's own.
        {"HOST_OWNERS (ui/scripts/tools.js)", block(script, "const HOST_OWNERS = [", "];"),
         [](const Registration& r) {
             const std::regex special(R"([\\^$.|?*+()\[\]{}])");
             return fmt::format(R"(, "{}"\],)",
                                std::regex_replace(display_name(r), special, R"(\$&)"));
         }},
        {"ui/assets/index.css", style,
         [](const Registration& r) { return fmt::format(R"(\n\.provider-{}[ ,])", r.key); }},
    };
    const auto shown = connectors_with_a_card();
    ASSERT_FALSE(shown.empty());
    for (const auto& [list, text, entry] : lists) {
        ASSERT_FALSE(text.empty()) << list;
        for (const Registration* registration : shown) {
            EXPECT_TRUE(std::regex_search(text, std::regex(entry(*registration))))
                << list << " has no entry of " << registration->key;
        }
    }
    // Every card the page has a provider of is one of these.
    for (const std::string& key : keys_of(matches(providers, std::regex(R"(\n  (\w+): \{)")))) {
        EXPECT_TRUE(std::ranges::any_of(shown, [&key](const Registration* registration) {
            return registration->key == key;
        })) << key;
    }

    // A PROVIDERS entry names the connector's own commands, each in the command table, and the
    // provider and identity type its account is added to the cloud workspace as: the facet's
    // provider, and an identity type one of its credentials keeps (`account` for one that
    // keeps every type).
    std::set<std::string> commands;
    const auto table = app::build_command_table();
    for (const auto& row : table.rows())
        commands.emplace(row.name);
    for (const Registration* registration : shown) {
        const std::string key(registration->key);
        const auto start = providers.find(fmt::format("\n  {}: {{", key));
        if (start == std::string::npos)
            continue;
        std::smatch after;
        const std::string rest = providers.substr(start + 1);
        const std::string body = std::regex_search(rest, after, std::regex(R"(\n  \w+: \{)"))
                                     ? rest.substr(0, static_cast<std::size_t>(after.position()))
                                     : rest;
        const auto fields = matches(body, std::regex(R"re((\w+): "(\w+)")re"));
        for (const std::string_view field : {"snapshot", "login", "sync", "restore", "renew",
                                             "disconnect", "health", "settingsProblem"}) {
            const auto named = fields.find(std::string(field));
            const bool optional = field == "health" || field == "settingsProblem";
            if (named == fields.end()) {
                EXPECT_TRUE(optional) << key << " names no " << field << " command";
                continue;
            }
            EXPECT_TRUE(named->second.starts_with(key + "_") && commands.contains(named->second))
                << key << "." << field << ": " << named->second;
        }
        const auto& facet = registration->cloud;
        if (facet.credentials.empty())
            continue;
        const auto provider = fields.find("provider");
        const auto identity_type = fields.find("identityType");
        ASSERT_TRUE(provider != fields.end() && identity_type != fields.end()) << key;
        EXPECT_EQ(provider->second, facet.provider) << key;
        const auto* credential =
            framework::cloud_facet::credential_for(facet, identity_type->second);
        EXPECT_TRUE(credential &&
                    credential->identity_type.value_or("account") == identity_type->second)
            << key << ": " << identity_type->second;
    }
}

}  // namespace
}  // namespace brindlecove::connectors

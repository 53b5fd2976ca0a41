#include "connectors/tiktok/registration.hpp"

#include "connectors/tiktok/adapter.hpp"
#include "connectors/tiktok/cache.hpp"
#include "connectors/tiktok/command_rows.hpp"
#include "connectors/tiktok/flow.hpp"
#include "connectors/tiktok/publish_run_commands.hpp"
#include "connectors/tiktok/store.hpp"

namespace brindlecove::connectors::tiktok {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row({"tiktok",
                                          "TikTok",
                                          "Profile and recent videos.",
                                          true,
                                          OAuthType::AuthorizationCodePkceCustom,
                                          CallbackScheme::Https,
                                          53686,
                                          framework::manifest::kReadOnlyRefresh,
                                          ProductionReadiness::Production,
                                          PrivacyClassification::ThirdPartyData,
                                          {"TIKTOK_CLIENT_KEY"},
                                          std::nullopt});
}

namespace {

// The scope a set brought from the cloud is stored with.
constexpr std::string_view kCloudScope =
    "user.info.basic,user.info.profile,user.info.stats,video.list,video.upload,video.publish";

}  // namespace

framework::registration::Registration registration() {
    return {
        .key = "tiktok",
        .manifest = &manifest,
        .required_settings = {"TIKTOK_CLIENT_KEY"},
        .tls_variables = {"TIKTOK_OAUTH_TLS_CERT_PATH", "TIKTOK_OAUTH_TLS_KEY_PATH"},
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
        .cached_account = &cache::cached_account,
        .forget_account = framework::registration::fresh_start<&flow::start_from_nothing>(),
        .end_runs = &flow::end_runs_for_pull,
        // The clearing ends the publishing runs for good, each job saying that the clearing
        // stopped it (the job store's generation, ended first, keeps it from being stored, and
        // an open page still hears it); the clearing goes on once none of their requests is
        // under way.
        .end_generation =
            [](const std::function<void()>& steps) {
                const auto ended =
                    commands::end_running_publish_runs(commands::StopCause::Clearing);
                steps();
                for (const auto& gate : ended)
                    gate->wait_idle();
            },
        .cloud =
            {
                .provider = "tiktok",
                .pulled = true,
                .paired = true,
                .credentials = {framework::cloud_facet::token_set<
                    types::TikTokTokenSet, &store::load_tokens, &store::save_tokens>(
                    std::nullopt, [] { return std::string(kCloudScope); })},
                .sign_in_generation = &flow::sign_in_generation,
            },
    };
}

}  // namespace brindlecove::connectors::tiktok

/*
 * Signs a user in through the cloud's broker and returns the token set without storing it.
 * acquire_tokens_brokered clears the cancel flag and logs a failure; in between, sign_in checks
 * the cloud address, the keyring and the cloud session, then runs a SignIn. That opens a request,
 * sends the browser to it and polls the claim address until there is a token set, a final refusal,
 * a cancel or a timeout. Unless the seams bring their own, the cancel flag, clock, sleeper and
 * application handle are the process's shared ones.
 */
#include "connectors/framework/broker/broker.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "connectors/framework/cloud_client.hpp"
#include "connectors/framework/loopback.hpp"
#include "connectors/framework/token_store.hpp"
#include "runtime/cloud_config.hpp"
#include "runtime/logging/log.hpp"
#include "runtime/services.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::framework::broker {

namespace {

namespace http = support::http;
namespace json = support::json;

using cloud_client::CloudClient;

constexpr std::string_view kTarget = "brindlecove_desktop_lib::connector_core::broker";

BrokerError fail(BrokerErrorKind kind, std::string_view message) {
    return BrokerError{kind, std::string(message)};
}

BrokerError unreadable(const json::Error& error) {
    return fail(BrokerErrorKind::Other,
                fmt::format("{}{}", messages::kUnreadablePrefix, error.to_string()));
}

// The cloud's answer to one POST, with its body as text: a body that could not be read counts
// as empty. No answer (or a request that could not be formed): Network with the client's error.
std::expected<http::Response, BrokerError> exchange(const CloudClient& cloud, std::string url,
                                                    http::Body body) {
    // The status is passed on unjudged, so each caller has to check it before reading the body.
    auto answer = cloud.send(http::Method::Post, std::move(url), std::move(body));
    if (!answer)
        return std::unexpected(fail(BrokerErrorKind::Network, answer.error().message));
    return std::move(answer->response);
}

// Whether the text writes a host after its scheme: "scheme://" and then something other than a
// path, query or fragment. The parser, like a browser, reads "https:///x" and "https:/x" as
// having the host x; an address the cloud wrote that way is not taken.
bool writes_host(std::string_view address) {
    const std::size_t colon = address.find(':');
    // substr cannot throw here: colon is a valid index, so colon + 1 is at most the size, where
    // substr gives an empty view.
    if (colon == std::string_view::npos || address.substr(colon + 1, 2) != "//") {
        return false;
    }
    const std::size_t host = colon + 3;
    return host < address.size() && address.find_first_of("/\\?#", host) != host;
}

// The sign-in address to open: https, with a host and without user information, as the parser
// wrote it back, so that the browser is given exactly what was checked.
std::expected<std::string, BrokerError> authorize_address(std::string_view address) {
    const auto parsed = support::url::parse(address);
    if (!parsed || parsed->scheme != "https") {
        return std::unexpected(fail(BrokerErrorKind::Other, messages::kAuthorizeUrlNotHttps));
    }
    if (!parsed->host || !writes_host(address)) {
        return std::unexpected(fail(BrokerErrorKind::Other, messages::kAuthorizeUrlNoHost));
    }
    if (parsed->user || parsed->password) {
        return std::unexpected(fail(BrokerErrorKind::Other, messages::kAuthorizeUrlUserInfo));
    }
    return parsed->href;
}

// One run of a sign-in. It holds the provider as a view and the cloud client, cancel flag, clock
// and sleeper by reference, so these must outlive it; sign_in creates it as a temporary and runs
// it within the same statement.
class SignIn {
  public:
    // Members are initialised in declaration order, and app_, clock_ and sleeper_ may read
    // services_, so services_ has to stay declared before them.
    SignIn(std::string_view provider, const CloudClient& cloud, const Seams& seams)
        : provider_(provider),
          cloud_(cloud),
          services_(runtime::services()),
          app_(seams.app ? seams.app : services_->app),
          cancel_(seams.cancel != nullptr ? *seams.cancel : cancel_requested()),
          clock_(seams.clock != nullptr ? *seams.clock : *services_->clock),
          sleeper_(seams.sleeper != nullptr ? *seams.sleeper : *services_->sleeper),
          deadline_after_open_(seams.deadline),
          peer_owner_(seams.peer_owner ? seams.peer_owner : support::socket_owner::peer_owner) {}

    // Opens the request, shows it in the browser, then polls. one_time stays in scope for the
    // whole loop because every round asks for its state.
    SignInResult run() {
        auto opened = open_request();
        if (!opened)
            return std::unexpected(std::move(opened.error()));

        const auto address = authorize_address(opened->authorize_url);
        if (!address)
            return std::unexpected(address.error());
        // The browser's command line is every local user's to read, and the address names the
        // request: the browser is given a one-time address of ours that redirects the user's own
        // browser to it once.
        auto one_time = loopback::open_one_time_address(
            *address, {.connector = provider_, .provider = "Brindlecove Cloud"},
            {.peer_owner = peer_owner_});
        if (!one_time)
            return std::unexpected(fail(BrokerErrorKind::Other, one_time.error().message));
        if (auto shown = app_handle::open_authorize_url(one_time->address(), app_); !shown)
            return std::unexpected(fail(BrokerErrorKind::Other, shown.error()));

        // Time starts counting once the browser has been asked to open, so a slow opening request
        // takes nothing from the user. The monotonic clock keeps a change of the system time from
        // moving the deadline.
        const auto deadline = clock_.monotonic_now() + deadline_after_open_;
        // The request id comes from the cloud and is encoded as a single path segment, so that an
        // id such as a/b cannot add a segment to the claim path.
        const std::string claim_url =
            fmt::format("{}/api/v1/oauth-broker/requests/{}/claim", cloud_.base(),
                        support::url::encode_path_segment(opened->request_id));
        // The deadline is tested after a claim, so at least one claim is sent. Leaving request
        // time aside, a 10 s deadline with 3 s waits claims at 0, 3, 6, 9 and 12 s, and the claim
        // at 12 s ends in TimedOut if it is still pending.
        for (;;) {
            // A cancel is looked at only here, so one given during a claim takes effect in the
            // next round; if that claim brings the tokens, they are returned all the same.
            if (cancel_.consume())
                return std::unexpected(fail(BrokerErrorKind::Cancelled, messages::kCancelled));
            if (one_time->state() == loopback::OneTimeAddress::State::Misused)
                return std::unexpected(fail(BrokerErrorKind::Other, loopback::kOneTimeMisused));
            auto answer = exchange(cloud_, claim_url, std::monostate{});
            // A claim without an answer ends the sign-in, whereas a 429 or 5xx answer is tried
            // again.
            if (!answer)
                return std::unexpected(std::move(answer.error()));

            std::chrono::milliseconds wait{0};
            const int status = answer->status;
            if (status == 200) {
                auto claimed = json::from_text<ClaimSuccessBody>(answer->body);
                if (!claimed)
                    return std::unexpected(unreadable(claimed.error()));
                // Reached only with a readable token set, so a failed sign-in leaves the main
                // window where it is.
                app_handle::focus_main_window(app_);
                return std::move(claimed->token_set);
            } else if (status == 202) {
                // Still pending: the user has not finished in the browser.
                wait = kPendingWait;
            } else if (status == 409) {
                return std::unexpected(
                    fail(BrokerErrorKind::Failed, ErrorDetailBody::from_body(answer->body)
                                                      .into_message(messages::kFailedFallback)));
            } else if (status == 410) {
                // An expired link is reported with the same kind as a user's cancel; only the
                // message differs.
                return std::unexpected(fail(BrokerErrorKind::Cancelled, messages::kLinkExpired));
            } else if (status == 429 || (status >= 500 && status <= 599)) {
                // These statuses say nothing final about the request, so it is claimed again until
                // the deadline.
                wait = kTryAgainWait;
            } else {
                return std::unexpected(fail(BrokerErrorKind::Rejected,
                                            ErrorDetailBody::from_body(answer->body)
                                                .into_message(messages::kRejectedFallback)));
            }

            if (clock_.monotonic_now() >= deadline)
                return std::unexpected(fail(BrokerErrorKind::TimedOut, messages::kTimedOut));
            sleeper_.sleep_for(wait);
        }
    }

  private:
    // Creates the request at the cloud for this provider. Unlike a claim, it is sent once: a 5xx
    // answer here ends the sign-in.
    std::expected<CreateRequestResponse, BrokerError> open_request() const {
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["provider"] = std::string(provider_);
        auto answer =
            exchange(cloud_, fmt::format("{}/api/v1/oauth-broker/requests", cloud_.base()),
                     http::JsonBody{json::dump(body)});
        if (!answer)
            return std::unexpected(std::move(answer.error()));

        // Has to come before the range test below, which would report a 503 as Rejected.
        if (answer->status == 503) {
            return std::unexpected(fail(BrokerErrorKind::NotConfigured,
                                        ErrorDetailBody::from_body(answer->body)
                                            .into_message(messages::kNotConfiguredFallback)));
        }
        if (answer->status < 200 || answer->status > 299) {
            return std::unexpected(
                fail(BrokerErrorKind::Rejected, ErrorDetailBody::from_body(answer->body)
                                                    .into_message(messages::kRejectedFallback)));
        }
        auto opened = json::from_text<CreateRequestResponse>(answer->body);
        if (!opened)
            return std::unexpected(unreadable(opened.error()));
        return std::move(*opened);
    }

    std::string_view provider_;
    const CloudClient& cloud_;
    // Shared ownership keeps the services alive for the run, as clock_ and sleeper_ may refer to
    // objects reached through them.
    const std::shared_ptr<const runtime::Services> services_;
    const platform::AppHandle app_;
    CancelFlag& cancel_;
    const support::Clock& clock_;
    support::Sleeper& sleeper_;
    const std::chrono::milliseconds deadline_after_open_;
    const loopback::PeerOwner peer_owner_;
};

// Checks run from local to remote: no request goes to the cloud until its address, a writable
// keyring and a session token are all there.
SignInResult sign_in(const std::filesystem::path& data_dir, std::string_view provider,
                     const http::ClientFactory& http, const Seams& seams) {
    std::optional<std::string> base = runtime::cloud_config::cloud_api_url();
    if (!base)
        return std::unexpected(fail(BrokerErrorKind::NoCloudSession, messages::kNoCloudAddress));

    // A sign-in that could not be kept is not started: the keyring is asked first, before the
    // cloud session (which a locked keyring hides, as if the person had not signed in there).
    const runtime::secure_store::SecureStore keyring(seams.secrets ? seams.secrets
                                                                   : runtime::services()->secrets);
    if (auto writable = token_store::can_save(keyring, provider); !writable) {
        BrokerError refused = fail(BrokerErrorKind::Other, writable.error().message);
        // Carried over separately because the kind Other alone would not tell a locked keyring
        // from other failures.
        refused.locked = writable.error().locked;
        return std::unexpected(std::move(refused));
    }

    std::optional<std::string> token = seams.store != nullptr
                                           ? cloud_session_token(*seams.store, data_dir)
                                           : cloud_session_token(data_dir);
    if (!token)
        return std::unexpected(fail(BrokerErrorKind::NoCloudSession, messages::kNoSession));

    // One client serves the opening request and every claim.
    auto cloud = CloudClient::make(http, std::move(*base), std::move(*token), kRequestTimeout);
    if (!cloud)
        return std::unexpected(fail(BrokerErrorKind::Network, cloud.error().message));

    // cloud lives in this frame until run returns, which the reference held by SignIn relies on.
    return SignIn(provider, *cloud, seams).run();
}

}  // namespace

// An unreadable body, such as an HTML error page, gives an empty record instead of a second error,
// so into_message then answers with the fallback.
ErrorDetailBody ErrorDetailBody::from_body(std::string_view body) {
    auto read = json::from_text<ErrorDetailBody>(body);
    return read ? std::move(*read) : ErrorDetailBody{};
}

// detail wins over message, and the fallback serves only when both are absent: detail "no seat"
// with message "refused" gives "no seat". A detail that is present but empty is still chosen. The
// cloud's text goes through cut_peer_text, our own fallback does not.
std::string ErrorDetailBody::into_message(std::string_view fallback) && {
    if (detail)
        return support::text::cut_peer_text(*detail);
    if (message)
        return support::text::cut_peer_text(*message);
    return std::string(fallback);
}

std::string_view kind_name(BrokerErrorKind kind) {
    switch (kind) {
        case BrokerErrorKind::NoCloudSession:
            return "NoCloudSession";
        case BrokerErrorKind::Network:
            return "Network";
        case BrokerErrorKind::NotConfigured:
            return "NotConfigured";
        case BrokerErrorKind::Rejected:
            return "Rejected";
        case BrokerErrorKind::Failed:
            return "Failed";
        case BrokerErrorKind::Cancelled:
            return "Cancelled";
        case BrokerErrorKind::TimedOut:
            return "TimedOut";
        case BrokerErrorKind::Other:
            return "Other";
    }
    // Reached only by a value outside the enumeration. With no default case in the switch,
    // compilers can warn when a new kind lacks a name.
    return "Other";
}

// The flag is created on the first call and is the same object for the whole process, so a cancel
// from another part of the program reaches the polling loop.
CancelFlag& cancel_requested() {
    static CancelFlag flag;
    return flag;
}

SignInResult acquire_tokens_brokered(const std::filesystem::path& data_dir,
                                     std::string_view provider,
                                     const support::http::ClientFactory& http, const Seams& seams) {
    // A cancel given while no brokered sign-in ran is forgotten.
    (seams.cancel != nullptr ? *seams.cancel : cancel_requested()).clear();

    // Runs after the clearing above, so a cancel that arrives during the early checks is kept and
    // ends the sign-in in the first polling round.
    SignInResult result = sign_in(data_dir, provider, http, seams);
    if (!result) {
        runtime::logging::error(
            kTarget, fmt::format("{}{}", messages::kLogPrefix, result.error().message),
            {{"connector", provider}, {"kind", kind_name(result.error().kind)}});
    }
    return result;
}

// A store failure, a missing entry, unreadable JSON and a blank token all answer nothing, so the
// caller cannot tell them apart and reports each as no session.
std::optional<std::string> cloud_session_token(runtime::local_store::LocalStore& store,
                                               const std::filesystem::path& data_dir) {
    auto stored = store.load(data_dir, kCloudSessionNamespace);
    // The second test looks at the optional inside the result: the load worked but found no entry.
    if (!stored || !*stored)
        return std::nullopt;
    auto session = json::from_text<StoredCloudSession>(**stored);
    // Trimming serves only this test; the token is returned as stored, with any surrounding
    // spaces.
    if (!session || support::text::trim(session->token).empty())
        return std::nullopt;
    return std::move(session->token);
}

std::optional<std::string> cloud_session_token(const std::filesystem::path& data_dir) {
    return cloud_session_token(runtime::local_store::process_store(), data_dir);
}

}  // namespace brindlecove::connectors::framework::broker

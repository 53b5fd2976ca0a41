#pragma once

// Pairing codes for the product's web interface: the page shows a short code and a QR code
// that opens the web app's pairing page with a random token. One challenge is live at a time;
// at most 8 codes are issued within any 600 seconds; a challenge expires 300 seconds after it
// was made. Nothing is stored on disk and no network call is made.
//
// The three operations run on the main thread within the page's call and are serialised by the
// state's mutex.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/clock.hpp"

namespace brindlecove::device_trust::pairing {

inline constexpr std::int64_t kChallengeLifetimeSecs = 300;
// Issue times from 0 to 599 seconds old count against the limit.
inline constexpr std::int64_t kRateWindowSecs = 600;
inline constexpr std::size_t kMaxCodesPerWindow = 8;
inline constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

struct Challenge {
    std::string challenge_id;
    std::string code;
    std::string qr_payload;
    std::int64_t expires_at = 0;  // Unix seconds
    bool cancelled = false;
};

struct WebLoginStore {
    // Unix seconds of each code issued, oldest first; pruned when a code is requested.
    std::deque<std::int64_t> issue_times;
    std::optional<Challenge> current;
};

// The managed pairing state: created empty at start-up, alive for the whole process.
class WebLoginState {
  public:
    explicit WebLoginState(const support::Clock& clock = support::system_clock())
        : clock_(&clock) {}

    // The current time in whole Unix seconds; a clock before 1970 counts as 0.
    std::int64_t now() const;

    std::mutex mutex;
    WebLoginStore store;

  private:
    const support::Clock* clock_;
};

enum class ChallengeStatus { pending, expired, cancelled };

struct ChallengeDto {
    std::string challenge_id;
    std::string code;
    std::string qr_payload;
    ChallengeStatus status = ChallengeStatus::pending;
    std::int64_t expires_at_epoch_ms = 0;
    std::int64_t server_now_epoch_ms = 0;
};
void to_json(nlohmann::ordered_json& out, const ChallengeDto& dto);

enum class WebLoginErrorKind { RateLimited, NotFound, Unavailable };

struct WebLoginError {
    WebLoginErrorKind kind;
    std::string message;
};
// {"kind": the kind's name, "message": the text}.
void to_json(nlohmann::ordered_json& out, const WebLoginError& error);

inline constexpr std::string_view kNotConnected =
    "Web Interface Login will be available after the Brindlecove web app is connected.";
inline constexpr std::string_view kInvalidAddress =
    "Web Interface Login is not configured with a valid secure web address.";
inline constexpr std::string_view kRateLimited =
    "Too many pairing codes requested. Try again in a few minutes.";
inline constexpr std::string_view kNotFound = "This pairing code is no longer active.";

// The web app address from `WEB_APP_URL`, read now (trimmed, trailing slashes removed), or the
// error for an unset or invalid value.
std::expected<std::string, WebLoginError> web_app_url();

ChallengeDto to_dto(const Challenge& challenge, std::int64_t now);

std::expected<ChallengeDto, WebLoginError> web_login_create_challenge(WebLoginState& state);
std::expected<ChallengeDto, WebLoginError> web_login_status(WebLoginState& state,
                                                            const std::string& challenge_id);
// Marks the current challenge cancelled when it has this id; succeeds in every case.
std::expected<void, WebLoginError> web_login_cancel_challenge(WebLoginState& state,
                                                              const std::string& challenge_id);

}  // namespace brindlecove::device_trust::pairing

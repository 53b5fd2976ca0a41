/*
 * Issues short-lived login challenges, each with an id, a short code and a QR payload, and reports
 * or cancels them by id. The shared state holds a single current challenge and the times of recent
 * issues; one mutex guards both, and creating, reading and cancelling take it. Creating checks the
 * configured web address, then the rate limit, then draws its random values, and only then records
 * the issue and replaces the current challenge. Expiry is worked out from the clock at each read,
 * not stored as a status.
 */
#include "device_trust/pairing.hpp"

#include <deque>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "runtime/env.hpp"
#include "support/random.hpp"
#include "support/text.hpp"

namespace brindlecove::device_trust::pairing {

namespace {

// Turns a generator failure into an exception; in web_login_create_challenge it leaves before the
// challenge or the issue times gain anything, and the lock guard unlocks on the way out.
std::vector<std::uint8_t> random_bytes(std::size_t count) {
    auto bytes = support::random::secure_bytes(count);
    if (!bytes)
        throw std::runtime_error(bytes.error());
    return std::move(*bytes);
}

std::string random_url_safe_token(std::size_t count) {
    auto token = support::random::random_url_safe_token(count);
    if (!token)
        throw std::runtime_error(token.error());
    return std::move(*token);
}

// Eight symbols of the alphabet, each drawn uniformly: bytes at or above the largest multiple
// of the alphabet's size are drawn again, so the reduction has no bias.
std::string random_code_symbols() {
    constexpr std::size_t kSize = kCodeAlphabet.size();
    // With 31 symbols, for example, 256 / 31 * 31 is 248: bytes 248 to 255 are skipped, and each
    // symbol has exactly eight bytes that lead to it. A size that divides 256 skips nothing.
    constexpr unsigned kLimit = 256 / kSize * kSize;
    std::string symbols;
    while (symbols.size() < 8) {
        for (std::uint8_t b : random_bytes(16)) {
            if (b < kLimit && symbols.size() < 8)
                symbols.push_back(kCodeAlphabet[b % kSize]);
        }
    }
    return symbols;
}

std::string_view status_text(ChallengeStatus status) {
    switch (status) {
        case ChallengeStatus::pending:
            return "pending";
        case ChallengeStatus::expired:
            return "expired";
        case ChallengeStatus::cancelled:
            return "cancelled";
    }
    return "pending";
}

std::string_view kind_name(WebLoginErrorKind kind) {
    switch (kind) {
        case WebLoginErrorKind::RateLimited:
            return "RateLimited";
        case WebLoginErrorKind::NotFound:
            return "NotFound";
        case WebLoginErrorKind::Unavailable:
            return "Unavailable";
    }
    return "Unavailable";
}

WebLoginError failure(WebLoginErrorKind kind, std::string_view message) {
    return WebLoginError{kind, std::string(message)};
}

}  // namespace

std::int64_t WebLoginState::now() const {
    const std::int64_t seconds = clock_->unix_seconds();
    // A clock set before 1970 gives 0, so expiry and issue times are not computed from a negative
    // value.
    return seconds < 0 ? 0 : seconds;
}

void to_json(nlohmann::ordered_json& out, const ChallengeDto& dto) {
    out = nlohmann::ordered_json::object();
    out["challengeId"] = dto.challenge_id;
    out["code"] = dto.code;
    out["qrPayload"] = dto.qr_payload;
    out["status"] = status_text(dto.status);
    out["expiresAtEpochMs"] = dto.expires_at_epoch_ms;
    out["serverNowEpochMs"] = dto.server_now_epoch_ms;
}

void to_json(nlohmann::ordered_json& out, const WebLoginError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = kind_name(error.kind);
    out["message"] = error.message;
}

std::expected<std::string, WebLoginError> web_app_url() {
    const auto raw = runtime::env::get("WEB_APP_URL");
    if (!raw || !support::text::is_valid_utf8(*raw))
        return std::unexpected(failure(WebLoginErrorKind::Unavailable, kNotConnected));
    std::string_view address = support::text::trim(*raw);
    while (address.ends_with('/'))
        address.remove_suffix(1);
    constexpr std::string_view kScheme = "https://";
    if (!address.starts_with(kScheme) || address.size() <= kScheme.size() ||
        support::text::contains_white_space(address)) {
        return std::unexpected(failure(WebLoginErrorKind::Unavailable, kInvalidAddress));
    }
    return std::string(address);
}

ChallengeDto to_dto(const Challenge& challenge, std::int64_t now) {
    ChallengeStatus status = ChallengeStatus::pending;
    // Cancellation is tested first, so a cancelled challenge stays cancelled after its expiry time
    // passes; the expiry second itself already counts as expired.
    if (challenge.cancelled) {
        status = ChallengeStatus::cancelled;
    } else if (now >= challenge.expires_at) {
        status = ChallengeStatus::expired;
    }
    ChallengeDto dto;
    dto.challenge_id = challenge.challenge_id;
    dto.code = challenge.code;
    dto.qr_payload = challenge.qr_payload;
    dto.status = status;
    dto.expires_at_epoch_ms = challenge.expires_at * 1000;
    dto.server_now_epoch_ms = now * 1000;
    return dto;
}

std::expected<ChallengeDto, WebLoginError> web_login_create_challenge(WebLoginState& state) {
    // Done before the lock and the limit, so a bad address uses up no issue.
    auto address = web_app_url();
    if (!address)
        return std::unexpected(std::move(address.error()));

    std::lock_guard lock(state.mutex);
    const std::int64_t now = state.now();
    auto& times = state.store.issue_times;
    // An issue exactly kRateWindowSecs old no longer counts. Pruning before the size test also
    // keeps the list from growing past kMaxCodesPerWindow.
    std::erase_if(times, [now](std::int64_t issued) { return now - issued >= kRateWindowSecs; });
    if (times.size() >= kMaxCodesPerWindow)
        return std::unexpected(failure(WebLoginErrorKind::RateLimited, kRateLimited));

    // Token, then id, then code; drawn before the issue is recorded, so a failing generator
    // costs no place in the limit.
    const std::string token = random_url_safe_token(24);
    Challenge challenge;
    challenge.challenge_id = random_url_safe_token(16);
    const std::string symbols = random_code_symbols();
    challenge.code = fmt::format("{}-{}", symbols.substr(0, 4), symbols.substr(4, 4));
    challenge.qr_payload = fmt::format("{}/pair?t={}", *address, token);
    challenge.expires_at = now + kChallengeLifetimeSecs;
    challenge.cancelled = false;

    times.push_back(now);
    // Replaces any earlier challenge, whose id then answers NotFound even if it had time left.
    state.store.current = challenge;
    return to_dto(challenge, now);
}

std::expected<ChallengeDto, WebLoginError> web_login_status(WebLoginState& state,
                                                            const std::string& challenge_id) {
    std::lock_guard lock(state.mutex);
    const auto& current = state.store.current;
    if (!current || current->challenge_id != challenge_id)
        return std::unexpected(failure(WebLoginErrorKind::NotFound, kNotFound));
    return to_dto(*current, state.now());
}

std::expected<void, WebLoginError> web_login_cancel_challenge(WebLoginState& state,
                                                              const std::string& challenge_id) {
    std::lock_guard lock(state.mutex);
    auto& current = state.store.current;
    // An unknown or replaced id is ignored and still succeeds, so repeating a cancel changes
    // nothing; the challenge stays in place, and a status request answers cancelled rather than
    // NotFound.
    if (current && current->challenge_id == challenge_id)
        current->cancelled = true;
    return {};
}

}  // namespace brindlecove::device_trust::pairing

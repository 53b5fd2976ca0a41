/*
 * Runs one capture from stored cookies to a finished file. capture_shapes opens a window with the
 * identity's cookies and the relay script; the window's hooks put signals into a shared inbox, and
 * collect drains it on the calling thread until a close request or the deadline. The masked
 * records are then serialized and written, provided the readers' generation is still the one noted
 * at the start. Each failure comes back as an ArtistCaptureError, and nothing is written before
 * the window phase has ended.
 */
#include "connectors/spotify_artist/artist_capture_live.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "connectors/spotify_artist/artist_session.hpp"
#include "connectors/spotify_artist/inbox.hpp"
#include "connectors/spotify_artist/page_window.hpp"
#include "connectors/spotify_artist/reader_store.hpp"
#include "runtime/services.hpp"
#include "support/owned_write.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::spotify_artist::artist_capture::live {

namespace {

namespace messages {
constexpr std::string_view kNoSession =
    "No Spotify for Artists session is connected for this artist yet. Sign in first.";
// The texts with {} are filled through fmt::runtime, which skips the compile-time check. A
// placeholder added here without a matching argument at the call throws at run time.
constexpr std::string_view kBadAddress = "could not build the Spotify for Artists address: {}";
constexpr std::string_view kWindowFailed = "could not open the capture window: {}";
constexpr std::string_view kDataDir = "failed to resolve the app data directory: {}";
constexpr std::string_view kCreateDir = "could not create the app data directory: {}";
constexpr std::string_view kSerialize = "failed to serialize the capture: {}";
constexpr std::string_view kWrite = "could not write the capture file: {}";
constexpr std::string_view kCleared =
    "The capture was not saved: the local account data was removed while it ran.";
}  // namespace messages

// A relayed record, or the window's close request (no payload).
struct CaptureSignal {
    // When true, collect stops without looking at the payload.
    bool closed = false;
    // The title text after kRelayPrefix, expected to be one JSON record but not yet parsed.
    std::string payload;
};

// Waits for the window's records until it closes or the time runs out; each is masked at once.
std::vector<nlohmann::json> collect(inbox::Inbox<CaptureSignal>& signals,
                                    std::chrono::milliseconds limit) {
    using Wait = inbox::Inbox<CaptureSignal>::Wait;
    std::vector<nlohmann::json> records;
    // The deadline is fixed once, so arriving records don't extend it: with a limit of 1200 s, a
    // record at 1190 s leaves 10 s. The steady clock keeps changes of the system time out of this.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto popped = signals.pop_until(deadline);
        // The item is looked at only after the wait is known to have produced one. A timeout and a
        // close request both end the loop normally, keeping what was gathered so far.
        if (popped.wait != Wait::Item || popped.item->closed)
            break;
        // The last argument turns exceptions off, so a malformed payload gives a discarded value
        // and costs one record, not the whole capture.
        nlohmann::json record = nlohmann::json::parse(popped.item->payload, nullptr, false);
        if (record.is_discarded())
            continue;
        redact_captured_entry(record);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

// Blocks the caller for as long as the window is open, up to timing.window. A capture without
// records is still a success: it writes an empty array and reports 0 entries.
Result<CaptureOutcome> capture_shapes(platform::AppContext& app, const std::string& identity_id,
                                      const Timing& timing) {
    // The capture file is written within the readers' session the capture began in.
    const std::uint64_t started = reader_store::generation().current();
    auto cookies = artist_session::load_session_cookies(identity_id);
    // There are two layers here: the outer one fails when the cookies could not be loaded, the
    // inner one is empty when none are stored. Just the second becomes NoSession, so a caller can
    // tell a missing sign-in from a fault.
    if (!cookies)
        return std::unexpected(other(std::move(cookies.error().message)));
    if (!cookies->has_value())
        return std::unexpected(ArtistCaptureError{ArtistCaptureErrorKind::NoSession,
                                                  std::string(messages::kNoSession)});
    auto address = artist_session::site_address();
    if (!address)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kBadAddress), address.error())));
    // Held to the end of the function, so the object outlives the store and the guard made from it
    // below.
    const std::shared_ptr<platform::WebWindows> windows = app.web_windows();
    if (!windows)
        return std::unexpected(other(fmt::format(fmt::runtime(messages::kWindowFailed),
                                                 "no web view windows in this process")));

    auto signals = std::make_shared<inbox::Inbox<CaptureSignal>>();
    // Declared outside the block so that the records outlive the window and its cookie store, both
    // of which end at the closing brace.
    std::vector<nlohmann::json> records;
    {
        // A store of this capture's own with the identity's cookies, ended with the window.
        auto store = artist_session::open_store_with(*windows, **cookies);
        if (!store)
            return std::unexpected(
                other(fmt::format(fmt::runtime(messages::kWindowFailed), store.error())));
        std::expected<std::string, std::string> label;
        {
            // The hooks take copies of this sender. The original ends with the inner block, before
            // collect starts to wait.
            const inbox::Sender<CaptureSignal> sender(signals);
            platform::WebWindowHooks hooks;
            hooks.title_changed = [sender](const std::string& title) {
                // Titles the site sets for itself lack the prefix and are ignored. A title of the
                // prefix followed by {"type":"xhr"} sends on just {"type":"xhr"}.
                if (title.size() >= kRelayPrefix.size() && title.starts_with(kRelayPrefix))
                    sender.send({false, title.substr(kRelayPrefix.size())});
            };
            hooks.close_requested = [sender] { sender.send({true, {}}); };
            // The page loads once the identity's cookies are in place.
            platform::WebWindowOptions options{
                .label = fmt::format("bcv-artist-capture-{}", page_window::unix_millis_or_zero()),
                .visible = true,
                .title = std::string(kWindowTitle),
                .url = *address,
                .script = capture_script(),
                .cookies = store->id()};
            label = windows->open(std::move(options), std::move(hooks));
        }
        if (!label)
            return std::unexpected(
                other(fmt::format(fmt::runtime(messages::kWindowFailed), label.error())));
        // Declared after the store and therefore destroyed before it, on every way out of the
        // block.
        const artist_session::WebviewGuard guard(*windows, std::move(*label));
        records = collect(*signals, timing.window);
    }

    auto dir = app.app_data_dir();
    if (!dir)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kDataDir), dir.error().text)));
    // The clock is read after collect has returned, so the name carries the time the capture
    // ended.
    const std::filesystem::path file =
        *dir / capture_file_name(identity_id, runtime::services()->clock->system_now());
    std::string text;
    try {
        // Text that is not UTF-8 makes serialize throw; the exception becomes an ordinary error
        // here and no file is written.
        text = serialize(records);
    } catch (const std::exception& failure) {
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kSerialize), failure.what())));
    }
    // Only its owner may read a capture, from the moment it exists; the data folder, made again
    // when it went, is judged and written into at its descriptor.
    std::expected<void, support::owned_write::Failure> written;
    // The write runs inside the generation check, not after it, and a changed generation yields
    // kCleared. In that case the callback has not set written, which is why this result must be
    // tested first.
    if (!reader_store::generation().write_if_current(
            started, [&] { written = support::owned_write::write_file(file, text, 0600); }))
        return std::unexpected(other(std::string(messages::kCleared)));
    // The failed step selects the message: trouble with the folder is reported apart from trouble
    // with the file itself.
    if (!written)
        return std::unexpected(other(
            fmt::format(fmt::runtime(written.error().step == support::owned_write::Step::folder
                                         ? messages::kCreateDir
                                         : messages::kWrite),
                        written.error().refusal.message())));
    // A path may hold bytes that are not UTF-8, which nlohmann refuses to dump, so it is converted
    // lossily. The count covers the records that parsed, not the signals received.
    return CaptureOutcome{support::text::from_utf8_lossy(file.string()), records.size()};
}

}  // namespace brindlecove::connectors::spotify_artist::artist_capture::live

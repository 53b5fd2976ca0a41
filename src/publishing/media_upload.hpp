#pragma once

// Uploads of local media files to the product cloud: into a publishing draft, or into a master
// post of the content-creation area. The page passes the cloud address and its session token;
// both guards run before anything is sent, the file (opened once by the guard for files that
// are sent, judged and read from that descriptor alone, no more than the size judged) goes out
// streamed from disk as the one
// multipart part "file", and nothing is stored or retried.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::publishing::media_upload {

enum class MediaUploadErrorKind { Io, Network, Rejected, Other };

// The error of both uploads: {"kind","message"}.
struct MediaUploadError {
    MediaUploadErrorKind kind = MediaUploadErrorKind::Other;
    std::string message;

    bool operator==(const MediaUploadError&) const = default;
};
using PublishingMediaUploadError = MediaUploadError;
using CreateAiMediaUploadError = MediaUploadError;

void to_json(nlohmann::ordered_json& out, const MediaUploadError& error);

// A failed worker: Other "internal task error: …".
MediaUploadError internal_task_error(std::string_view description);

// The cloud's description of a media file stored in a draft.
struct UploadedMedia {
    std::string id;
    std::int32_t position = 0;
    std::string mime_type;
    std::int64_t byte_size = 0;
    std::string storage_expires_at_iso;

    bool operator==(const UploadedMedia&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record(
            "UploadedMedia", field("id", &UploadedMedia::id),
            field("position", &UploadedMedia::position),
            field("mimeType", &UploadedMedia::mime_type),
            field("byteSize", &UploadedMedia::byte_size),
            field("storageExpiresAtIso", &UploadedMedia::storage_expires_at_iso));
    }
};

void to_json(nlohmann::ordered_json& out, const UploadedMedia& media);

// Where a file goes: a publishing draft or a master post.
enum class Target { Draft, MasterPost };

// The cloud's error `message` when the body is its error body ({"error":{"message":…}}).
std::optional<std::string> parse_error_body(std::string_view body);

// The part's media type for a file name: by extension, ASCII case ignored; webp is
// image/webp only for a master post.
std::string media_type(std::string_view file_name, Target target);

// The part's file name for a file's name: a CR or LF is sent percent-encoded (%0D, %0A), as an
// HTML form sends it, since a header cannot carry either.
std::string part_file_name(std::string_view name);

// What one upload sends.
struct UploadRequest {
    std::string cloud_api_url;
    std::string session_token;
    std::string workspace_id;
    std::string container_id;  // the draft's or the master post's id
    std::string local_file_path;
    std::optional<std::int32_t> position;
};

// The whole upload up to the cloud's successful answer body (unparsed).
std::expected<std::string, MediaUploadError> send(const support::http::ClientFactory& http,
                                                  const UploadRequest& request, Target target);

// The commands.
std::expected<UploadedMedia, MediaUploadError> publishing_upload_draft_media(
    const support::http::ClientFactory& http, std::string cloud_api_url, std::string session_token,
    std::string workspace_id, std::string draft_id, std::string local_file_path,
    std::optional<std::int32_t> position);

std::expected<nlohmann::ordered_json, MediaUploadError> create_ai_upload_master_media(
    const support::http::ClientFactory& http, std::string cloud_api_url, std::string session_token,
    std::string workspace_id, std::string post_id, std::string local_file_path,
    std::optional<std::int32_t> position);

}  // namespace brindlecove::publishing::media_upload

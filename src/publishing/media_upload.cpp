/*
 * Uploads one local media file to the product cloud as a multipart form and hands back the parsed
 * answer. Both commands pack their arguments into an UploadRequest and call send, which checks the
 * API address, opens and probes the file, posts it and returns the body of a successful answer as
 * text. That text then goes through parsed, which makes the typed value or the raw JSON. Failures
 * travel the same way as a MediaUploadError, whose kind separates local file trouble, transport
 * trouble, a refusal by the cloud and the rest.
 */
#include "publishing/media_upload.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "connectors/framework/cloud_client.hpp"
#include "runtime/input_guard.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::publishing::media_upload {

namespace {

namespace fs = std::filesystem;
using connectors::framework::cloud_client::CloudClient;

MediaUploadError failure(MediaUploadErrorKind kind, std::string message) {
    return MediaUploadError{kind, std::move(message)};
}

std::string system_text(int error) {
    return std::system_category().message(error);
}

struct ErrorMessage {
    std::string message;
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("ErrorMessage", field("message", &ErrorMessage::message));
    }
};
struct ErrorBody {
    ErrorMessage error;
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("ErrorBody", field("error", &ErrorBody::error));
    }
};

// The ids are encoded as path segments so that a slash or question mark in one cannot change the
// route. A draft d7 in workspace w1 at position 0 gives
// /api/v1/workspaces/w1/publishing/drafts/d7/media?position=0 after the base; position 0 is sent,
// and only an absent position leaves the query out.
std::string address(std::string_view base, const UploadRequest& request, Target target) {
    std::string out =
        fmt::format("{}/api/v1/workspaces/{}/{}/{}/media", base,
                    support::url::encode_path_segment(request.workspace_id),
                    target == Target::Draft ? "publishing/drafts" : "create/master-posts",
                    support::url::encode_path_segment(request.container_id));
    if (request.position)
        out += fmt::format("?position={}", *request.position);
    return out;
}

}  // namespace

std::string part_file_name(std::string_view name) {
    // As a browser's form does: a line break cannot end the part's header early.
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

void to_json(nlohmann::ordered_json& out, const MediaUploadError& error) {
    static constexpr std::string_view kNames[] = {"Io", "Network", "Rejected", "Other"};
    out = nlohmann::ordered_json::object();
    // The kind's numeric value is the index, so the names must stand in the enum's order and a new
    // kind needs its name here.
    out["kind"] = std::string(kNames[static_cast<int>(error.kind)]);
    out["message"] = error.message;
}

MediaUploadError internal_task_error(std::string_view description) {
    return failure(MediaUploadErrorKind::Other,
                   fmt::format("internal task error: {}", description));
}

void to_json(nlohmann::ordered_json& out, const UploadedMedia& media) {
    out = support::json::to_json(media);
}

// Reads the shape {"error":{"message":"..."}}. Text that does not parse as that gives nothing, and
// send then words the message from the status.
std::optional<std::string> parse_error_body(std::string_view body) {
    auto parsed = support::json::from_text<ErrorBody>(body);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed->error.message);
}

// Judged by the name alone, from the last dot on and ignoring case: "a.b.JPG" is image/jpeg. A
// name with no dot or an unlisted ending is sent as application/octet-stream, and so is webp for a
// draft, since only master posts map it.
std::string media_type(std::string_view file_name, Target target) {
    const std::size_t dot = file_name.rfind('.');
    const std::string extension = dot == std::string_view::npos
                                      ? std::string()
                                      : support::text::to_lower_ascii(file_name.substr(dot + 1));
    if (extension == "jpg" || extension == "jpeg")
        return "image/jpeg";
    if (extension == "png")
        return "image/png";
    if (extension == "webp" && target == Target::MasterPost)
        return "image/webp";
    if (extension == "mp4")
        return "video/mp4";
    if (extension == "mov")
        return "video/quicktime";
    return "application/octet-stream";
}

std::expected<std::string, MediaUploadError> send(const support::http::ClientFactory& http,
                                                  const UploadRequest& request, Target target) {
    using Kind = MediaUploadErrorKind;
    // Checked before the file is touched, so a bad address is reported even when the file is
    // missing too.
    auto base = runtime::input_guard::checked_api_url(request.cloud_api_url);
    if (!base)
        return std::unexpected(failure(Kind::Other, std::move(base.error())));

    // The file is opened once, as named, and judged on that descriptor; the part is streamed
    // from it, no more than the size judged. A name that cannot be opened is reported as such
    // before anything goes out.
    const std::string& given = request.local_file_path;
    auto file = runtime::input_guard::open_media(given);
    if (!file) {
        const auto& problem = file.error().file;
        // Only a missing file gets the system's own text and the Io kind; the guard's other
        // refusals are worded by media_message and count as Other.
        if (problem && problem->refusal == runtime::input_guard::SentFileRefusal::Missing)
            return std::unexpected(failure(Kind::Io, fmt::format("could not open \"{}\": {}", given,
                                                                 problem->error.message())));
        return std::unexpected(
            failure(Kind::Other, runtime::input_guard::media_message(file.error())));
    }
    char probe = 0;
    // Reads one byte so that a file that opens but cannot be read fails here, before the request.
    // pread leaves the descriptor's offset where it was, and an empty file passes because it
    // returns 0.
    if (::pread(file->descriptor(), &probe, 1, 0) < 0)
        return std::unexpected(
            failure(Kind::Io, fmt::format("could not read \"{}\": {}", given, system_text(errno))));

    // The name sent is that of the resolved file, not of a link that was given. One that is not
    // valid UTF-8 is replaced by "upload", which has no extension, so the part's type becomes
    // application/octet-stream.
    const std::string name = file->real_path().filename().string();
    const std::string file_name =
        part_file_name(support::text::is_valid_utf8(name) ? name : "upload");

    // The cloud's headers (the page's session as the bearer, the application version) come from
    // the product-cloud client.
    auto cloud = CloudClient::make(http, *base, request.session_token);
    if (!cloud)
        return std::unexpected(failure(Kind::Network, std::move(cloud.error().message)));
    // The part borrows the descriptor, so `file` must stay alive until this call returns.
    auto answer = cloud->send(support::http::Method::Post, address(cloud->base(), request, target),
                              support::http::MultipartBody{{support::http::MultipartPart{
                                  "file", support::http::OpenFile{file->descriptor(), file->size()},
                                  file_name, media_type(file_name, target)}}});
    // Reads file_error without a check; each caller tests it first.
    const auto unreadable_file = [&](const support::http::HttpError& error) {
        return failure(
            Kind::Io, fmt::format("could not read \"{}\": {}", given, error.file_error->message()));
    };
    if (!answer) {
        // A request can fail because the local file stopped being readable midway. That is
        // reported as Io, so that Network is left for the transport.
        if (answer.error().file_error)
            return std::unexpected(unreadable_file(answer.error()));
        return std::unexpected(failure(Kind::Network, std::move(answer.error().message)));
    }
    // Tested before the status: a file error noted with the answer wins even over a 2xx.
    if (answer->unreadable_body && answer->unreadable_body->file_error)
        return std::unexpected(unreadable_file(*answer->unreadable_body));
    // A status that arrived with a body that could not be read counts with an empty body.
    support::http::Response& response = answer->response;
    // Anything outside 200 to 299 is a rejection, redirects included. The cloud's own message is
    // preferred, and the status is quoted when the body holds none.
    if (response.status < 200 || response.status > 299) {
        auto message = parse_error_body(response.body);
        return std::unexpected(failure(
            Kind::Rejected,
            message ? std::move(*message)
                    : "Cloud API returned HTTP " + support::http::status_text(response.status)));
    }
    return std::move(response.body);
}

namespace {

// Passes an upload error through unchanged and otherwise parses the body as T.
template <class T>
std::expected<T, MediaUploadError> parsed(std::expected<std::string, MediaUploadError> body) {
    if (!body)
        return std::unexpected(std::move(body.error()));
    std::expected<T, support::json::Error> value = [&] {
        // Raw JSON keeps the cloud's fields and their order as received; any other T is read
        // through its declared record.
        if constexpr (std::is_same_v<T, nlohmann::ordered_json>)
            return support::json::parse_ordered_json(*body);
        else
            return support::json::from_text<T>(*body);
    }();
    // By now the cloud has answered with success, so this error does not mean that the upload was
    // refused. An empty body ends here too, as it is not valid JSON.
    if (!value)
        return std::unexpected(
            failure(MediaUploadErrorKind::Network,
                    "failed to parse the media response: " + value.error().to_string()));
    return std::move(*value);
}

}  // namespace

std::expected<UploadedMedia, MediaUploadError> publishing_upload_draft_media(
    const support::http::ClientFactory& http, std::string cloud_api_url, std::string session_token,
    std::string workspace_id, std::string draft_id, std::string local_file_path,
    std::optional<std::int32_t> position) {
    // Filled by position: the fourth field is the container id, here the draft and in the command
    // below the post, and Target decides which route it is put in.
    const UploadRequest request{std::move(cloud_api_url),   std::move(session_token),
                                std::move(workspace_id),    std::move(draft_id),
                                std::move(local_file_path), position};
    return parsed<UploadedMedia>(send(http, request, Target::Draft));
}

std::expected<nlohmann::ordered_json, MediaUploadError> create_ai_upload_master_media(
    const support::http::ClientFactory& http, std::string cloud_api_url, std::string session_token,
    std::string workspace_id, std::string post_id, std::string local_file_path,
    std::optional<std::int32_t> position) {
    const UploadRequest request{std::move(cloud_api_url),   std::move(session_token),
                                std::move(workspace_id),    std::move(post_id),
                                std::move(local_file_path), position};
    // The answer is handed on as JSON without being checked against a record, so fields the cloud
    // adds reach the caller.
    return parsed<nlohmann::ordered_json>(send(http, request, Target::MasterPost));
}

}  // namespace brindlecove::publishing::media_upload

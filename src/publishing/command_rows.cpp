/*
 * Enters three rows in the command table: a synchronous one that reads the cut-over switches and
 * two asynchronous media uploads that are given the HTTP client factory.
 */
#include "publishing/command_rows.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "publishing/cutover.hpp"
#include "publishing/media_upload.hpp"

namespace brindlecove::publishing {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;

    table.add(sync_command("publishing_cutover_flags", &cutover::publishing_cutover_flags));
    // The arguments follow the order of the function's parameters after the factory. Five of them
    // are plain strings, so two swapped rows would still compile and send the wrong values.
    table.add(async_command(
        "publishing_upload_draft_media", &media_upload::publishing_upload_draft_media,
        on_failure(&media_upload::internal_task_error), http, arg<std::string>("cloud_api_url"),
        arg<std::string>("session_token"), arg<std::string>("workspace_id"),
        arg<std::string>("draft_id"), arg<std::string>("local_file_path"),
        arg<std::optional<std::int32_t>>("position")));
    table.add(async_command(
        "create_ai_upload_master_media", &media_upload::create_ai_upload_master_media,
        on_failure(&media_upload::internal_task_error), http, arg<std::string>("cloud_api_url"),
        arg<std::string>("session_token"), arg<std::string>("workspace_id"),
        arg<std::string>("post_id"), arg<std::string>("local_file_path"),
        arg<std::optional<std::int32_t>>("position")));
}

}  // namespace brindlecove::publishing

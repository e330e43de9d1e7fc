/*
 * Answers the tool calls that read or check without saving anything: most forward one request to
 * the local API and wrap its answer, while document validation runs here without a request. Draft
 * handlers obtain their path with Writing::No, so they do not ask for write access. None of the
 * code here changes connection.permissions directly.
 */
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "mcp/tools/handlers.h"

namespace corvalen::local_authoring::mcp_detail {
namespace {

// Gives null for a missing key, so the document check and the preview request receive a value
// either way. The reference is valid only as long as arguments is.
const Json& reading_argument(const Json& arguments, const char* key) {
    static const Json null_value = nullptr;
    const auto it = arguments.find(key);
    return it == arguments.end() ? null_value : *it;
}

ToolOutcome as_reading_result(std::expected<Json, LocalApiError> value) {
    if (!value) return std::unexpected(value.error());
    return json_tool_result(*value);
}

// This is the full list of draft fields that get_world_tool lets through. A field added to the
// API's draft summaries stays hidden from the tool until it is named here.
bool is_draft_summary_key(const std::string& key) {
    return key == "id" || key == "name" || key == "created_at" || key == "draft_revision";
}

}  // namespace

ToolOutcome get_world_tool(McpConnection& connection, const Json&) {
    auto world = world_api_path(connection);
    if (!world) return std::unexpected(world.error());
    auto answer = call_connection_api(connection, "GET", *world, Json::object());
    if (!answer) return std::unexpected(answer.error());
    // An answer of another shape, or without a drafts array, is passed on unchanged instead of
    // being refused.
    if (answer->is_object()) {
        if (const auto drafts = answer->find("drafts"); drafts != answer->end() && drafts->is_array()) {
            for (auto& draft : *drafts) {
                // Entries that are not objects have no keys to filter and stay in the list.
                if (!draft.is_object()) continue;
                // The loop header has no increment, because erase invalidates the iterator it is
                // given and returns the next one. Of the keys "id", "name" and "scene", the first
                // two are stepped over and the third is erased.
                for (auto it = draft.begin(); it != draft.end();) {
                    it = is_draft_summary_key(it.key()) ? std::next(it) : draft.erase(it);
                }
            }
        }
    }
    return json_tool_result(*answer);
}

ToolOutcome get_draft_tool(McpConnection& connection, const Json& arguments) {
    auto path = writable_draft_path(connection, arguments, Writing::No);
    if (!path) return std::unexpected(path.error());
    auto answer = call_connection_api(connection, "GET", *path, Json::object());
    if (!answer) return std::unexpected(answer.error());
    // Trimmed in the same way as the drafts answered by save and create, so the caller sees one
    // form of draft.
    return json_tool_result(trim_draft_resource(std::move(*answer)));
}

ToolOutcome get_version_tool(McpConnection& connection, const Json& arguments) {
    // The version path hangs off the world path, so this fails before the id is read when no world
    // path can be had.
    auto world = world_api_path(connection);
    if (!world) return std::unexpected(world.error());
    auto version_id = require_identifier_field(arguments, "version_id");
    if (!version_id) return std::unexpected(version_id.error());
    return as_reading_result(call_connection_api(connection, "GET", *world + "/versions/" + *version_id, Json::object()));
}

ToolOutcome list_assets_tool(McpConnection& connection, const Json&) {
    // The path does not build on world_api_path, so this handler makes no check of its own for a
    // world.
    return as_reading_result(call_connection_api(connection, "GET", "/assets", Json::object()));
}

ToolOutcome get_asset_policy_tool(McpConnection& connection, const Json&) {
    return as_reading_result(call_connection_api(connection, "GET", "/assets/policy", Json::object()));
}

ToolOutcome validate_document_tool(McpConnection& connection, const Json& arguments) {
    const Json& document = reading_argument(arguments, "document");
    // This general check comes first and needs no project; the project's own check sees only
    // documents that have passed it.
    if (auto checked = parse_and_check_world_document(document); !checked) return std::unexpected(checked.error());
    const bool selected = connection.selected_project != nullptr;
    if (selected) {
        if (auto checked = connection.selected_project->check_document(document); !checked) {
            return std::unexpected(checked.error());
        }
    }
    // A failed check has already returned as an error, so valid is true whenever this line is
    // reached. Without a selected project the result is local_assets_checked false with valid
    // true, which covers the general check only.
    return json_tool_result(Json::object({{"local_assets_checked", selected}, {"valid", true}}));
}

ToolOutcome preview_automation_tool(McpConnection& connection, const Json& arguments) {
    auto path = writable_draft_path(connection, arguments, Writing::No);
    if (!path) return std::unexpected(path.error());
    // The caller must say which draft revision the preview is meant for. The event gets no check
    // here, and a missing one is sent as null.
    auto revision = require_unsigned_argument(arguments, "draft_revision");
    if (!revision) return std::unexpected(revision.error());
    // The event runs in the draft's trial play, on a copy of its session:
    // nothing of the draft, the project or the trial play changes.
    return as_reading_result(call_connection_api(
        connection, "POST", *path + "/automation/preview",
        Json::object({{"draft_revision", *revision}, {"event", reading_argument(arguments, "event")}})));
}

}  // namespace corvalen::local_authoring::mcp_detail

/*
 * Takes one tool call from name and arguments to a result. call_mcp_tool first checks the call
 * against the same catalogue that tools/list publishes, then checks the selected project for the
 * tools that need one, and only then lets dispatch_mcp_tool pick the handler by name. A tool
 * therefore has to be known in both places, with its argument names in the catalogue. Failures
 * travel back as LocalApiError, and a conflict has the registration checked again before it is
 * reported.
 */
#include <string>

#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/mcp_render.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "corvalen/protocol/schema_catalogue.h"
#include "mcp/tools/handlers.h"
#include "asset_tools.h"

namespace corvalen::local_authoring {
namespace {

using mcp_detail::ToolOutcome;

constexpr std::size_t kTopicChars = 20;
constexpr std::size_t kSchemaNameChars = 80;

// get_authoring_guide: the topic, when the member is present, must be a
// text field of 1..20 characters naming one of the four topics.
ToolOutcome authoring_guide_tool(McpConnection& connection, const Json& arguments) {
    std::string topic = "guide";
    // Only a missing member gives the default; an explicit null counts as present and is checked
    // like any other value.
    if (arguments.contains("topic")) {
        auto given = require_text_field(arguments, "topic", kTopicChars);
        if (!given) return std::unexpected(given.error());
        topic = *given;
    }
    auto text = authoring_guide_topic(topic);
    if (!text) return std::unexpected(text.error());
    return json_tool_result(
        Json::object({{"draft_edit_mode", authoring::draft_edit_mode_text(connection.permissions.draft_edit_mode)},
                      {"guide", std::move(*text)},
                      {"local", true},
                      {"topic", topic}}));
}

// get_schema serves only the nine documents an editing agent needs, though
// the catalogue publishes more.
ToolOutcome schema_tool(const Json& arguments) {
    auto name = require_text_field(arguments, "name", kSchemaNameChars);
    if (!name) return std::unexpected(name.error());
    const auto* entry = protocol::find_schema_catalogue_entry(*name);
    // A name the catalogue lacks, an entry not offered to MCP and an entry without a document all
    // end as null, so the caller gets one error for the three cases.
    const Json* document = entry != nullptr && entry->offered_to_mcp ? protocol::published_schema_document(*name) : nullptr;
    if (document == nullptr) {
        return std::unexpected(invalid_request_error("対応する制作スキーマ名を指定してください。"));
    }
    return json_tool_result(Json::object({{"name", *name}, {"schema", *document}}));
}

// Wraps the functions that return plain JSON, so that each branch of dispatch_mcp_tool yields the
// same type.
ToolOutcome as_json_result(std::expected<Json, LocalApiError> value) {
    if (!value) return std::unexpected(value.error());
    return json_tool_result(*value);
}

ToolOutcome dispatch_mcp_tool(McpConnection& connection, std::string_view name, const Json& arguments) {
    using namespace mcp_detail;
    if (name == "get_authoring_guide") return authoring_guide_tool(connection, arguments);
    if (name == "get_schema") return schema_tool(arguments);
    if (name == "get_project") return as_json_result(describe_connection(connection));
    if (name == "list_projects") return as_json_result(list_registered_projects(connection));
    if (name == "open_project") return as_json_result(open_or_create_project(connection, arguments, Creating::No));
    if (name == "create_project") {
        return as_json_result(open_or_create_project(connection, arguments, Creating::Yes));
    }
    if (name == "prepare_draft") return handle_prepare_draft(connection, arguments);
    if (name == "get_world") return get_world_tool(connection, arguments);
    if (name == "get_draft") return get_draft_tool(connection, arguments);
    if (name == "get_version") return get_version_tool(connection, arguments);
    if (name == "list_assets") return list_assets_tool(connection, arguments);
    if (name == "get_asset_policy") return get_asset_policy_tool(connection, arguments);
    if (name == "validate_document") return validate_document_tool(connection, arguments);
    if (name == "preview_automation") return preview_automation_tool(connection, arguments);
    if (name == "edit_draft") return edit_draft_tool(connection, arguments);
    if (name == "draft_history") return draft_history_tool(connection, arguments);
    if (name == "draft_lease") return draft_lease_tool(connection, arguments);
    if (name == "save_draft") return save_draft_tool(connection, arguments);
    if (name == "create_draft") return create_draft_tool(connection, arguments);
    if (name == "create_working_draft") return create_working_draft_tool(connection, arguments);
    if (name == "delete_draft") return delete_draft_tool(connection, arguments);
    if (name == "delete_version") return delete_version_tool(connection, arguments);
    if (name == "save_version") return save_version_tool(connection, arguments);
    if (name == "upload_asset") return detail::upload_asset_tool(connection, arguments);
    if (name == "export_zip") return detail::export_zip_tool(connection, arguments);
    if (name == "render_scene") return render_scene_via_capture(connection, arguments);
    if (name == "arrange_objects") return arrange_objects_via_capture(connection, arguments);
    // Reached when the catalogue lists a name that has no branch above; a name the catalogue lacks
    // is already refused in call_mcp_tool.
    return std::unexpected(api_error("unknown_tool", "指定した制作ツールはありません。"));
}

// These tools work before a project has been selected, or select one themselves. get_project is
// not among them, so it does go through check_selected_project.
bool skips_registration_check(std::string_view name) {
    return name == "get_schema" || name == "open_project" || name == "list_projects" || name == "create_project" ||
           name == "get_authoring_guide";
}

bool is_draft_resource_key(const std::string& key) {
    return key == "id" || key == "name" || key == "world_id" || key == "document" || key == "draft_revision" ||
           key == "entity_revisions" || key == "assets" || key == "leases";
}

}  // namespace

LocalApiError tool_not_available_error() {
    return api_error("not_available", "このビルドではこのツールをまだ使えません。");
}

// Keeps the eight members named in is_draft_resource_key and drops the rest; anything but an
// object comes back unchanged. erase returns the next iterator, so the loop steps forward itself
// only past a member it keeps.
Json trim_draft_resource(Json value) {
    if (!value.is_object()) return value;
    for (auto it = value.begin(); it != value.end();) {
        it = is_draft_resource_key(it.key()) ? std::next(it) : value.erase(it);
    }
    return value;
}

std::expected<Json, LocalApiError> call_mcp_tool(McpConnection& connection, std::string_view name,
                                                 const Json& arguments) {
    // Done before the arguments are looked at, so an open_project or create_project call that is
    // refused further down has already given up the earlier selection.
    if (connection.is_registered() && (name == "open_project" || name == "create_project")) connection.deselect();
    if (!arguments.is_object()) {
        return std::unexpected(invalid_request_error("ツールの引数はオブジェクトで指定してください。"));
    }
    // Built for this connection's mode: list_projects, for example, is an unknown tool unless the
    // connection is registered. descriptor points into this value, which has to stay alive while
    // it is used.
    const Json catalogue = tool_definitions(connection.is_registered() ? RegisteredFlag::Yes : RegisteredFlag::No);
    const Json* descriptor = nullptr;
    for (const auto& entry : catalogue) {
        if (entry["name"].get_ref<const std::string&>() == name) descriptor = &entry;
    }
    if (descriptor == nullptr) return std::unexpected(api_error("unknown_tool", "指定した制作ツールはありません。"));
    const auto& properties = (*descriptor)["inputSchema"]["properties"];
    // Compares top-level names alone; missing members, wrong types, ranges and nested members are
    // not looked at here. A tool with empty properties takes no argument at all.
    for (const auto& [key, value] : arguments.items()) {
        if (!properties.contains(key)) {
            return std::unexpected(invalid_request_error(
                "このツールで対応していない引数があります。tools/listで仕様を確認してください。"));
        }
    }
    if (!skips_registration_check(name)) {
        if (auto checked = check_selected_project(connection); !checked) return std::unexpected(checked.error());
    }
    auto result = dispatch_mcp_tool(connection, name, arguments);
    // If the recheck fails, its error replaces the conflict; otherwise the caller gets the
    // conflict as it was.
    if (!result && result.error().code == "conflict") {
        if (auto rechecked = recheck_registration_after_conflict(connection); !rechecked) {
            return std::unexpected(rechecked.error());
        }
    }
    return result;
}

}  // namespace corvalen::local_authoring

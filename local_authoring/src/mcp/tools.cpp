#include <string>

#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"

#include "asset_tools.h"
#include "corvalen/local_authoring/api_support.h"
#include "mcp/text_support.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::size_t kTopicChars = 20;

enum class Writes { No, Yes };
enum class Destructive { No, Yes };

void tool_definition(Json& list, std::string_view name, std::string_view description, Json properties,
                     std::initializer_list<std::string_view> required, Writes writes, Destructive destructive) {
    Json required_names = Json::array();
    for (const auto r : required) required_names.push_back(std::string(r));
    const bool writing = writes == Writes::Yes;
    const bool idempotent = !writing || name == "create_draft" || name == "delete_draft" ||
                            name == "delete_version" || name == "arrange_objects";
    Json descriptor = Json::object();
    descriptor["annotations"] = Json::object({{"destructiveHint", destructive == Destructive::Yes},
                                              {"idempotentHint", idempotent},
                                              {"openWorldHint", false},
                                              {"readOnlyHint", !writing}});
    descriptor["description"] = std::string(description);
    descriptor["inputSchema"] = Json::object({{"additionalProperties", false},
                                              {"properties", std::move(properties)},
                                              {"required", std::move(required_names)},
                                              {"type", "object"}});
    descriptor["name"] = std::string(name);
    list.push_back(std::move(descriptor));
}

Json identifier_schema() { return Json::object({{"pattern", "^[A-Za-z0-9_.-]{1,200}$"}, {"type", "string"}}); }
Json display_name_schema() { return Json::object({{"maxLength", 120}, {"minLength", 1}, {"type", "string"}}); }
Json relative_path_schema() {
    return Json::object({{"description", "許可フォルダ（registered では選択中のワールド）からの相対パス。..・隠しパス・シンボリックリンク不可。"},
                         {"maxLength", 1000},
                         {"minLength", 1},
                         {"type", "string"}});
}

// get_authoring_guide: the topic, when the member is present, must be a
// text field of 1..20 characters naming one of the four topics.
std::expected<Json, LocalApiError> authoring_guide_tool(McpConnection& connection, const Json& arguments) {
    std::string topic = "guide";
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

std::expected<Json, LocalApiError> as_json_result(std::expected<Json, LocalApiError> value) {
    if (!value) return std::unexpected(value.error());
    return json_tool_result(*value);
}

std::expected<Json, LocalApiError> dispatch_mcp_tool(McpConnection& connection, std::string_view name,
                                                     const Json& arguments) {
    if (name == "get_authoring_guide") return authoring_guide_tool(connection, arguments);
    if (name == "get_project") return as_json_result(describe_connection(connection));
    if (name == "list_projects") return as_json_result(list_registered_projects(connection));
    if (name == "open_project") return as_json_result(open_or_create_project(connection, arguments, Creating::No));
    if (name == "create_project") {
        return as_json_result(open_or_create_project(connection, arguments, Creating::Yes));
    }
    if (name == "upload_asset") return detail::upload_asset_tool(connection, arguments);
    if (name == "export_zip") return detail::export_zip_tool(connection, arguments);
    return std::unexpected(api_error("unknown_tool", "指定した制作ツールはありません。"));
}

bool skips_registration_check(std::string_view name) {
    return name == "get_schema" || name == "open_project" || name == "list_projects" || name == "create_project" ||
           name == "get_authoring_guide";
}

}  // namespace

Json tool_definitions(RegisteredFlag registered) {
    Json list = Json::array();
    tool_definition(list, "get_authoring_guide",
                    "最初に読む。ローカル制作手順・編集API・ZIP・エフェクト形式を同梱。topicを省略すると制作ガイド。",
                    Json::object({{"topic", Json::object({{"default", "guide"},
                                                          {"enum", Json::array({"guide", "api", "zip", "effects"})},
                                                          {"type", "string"}})}}),
                    {}, Writes::No, Destructive::No);
    tool_definition(list, "get_project",
                    "許可フォルダ、選択中プロジェクト、下書き・バージョン概要、既定の編集方法と編集可能な下書きを読む。",
                    Json::object(), {}, Writes::No, Destructive::No);
    if (registered == RegisteredFlag::Yes) {
        tool_definition(list, "list_projects",
                        "このPCの制作ツールに登録されたワールドの一覧を取得。名前と保存場所で対象を特定し、project_key を open_project に指定。",
                        Json::object(), {}, Writes::No, Destructive::No);
        tool_definition(list, "open_project", "登録したワールドを選択。以前の下書きの編集許可は解除。",
                        Json::object({{"project_key", identifier_schema()}}), {"project_key"}, Writes::Yes,
                        Destructive::No);
        tool_definition(list, "create_project",
                        "制作ツールのデータフォルダに新しいワールドを作成し、一覧に登録して選択。",
                        Json::object({{"name", display_name_schema()}}), {"name"}, Writes::Yes, Destructive::No);
    } else {
        tool_definition(list, "open_project", "workspace内の既存制作フォルダを開く。以前の作業下書き許可は解除。",
                        Json::object({{"relative_path", relative_path_schema()}}), {"relative_path"}, Writes::Yes,
                        Destructive::No);
        tool_definition(list, "create_project", "workspace内の新規フォルダにワールドを作成する。既存フォルダ不可。",
                        Json::object({{"name", display_name_schema()}, {"relative_path", relative_path_schema()}}),
                        {"relative_path", "name"}, Writes::Yes, Destructive::No);
    }
    tool_definition(list, "upload_asset", "許可フォルダ内の素材を登録し共通バリデータで検証。応答不明時は自動再送しない。",
                    Json::object({{"kind", Json::object({{"enum", Json::array({"model", "avatar_model", "avatar_motion",
                                                                              "character_image", "image", "audio",
                                                                              "effect", "texture"})},
                                                         {"type", "string"}})},
                                  {"mime_type",
                                   Json::object({{"enum", Json::array({"model/gltf-binary", "model/gltf+json",
                                                                       "image/png", "image/jpeg", "image/webp",
                                                                       "audio/mpeg", "audio/ogg", "audio/wav",
                                                                       "application/vnd.corvalen.effect+zip"})},
                                                 {"type", "string"}})},
                                  {"name", Json::object({{"maxLength", 200}, {"minLength", 1}, {"type", "string"}})},
                                  {"relative_path", relative_path_schema()}}),
                    {"relative_path", "name", "kind", "mime_type"}, Writes::Yes, Destructive::No);
    tool_definition(list, "export_zip",
                    "下書きかバージョンを素材入りZIPとして新規保存。許可フォルダ内のみ。既存ファイルは上書きしない。",
                    Json::object({{"draft_id", identifier_schema()},
                                  {"relative_path", relative_path_schema()},
                                  {"version_id", identifier_schema()}}),
                    {"relative_path"}, Writes::Yes, Destructive::No);
    return list;
}

std::expected<Json, LocalApiError> call_mcp_tool(McpConnection& connection, std::string_view name,
                                                 const Json& arguments) {
    if (connection.is_registered() && (name == "open_project" || name == "create_project")) connection.deselect();
    if (!arguments.is_object()) {
        return std::unexpected(invalid_request_error("ツールの引数はオブジェクトで指定してください。"));
    }
    const Json catalogue = tool_definitions(connection.is_registered() ? RegisteredFlag::Yes : RegisteredFlag::No);
    const Json* descriptor = nullptr;
    for (const auto& entry : catalogue) {
        if (entry["name"].get_ref<const std::string&>() == name) descriptor = &entry;
    }
    if (descriptor == nullptr) return std::unexpected(api_error("unknown_tool", "指定した制作ツールはありません。"));
    const auto& properties = (*descriptor)["inputSchema"]["properties"];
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
    if (!result && result.error().code == "conflict") {
        if (auto rechecked = recheck_registration_after_conflict(connection); !rechecked) {
            return std::unexpected(rechecked.error());
        }
    }
    return result;
}

}  // namespace corvalen::local_authoring

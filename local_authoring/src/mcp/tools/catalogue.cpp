/*
 * Builds the list of tool descriptors that tools/list returns and call_mcp_tool checks calls
 * against. Small helpers make the JSON Schema pieces, tool_definition wraps them into one
 * descriptor with its hints and appends it, and tool_definitions does so for each tool in the
 * order clients see. The list is built anew on each call, and only the RegisteredFlag changes it.
 * call_mcp_tool refuses argument names missing from a tool's properties, so an argument that a
 * handler starts to read must be added here as well.
 */
#include <initializer_list>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/mcp_tools.h"

namespace corvalen::local_authoring {
namespace {

// Two distinct types in place of two bools, so swapping the last two arguments of a
// tool_definition call does not compile.
enum class Writes { No, Yes };
enum class Destructive { No, Yes };

// properties is taken by value and moved into the schema, so callers hand over their pieces. An
// empty required list still gives an empty array and not null.
void tool_definition(Json& list, std::string_view name, std::string_view description, Json properties,
                     std::initializer_list<std::string_view> required, Writes writes, Destructive destructive) {
    Json required_names = Json::array();
    for (const auto r : required) required_names.push_back(std::string(r));
    // readOnlyHint and part of idempotentHint follow from this. get_world does not write, so both
    // are true; edit_draft writes and is not among the names below, so both are false. The names
    // are compared as text, so a renamed tool has to be renamed there too.
    const bool writing = writes == Writes::Yes;
    // Of the writing tools only these four may be resent blindly: their
    // repeats are answered from the stored result or change nothing more.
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

Json string_enum(std::initializer_list<const char*> values) {
    Json list = Json::array();
    for (const char* v : values) list.push_back(v);
    return Json::object({{"enum", std::move(list)}, {"type", "string"}});
}

// Anchored at both ends, so the whole text must fit: "draft-1" passes, while "a/b", a text with a
// space and an empty one fail.
Json identifier() { return Json::object({{"pattern", "^[A-Za-z0-9_.-]{1,200}$"}, {"type", "string"}}); }
Json operation_id() { return Json::object({{"maxLength", 160}, {"minLength", 1}, {"type", "string"}}); }
Json display_name() { return Json::object({{"maxLength", 120}, {"minLength", 1}, {"type", "string"}}); }
// The schema itself limits only the length; the ban on .., hidden paths and symbolic links is told
// to the agent in the description.
Json relative_path() {
    return Json::object({{"description", "許可フォルダ（registered では選択中のワールド）からの相対パス。..・隠しパス・シンボリックリンク不可。"},
                         {"maxLength", 1000},
                         {"minLength", 1},
                         {"type", "string"}});
}
Json revision() { return Json::object({{"minimum", 0}, {"type", "integer"}}); }
// false does not satisfy this schema, so where confirm is required a delete call has to spell out
// confirm: true.
Json confirmation() { return Json::object({{"const", true}, {"type", "boolean"}}); }
// Leaves the content open. For documents and edit operations an agent gets the detailed shape
// through get_schema.
Json any_object() { return Json::object({{"type", "object"}}); }
Json point() {
    return Json::object(
        {{"items", Json::object({{"type", "number"}})}, {"maxItems", 3}, {"minItems", 3}, {"type", "array"}});
}
// From 1 to 128 distinct ids. Items are limited in length but have no pattern, so this is wider
// than identifier(): "a b" fits here and not there.
Json object_id_list() {
    return Json::object({{"items", Json::object({{"maxLength", 200}, {"minLength", 1}, {"type", "string"}})},
                         {"maxItems", 128},
                         {"minItems", 1},
                         {"type", "array"},
                         {"uniqueItems", true}});
}
Json text() { return Json::object({{"type", "string"}}); }

}  // namespace

// Nothing is required, so an empty object is a valid camera. The default keywords only tell
// clients what an omitted member stands for; they do not insert a value, so the code that reads
// the camera has to supply the same ones.
Json camera_input_schema() {
    Json projection = string_enum({"perspective", "orthographic"});
    projection["default"] = "perspective";
    Json view = string_enum({"free", "top", "front", "right"});
    view["default"] = "free";
    Json properties = Json::object();
    properties["projection"] = std::move(projection);
    properties["view"] = std::move(view);
    properties["position"] = point();
    properties["target"] = point();
    properties["fov"] = Json::object({{"default", 50}, {"maximum", 120}, {"minimum", 10}, {"type", "number"}});
    properties["orthographic_size"] = Json::object({{"maximum", 1000000}, {"minimum", 0.1}, {"type", "number"}});
    properties["fit"] = string_enum({"scene", "selection"});
    properties["object_ids"] = object_id_list();
    return Json::object({{"additionalProperties", false}, {"properties", std::move(properties)}, {"type", "object"}});
}

// Each tool_definition call appends one descriptor. open_project and create_project exist in both
// modes and list_projects in one, which makes 27 tools for a registered connection and 26
// otherwise.
Json tool_definitions(RegisteredFlag registered) {
    Json list = Json::array();
    {
        // The four values have to match the topics that authoring_guide_topic knows and stay
        // within the 20 characters that get_authoring_guide accepts.
        Json topic = string_enum({"guide", "api", "zip", "effects"});
        topic["default"] = "guide";
        tool_definition(list, "get_authoring_guide",
                        "最初に読む。ローカル制作手順・編集API・ZIP・エフェクト形式を同梱。topicを省略すると制作ガイド。",
                        Json::object({{"topic", std::move(topic)}}), {}, Writes::No, Destructive::No);
    }
    // These nine names have to agree with the entries marked offered_to_mcp, which is what
    // schema_tool goes by; a name listed here alone would be advertised and then refused.
    tool_definition(
        list, "get_schema",
        "共通の最新制作JSON Schemaを読む。PBRテクスチャ（環境反射・粗さ・金属度・高さマップ・視差・UV調整・切り抜き・半透明）・SSS・ボリューム霧・雨・奥行き背景はrendering-componentsに制約とobject.set_component用の設定例があります。シーンのパノラマ背景はworld-documentのSceneEnvironmentとdraft-commandのCollectionUpsertの例を参照してください。",
        Json::object({{"name", string_enum({"world-document", "draft-command", "draft-ack", "draft-resource",
                                            "world-resource", "asset-resource", "character-template-resource",
                                            "prefab-resource", "rendering-components"})}}),
        {"name"}, Writes::No, Destructive::No);
    tool_definition(list, "get_project",
                    "許可フォルダ、選択中プロジェクト、下書き・バージョン概要、既定の編集方法と編集可能な下書きを読む。",
                    Json::object(), {}, Writes::No, Destructive::No);
    // The modes share tool names but not arguments: a registered connection opens a project by
    // project_key, the other by relative_path. As call_mcp_tool builds the list for the same mode,
    // the wrong one is refused as an unsupported argument.
    if (registered == RegisteredFlag::Yes) {
        tool_definition(list, "list_projects",
                        "このPCの制作ツールに登録されたワールドの一覧を取得。名前と保存場所で対象を特定し、project_key を open_project に指定。",
                        Json::object(), {}, Writes::No, Destructive::No);
        tool_definition(list, "open_project", "登録したワールドを選択。以前の下書きの編集許可は解除。",
                        Json::object({{"project_key", identifier()}}), {"project_key"}, Writes::Yes,
                        Destructive::No);
        tool_definition(list, "create_project",
                        "制作ツールのデータフォルダに新しいワールドを作成し、一覧に登録して選択。",
                        Json::object({{"name", display_name()}}), {"name"}, Writes::Yes, Destructive::No);
    } else {
        tool_definition(list, "open_project", "workspace内の既存制作フォルダを開く。以前の作業下書き許可は解除。",
                        Json::object({{"relative_path", relative_path()}}), {"relative_path"}, Writes::Yes,
                        Destructive::No);
        tool_definition(list, "create_project", "workspace内の新規フォルダにワールドを作成する。既存フォルダ不可。",
                        Json::object({{"name", display_name()}, {"relative_path", relative_path()}}),
                        {"relative_path", "name"}, Writes::Yes, Destructive::No);
    }
    // From here on the tools are the same in both modes, and call_mcp_tool runs
    // check_selected_project before each of them.
    tool_definition(list, "get_world", "選択したワールドの設定・下書き・バージョンを読む。", Json::object(), {},
                    Writes::No, Destructive::No);
    tool_definition(list, "get_draft", "下書き文書、revision、entity_revisions、素材カタログを読む。",
                    Json::object({{"draft_id", identifier()}}), {"draft_id"}, Writes::No, Destructive::No);
    tool_definition(list, "get_version", "凍結された保存バージョンの文書を読む。",
                    Json::object({{"version_id", identifier()}}), {"version_id"}, Writes::No, Destructive::No);
    // base_version_id is not required: without it the draft starts empty, as the description says.
    // operation_id is required, since a resend is recognised by the same id with the same content.
    tool_definition(
        list, "create_draft",
        "選択中プロジェクトに空の作業下書きを作成する。base_version_id指定時はそのバージョンから作る。下書きが0件でも利用可能。再送は同じoperation_idと内容。大きい結果はsaved:true・document_omitted:trueとID・revision等で保存成功を返す。",
        Json::object({{"base_version_id", identifier()}, {"name", display_name()}, {"operation_id", operation_id()}}),
        {"name", "operation_id"}, Writes::Yes, Destructive::No);
    // Removes data and yet counts as idempotent: the two hints are independent, and a repeat under
    // the same operation_id deletes nothing further.
    tool_definition(
        list, "delete_draft",
        "利用者の明示依頼に従って選択中プロジェクトの下書きを削除する。編集用コピー以外や最後の1件も対象。confirm:trueと最新revision必須。再送は同じoperation_idと内容。素材・バージョンは削除しない。",
        Json::object({{"draft_id", identifier()},
                      {"expected_draft_revision", revision()},
                      {"operation_id", operation_id()},
                      {"confirm", confirmation()}}),
        {"draft_id", "expected_draft_revision", "operation_id", "confirm"}, Writes::Yes, Destructive::Yes);
    // Asks for no revision, unlike delete_draft: a saved version is frozen, so there is no newer
    // state to miss.
    tool_definition(
        list, "delete_version",
        "利用者の明示依頼に従って選択中プロジェクトの保存バージョンを削除する。confirm:true必須。再送は同じoperation_idと内容。素材・下書きは削除しない。",
        Json::object({{"version_id", identifier()}, {"operation_id", operation_id()}, {"confirm", confirmation()}}),
        {"version_id", "operation_id", "confirm"}, Writes::Yes, Destructive::Yes);
    // mode has no default in the schema, so leaving it out stays distinct from choosing overwrite
    // or copy; the description tells the agent to choose only when the user did.
    tool_definition(
        list, "prepare_draft",
        "下書きの編集開始時に呼び、返されたidを編集する。指示がなければ確認せずmodeを省略。利用者が上書きを指定したときだけoverwrite、複製や上書き禁止を指定したときはcopy。複製先はこの接続で再利用する。再送は同じoperation_idと内容。",
        Json::object({{"draft_id", identifier()},
                      {"operation_id", operation_id()},
                      {"mode", string_enum({"overwrite", "copy"})},
                      {"name", display_name()}}),
        {"draft_id", "operation_id"}, Writes::Yes, Destructive::No);
    // The source is a draft or a version, but the required list can only name members needed in
    // each case, so both ids stay optional and the description carries the choice.
    tool_definition(
        list, "create_working_draft",
        "下書きかバージョンを編集用に複製。元文書は変更しない。再送は同じoperation_idと内容。大きい結果はsaved:true・document_omitted:trueとID・revision等で保存成功を返す。",
        Json::object({{"source_draft_id", identifier()},
                      {"base_version_id", identifier()},
                      {"name", display_name()},
                      {"operation_id", operation_id()}}),
        {"name", "operation_id"}, Writes::Yes, Destructive::No);
    {
        Json precondition = Json::object(
            {{"additionalProperties", false},
             {"properties", Json::object({{"entity_type", text()}, {"entity_id", identifier()}, {"revision", revision()}})},
             {"required", Json::array({"entity_type", "entity_id", "revision"})},
             {"type", "object"}});
        // operations needs 1 to 128 items, while preconditions must be present but may be an empty
        // array, which suits an edit that touches no existing resource. Marked destructive, as
        // collection.upsert replaces what it names in full.
        tool_definition(
            list, "edit_draft",
            "作業下書きを共通edit.batchで保存する。既存資源のentity_revisionsをpreconditionsで指定。collection.upsertは全置換。シーン背景の変更時はscene_presetsの既存シーンをコピーし、environmentの対象項目だけを変更。再送は同じoperation_idと内容。",
            Json::object({{"draft_id", identifier()},
                          {"operation_id", operation_id()},
                          {"operations", Json::object({{"items", any_object()},
                                                       {"maxItems", 128},
                                                       {"minItems", 1},
                                                       {"type", "array"}})},
                          {"preconditions", Json::object({{"items", std::move(precondition)},
                                                          {"maxItems", 2000},
                                                          {"type", "array"}})},
                          {"lease_token", text()},
                          {"lease_generation", revision()}}),
            {"draft_id", "operation_id", "operations", "preconditions"}, Writes::Yes, Destructive::Yes);
    }
    // What a call needs depends on mode: update also needs expected_draft_revision, and new needs
    // name. The required list holds the four members common to both, and the description states
    // the rest.
    tool_definition(
        list, "save_draft",
        "作業下書きを全文保存。updateはexpected_draft_revision必須。newはname必須。全文保存はundo履歴をリセット。大きい結果はsaved:true・document_omitted:trueとID・revision等で保存成功を返す。",
        Json::object({{"draft_id", identifier()},
                      {"operation_id", operation_id()},
                      {"mode", string_enum({"new", "update"})},
                      {"expected_draft_revision", revision()},
                      {"name", display_name()},
                      {"document", any_object()}}),
        {"draft_id", "operation_id", "mode", "document"}, Writes::Yes, Destructive::Yes);
    tool_definition(list, "draft_history", "作業下書きの差分編集をundo/redoする。全文保存より前へは戻せない。",
                    Json::object({{"draft_id", identifier()},
                                  {"operation_id", operation_id()},
                                  {"action", string_enum({"undo", "redo"})}}),
                    {"draft_id", "operation_id", "action"}, Writes::Yes, Destructive::Yes);
    {
        // The collection is fixed by "const" alone and the item schema
        // leaves further members open.
        Json resource = Json::object(
            {{"properties", Json::object({{"collection", Json::object({{"const", "lua_scripts"}})}, {"id", identifier()}})},
             {"required", Json::array({"collection", "id"})},
             {"type", "object"}});
        // One shape serves acquire, renew and release, so only the three members common to them
        // are required. Both id lists may be empty, unlike those made by object_id_list().
        tool_definition(
            list, "draft_lease", "作業下書きの編集対象の操作権を確保・更新・解放。返却値の有効条件を確認する。",
            Json::object({{"draft_id", identifier()},
                          {"operation_id", operation_id()},
                          {"action", string_enum({"acquire", "renew", "release"})},
                          {"object_ids", Json::object({{"items", identifier()}, {"maxItems", 128}, {"type", "array"}})},
                          {"resource_ids",
                           Json::object({{"items", std::move(resource)}, {"maxItems", 128}, {"type", "array"}})},
                          {"token", text()},
                          {"generation", revision()}}),
            {"draft_id", "operation_id", "action"}, Writes::Yes, Destructive::No);
    }
    // Takes the document itself and no draft_id, so an agent can check a document before it saves
    // anything.
    tool_definition(list, "validate_document", "保存せず共通Schema・意味検証・選択中プロジェクトの素材参照を検証。",
                    Json::object({{"document", any_object()}}), {"document"}, Writes::No, Destructive::No);
    tool_definition(list, "preview_automation", "指定revisionのギミックを隔離状態で検証。本番セッションへ発火しない。",
                    Json::object({{"draft_id", identifier()}, {"draft_revision", revision()}, {"event", any_object()}}),
                    {"draft_id", "draft_revision", "event"}, Writes::No, Destructive::No);
    tool_definition(list, "list_assets", "選択中プロジェクトの素材一覧。", Json::object(), {}, Writes::No,
                    Destructive::No);
    tool_definition(list, "get_asset_policy", "ローカル素材のサイズ・形式・モデル検証上限。", Json::object(), {},
                    Writes::No, Destructive::No);
    // kind and mime_type are listed independently, so the schema does not say which pairs go
    // together. There is no operation_id, so a resend looks the same as a new upload, and the
    // description tells the agent not to retry automatically.
    tool_definition(
        list, "upload_asset", "許可フォルダ内の素材を登録し共通バリデータで検証。応答不明時は自動再送しない。",
        Json::object({{"relative_path", relative_path()},
                      {"name", Json::object({{"maxLength", 200}, {"minLength", 1}, {"type", "string"}})},
                      {"kind", string_enum({"model", "avatar_model", "avatar_motion", "character_image", "image",
                                            "audio", "effect", "texture"})},
                      // Every type the asset rules accept for one of the kinds above, so a
                      // client that checks the schema sends what the server takes (avatars
                      // as VRM, motions as VRMA, the audio aliases, the generic types).
                      {"mime_type", string_enum({"model/gltf-binary", "model/gltf+json", "application/vrm",
                                                 "application/vrma", "application/json", "image/png", "image/jpeg",
                                                 "image/webp", "audio/mpeg", "audio/mp3", "audio/ogg",
                                                 "application/ogg", "audio/wav", "audio/wave", "audio/x-wav",
                                                 "application/octet-stream", "application/vnd.corvalen.effect+zip"})}}),
        {"relative_path", "name", "kind", "mime_type"}, Writes::Yes, Destructive::No);
    tool_definition(
        list, "save_version",
        "作業下書きの指定revisionを新しい不変バージョンとして保存。明示的保存で自動再送しない。大きい結果はsaved:true・document_omitted:trueとID・source_revision等で保存成功を返す。",
        Json::object({{"draft_id", identifier()}, {"draft_revision", revision()}, {"name", display_name()}}),
        {"draft_id", "draft_revision", "name"}, Writes::Yes, Destructive::No);
    // Only the path is required; whether a draft or a version is exported is told by the two
    // optional ids.
    tool_definition(list, "export_zip",
                    "下書きかバージョンを素材入りZIPとして新規保存。許可フォルダ内のみ。既存ファイルは上書きしない。",
                    Json::object({{"relative_path", relative_path()},
                                  {"draft_id", identifier()},
                                  {"version_id", identifier()}}),
                    {"relative_path"}, Writes::Yes, Destructive::No);
    // Marked destructive as it changes the draft, yet idempotent: a resend with the same
    // operation_id and arguments is answered with the stored receipt, without the image.
    tool_definition(
        list, "arrange_objects",
        "作業下書きの物体をGUI共通の実形状計算で整列・均等配置・床合わせし、一括保存する。配置後のPNGも返す。指定revisionと一致する場合だけ保存。同じoperation_id・全引数の再送は画像なしの受付結果を返す。",
        Json::object({{"draft_id", identifier()},
                      {"draft_revision", revision()},
                      {"operation_id", operation_id()},
                      {"scene_id", identifier()},
                      {"mode", string_enum({"align", "distribute", "ground"})},
                      {"object_ids", object_id_list()},
                      {"axis", string_enum({"x", "y", "z"})},
                      {"anchor", string_enum({"min", "center", "max"})},
                      {"surface_object_ids", object_id_list()}}),
        {"draft_id", "draft_revision", "operation_id", "mode", "object_ids"}, Writes::Yes, Destructive::Yes);
    // Read-only, as the call returns a picture and saves nothing in the draft. Each side runs from
    // 256 to 2048, and the defaults of 960 by 540 give 16:9. camera is a nested object, so the
    // name check in call_mcp_tool does not reach its members.
    tool_definition(
        list, "render_scene",
        "下書きとシーンを指定しPNG画像を返す。正投影・上/正面/右からの表示・全体/選択への自動構図に対応。render.material_choicesはオブジェクトIDごとの材質index/name/supportedです。一覧省略時はrender.material_choices_truncatedがtrueです。camera.object_idsで対象を絞れます。SSSの対象選択と霧の見た目を実際の制作レンダラーで確認できます。Computer Use不要。",
        Json::object({{"draft_id", identifier()},
                      {"draft_revision", revision()},
                      {"scene_id", identifier()},
                      {"width", Json::object({{"default", 960}, {"maximum", 2048}, {"minimum", 256}, {"type", "integer"}})},
                      {"height", Json::object({{"default", 540}, {"maximum", 2048}, {"minimum", 256}, {"type", "integer"}})},
                      {"camera", camera_input_schema()}}),
        {"draft_id", "draft_revision"}, Writes::No, Destructive::No);
    return list;
}

}  // namespace corvalen::local_authoring

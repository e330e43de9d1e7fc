/*
 * Turns the editing, saving, creating and deleting tool calls into POST or DELETE requests on the
 * connection's local API. The handlers check their arguments first and return the first error, so
 * a refused argument sends no request. Work on an existing draft starts from writable_draft_path
 * with Writing::Yes, while creation and deletion build their path from world_api_path. The
 * handlers share connection.permissions: a draft that was created or saved is granted there, and a
 * deleted one is forgotten, in both cases only after the API call has succeeded.
 */
#include <array>

#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "mcp/tools/handlers.h"

namespace corvalen::local_authoring::mcp_detail {
namespace {

constexpr std::size_t kOperationIdChars = 160;
constexpr std::size_t kNameChars = 120;
constexpr std::size_t kWordChars = 20;
constexpr std::size_t kMaxOperations = 128;
constexpr std::size_t kMaxPreconditions = 2000;

// A missing key and an explicit null look the same to the caller. The returned reference points
// either into arguments or at the static null, so it must not outlive arguments.
const Json& argument_or_null(const Json& arguments, const char* key) {
    static const Json null_value = nullptr;
    const auto it = arguments.find(key);
    return it == arguments.end() ? null_value : *it;
}

// Present and not null.
bool is_given(const Json& arguments, const char* key) { return !argument_or_null(arguments, key).is_null(); }

// Shared by the commands, save, create and delete requests, so the same length limit holds for
// each of them.
std::expected<std::string, LocalApiError> operation_id_of(const Json& arguments) {
    return require_text_field(arguments, "operation_id", kOperationIdChars);
}

// An API error passes through unchanged; only a successful answer is wrapped as a tool result.
ToolOutcome as_json_result(std::expected<Json, LocalApiError> value) {
    if (!value) return std::unexpected(value.error());
    return json_tool_result(*value);
}

// The id of a created or saved draft, which the connection may write from
// now on.
std::expected<std::string, LocalApiError> answered_draft_id(const Json& answer) {
    // An answer that is not an object, or has no string id, becomes a not-found error, so
    // granted_draft_result never grants an id it could not read.
    if (!answer.is_object()) return std::unexpected(not_found_error());
    const auto id = answer.find("id");
    if (id == answer.end() || !id->is_string()) return std::unexpected(not_found_error());
    return id->get<std::string>();
}

// The order matters: an API error or an unreadable id returns before the grant, so permissions
// change only for a draft the API has answered with. The id is a separate string, so moving the
// answer into trim_draft_resource afterwards does not disturb it.
ToolOutcome granted_draft_result(McpConnection& connection, std::expected<Json, LocalApiError> answer) {
    if (!answer) return std::unexpected(answer.error());
    auto id = answered_draft_id(*answer);
    if (!id) return std::unexpected(id.error());
    connection.permissions.grant_writable(*id);
    return saved_document_result(trim_draft_resource(std::move(*answer)));
}

// A draft command carrying one operation, for the commands route.
ToolOutcome send_draft_command(McpConnection& connection, const std::string& path, const Json& arguments,
                               std::string type, Json payload, Json preconditions = nullptr) {
    // Checked before the body is built, so a command without a valid operation id never reaches
    // the API.
    auto operation_id = operation_id_of(arguments);
    if (!operation_id) return std::unexpected(operation_id.error());
    // For an undo with operation id "op-1" the body is
    // {"operation_id":"op-1","payload":{},"type":"edit.undo"}.
    Json body = Json::object({{"operation_id", *operation_id}, {"payload", std::move(payload)}, {"type", type}});
    // Null, the default, leaves the member out altogether. An empty array is not null and is still
    // sent.
    if (!preconditions.is_null()) body["preconditions"] = std::move(preconditions);
    return as_json_result(call_connection_api(connection, "POST", path, std::move(body)));
}

// Shared by drafts and versions. The id_key both names the argument to read and decides whether
// the draft-only steps run; the collection must carry its slashes on both sides because the path
// is plain concatenation.
ToolOutcome delete_tool(McpConnection& connection, const Json& arguments, const char* id_key, const char* collection) {
    const Json& confirm = argument_or_null(arguments, "confirm");
    // Only the JSON boolean true passes; a missing value, the string "true" or the number 1 is
    // refused. The type test has to come first, because get<bool>() throws on a value of another
    // type.
    if (!confirm.is_boolean() || !confirm.get<bool>()) {
        return std::unexpected(api_error("confirmation_required",
                                         "利用者の削除依頼を確認し、confirm:trueを指定してください。"));
    }
    auto operation_id = operation_id_of(arguments);
    if (!operation_id) return std::unexpected(operation_id.error());
    auto id = require_identifier_field(arguments, id_key);
    if (!id) return std::unexpected(id.error());
    Json body = Json::object({{"operation_id", *operation_id}});
    // Wrapped in string_view to compare the text; comparing two char pointers would compare
    // addresses.
    const bool is_draft = std::string_view(id_key) == "draft_id";
    if (is_draft) {
        // Drafts must name the revision they expect to delete. Versions have no such argument and
        // send only the operation id.
        auto revision = require_unsigned_argument(arguments, "expected_draft_revision");
        if (!revision) return std::unexpected(revision.error());
        body["expected_draft_revision"] = *revision;
    }
    auto world = world_api_path(connection);
    if (!world) return std::unexpected(world.error());
    // With collection "/drafts/" and id "d1" the request goes to the world path followed by
    // "/drafts/d1".
    auto answer = call_connection_api(connection, "DELETE", *world + collection + *id, std::move(body));
    if (!answer) return std::unexpected(answer.error());
    // Reached only when the DELETE succeeded, so a refused deletion leaves the connection's
    // permissions as they were.
    if (is_draft) connection.permissions.forget_draft(*id);
    return json_tool_result(*answer);
}

}  // namespace

ToolOutcome edit_draft_tool(McpConnection& connection, const Json& arguments) {
    // Comes before any look at the operations, so a draft this connection may not write is refused
    // whatever else the call holds.
    auto path = writable_draft_path(connection, arguments, Writing::Yes);
    if (!path) return std::unexpected(path.error());
    const Json& operations = argument_or_null(arguments, "operations");
    // A missing argument arrives as null and fails the array test. Lists of 1 to 128 operations
    // pass; 0 and 129 are refused.
    if (!operations.is_array() || operations.empty() || operations.size() > kMaxOperations) {
        return std::unexpected(invalid_request_error("編集操作を1〜128件で指定してください。"));
    }
    const Json& preconditions = argument_or_null(arguments, "preconditions");
    // The array is required but may be empty: [] passes, while a missing or null value is refused.
    // More than 2000 entries end in the same error.
    if (!preconditions.is_array() || preconditions.size() > kMaxPreconditions) {
        return std::unexpected(invalid_request_error("preconditionsを配列で指定してください。"));
    }
    static constexpr std::array<std::string_view, 2> kLeaseKeys = {"lease_token", "lease_generation"};
    // The operations and the lease fields belong to the payload, whereas the preconditions sit
    // beside it at the top level of the body.
    Json payload = copy_listed_members(arguments, Json::object({{"operations", operations}}), kLeaseKeys);
    // A refusal keeps the rules' or the reader's text as it came; the
    // operation it refused travels beside it (tool_error_result).
    return send_draft_command(connection, *path + "/commands", arguments, "edit.batch", std::move(payload),
                              preconditions);
}

ToolOutcome draft_history_tool(McpConnection& connection, const Json& arguments) {
    auto path = writable_draft_path(connection, arguments, Writing::Yes);
    if (!path) return std::unexpected(path.error());
    auto action = require_text_field(arguments, "action", kWordChars);
    if (!action) return std::unexpected(action.error());
    // The word is appended to the command type below, so it is limited here to the two known
    // values: "undo" becomes "edit.undo". Matching is exact, so "Undo" is refused.
    if (*action != "undo" && *action != "redo") {
        return std::unexpected(invalid_request_error("undoまたはredoを指定してください。"));
    }
    return send_draft_command(connection, *path + "/commands", arguments, "edit." + *action, Json::object());
}

// The three actions share one command route and differ in payload: acquire names what to hold,
// renew and release name the lease already held. Their keys are "token" and "generation", not the
// "lease_token" and "lease_generation" that edit_draft_tool passes on.
ToolOutcome draft_lease_tool(McpConnection& connection, const Json& arguments) {
    auto path = writable_draft_path(connection, arguments, Writing::Yes);
    if (!path) return std::unexpected(path.error());
    auto action = require_text_field(arguments, "action", kWordChars);
    if (!action) return std::unexpected(action.error());
    Json payload;
    if (*action == "acquire") {
        static constexpr std::array<std::string_view, 2> kAcquireKeys = {"object_ids", "resource_ids"};
        // The mode is fixed to "edit" here and is not taken from an argument of that name.
        payload = copy_listed_members(arguments, Json::object({{"mode", "edit"}}), kAcquireKeys);
    } else if (*action == "renew" || *action == "release") {
        static constexpr std::array<std::string_view, 2> kHeldKeys = {"token", "generation"};
        payload = copy_listed_members(arguments, Json::object(), kHeldKeys);
    } else {
        return std::unexpected(invalid_request_error("操作権の動作が不正です。"));
    }
    // The type is built only after the branches above have accepted the action, for example
    // "lease.renew".
    return send_draft_command(connection, *path + "/commands", arguments, "lease." + *action, std::move(payload));
}

ToolOutcome save_draft_tool(McpConnection& connection, const Json& arguments) {
    auto path = writable_draft_path(connection, arguments, Writing::Yes);
    if (!path) return std::unexpected(path.error());
    auto mode = require_text_field(arguments, "mode", kWordChars);
    if (!mode) return std::unexpected(mode.error());
    // The mode decides which field is compulsory: "update" needs the revision it expects to
    // replace, "new" needs a name. The values read here serve only as checks; the body takes its
    // members from arguments further down.
    if (*mode == "update") {
        if (auto revision = require_unsigned_argument(arguments, "expected_draft_revision"); !revision) {
            return std::unexpected(revision.error());
        }
    } else if (*mode == "new") {
        if (auto name = require_text_field(arguments, "name", kNameChars); !name) {
            return std::unexpected(name.error());
        }
    } else {
        return std::unexpected(invalid_request_error("保存方法はnewまたはupdateです。"));
    }
    const Json& document = argument_or_null(arguments, "document");
    // The document is checked here before it is sent, so an invalid one costs no API call. A
    // missing document reaches the check as null.
    if (auto checked = parse_and_check_world_document(document); !checked) return std::unexpected(checked.error());
    auto operation_id = operation_id_of(arguments);
    if (!operation_id) return std::unexpected(operation_id.error());
    static constexpr std::array<std::string_view, 2> kCopied = {"expected_draft_revision", "name"};
    Json body = copy_listed_members(
        arguments, Json::object({{"document", document}, {"mode", *mode}, {"operation_id", *operation_id}}), kCopied);
    // The grant goes to the id in the answer, not to the draft_id argument, so the caller can go
    // on writing to whichever draft the save answered with.
    return granted_draft_result(connection, call_connection_api(connection, "POST", *path + "/save", std::move(body)));
}

ToolOutcome create_draft_tool(McpConnection& connection, const Json& arguments) {
    auto name = require_text_field(arguments, "name", kNameChars);
    if (!name) return std::unexpected(name.error());
    auto operation_id = operation_id_of(arguments);
    if (!operation_id) return std::unexpected(operation_id.error());
    Json body = Json::object({{"name", *name}, {"operation_id", *operation_id}});
    // Optional: absent or null creates the draft without a version. A value that is given must be
    // a valid identifier, and it travels under the different key "version_id".
    if (is_given(arguments, "base_version_id")) {
        auto version = require_identifier_field(arguments, "base_version_id");
        if (!version) return std::unexpected(version.error());
        body["version_id"] = *version;
    }
    auto world = world_api_path(connection);
    if (!world) return std::unexpected(world.error());
    return granted_draft_result(connection, call_connection_api(connection, "POST", *world + "/drafts", std::move(body)));
}

ToolOutcome create_working_draft_tool(McpConnection& connection, const Json& arguments) {
    const bool from_draft = is_given(arguments, "source_draft_id");
    // Equal flags mean that both sources or neither were given, and both cases are refused. With
    // only source_draft_id the flags are true and false, so the call goes on.
    if (from_draft == is_given(arguments, "base_version_id")) {
        return std::unexpected(invalid_request_error("複製元の下書きかバージョンを一つ指定してください。"));
    }
    auto name = require_text_field(arguments, "name", kNameChars);
    if (!name) return std::unexpected(name.error());
    auto operation_id = operation_id_of(arguments);
    if (!operation_id) return std::unexpected(operation_id.error());
    const char* source_key = from_draft ? "source_draft_id" : "base_version_id";
    auto source = require_identifier_field(arguments, source_key);
    if (!source) return std::unexpected(source.error());
    // The source keeps its argument name in the body, unlike in create_draft_tool, where
    // base_version_id is renamed.
    Json body = Json::object({{"name", *name}, {"operation_id", *operation_id}, {source_key, *source}});
    auto world = world_api_path(connection);
    if (!world) return std::unexpected(world.error());
    return granted_draft_result(connection,
                                call_connection_api(connection, "POST", *world + "/draft-copies", std::move(body)));
}

// The key "draft_id" is what switches on the revision check and the permission cleanup in
// delete_tool.
ToolOutcome delete_draft_tool(McpConnection& connection, const Json& arguments) {
    return delete_tool(connection, arguments, "draft_id", "/drafts/");
}

// With "version_id" delete_tool asks for no revision and leaves the draft permissions untouched.
ToolOutcome delete_version_tool(McpConnection& connection, const Json& arguments) {
    return delete_tool(connection, arguments, "version_id", "/versions/");
}

ToolOutcome save_version_tool(McpConnection& connection, const Json& arguments) {
    // Only the check matters here: a project is selected and the draft is
    // writable on this connection.
    if (auto path = writable_draft_path(connection, arguments, Writing::Yes); !path) {
        return std::unexpected(path.error());
    }
    // The request goes to the world's versions collection, so the draft travels in the body as
    // draft_id instead of in the path.
    auto world = world_api_path(connection);
    if (!world) return std::unexpected(world.error());
    auto draft_id = require_identifier_field(arguments, "draft_id");
    if (!draft_id) return std::unexpected(draft_id.error());
    auto revision = require_unsigned_argument(arguments, "draft_revision");
    if (!revision) return std::unexpected(revision.error());
    auto name = require_text_field(arguments, "name", kNameChars);
    if (!name) return std::unexpected(name.error());
    Json body = Json::object({{"draft_id", *draft_id}, {"draft_revision", *revision}, {"name", *name}});
    auto answer = call_connection_api(connection, "POST", *world + "/versions", std::move(body));
    if (!answer) return std::unexpected(answer.error());
    // No grant follows, since the answer is for a version and the source draft was already
    // writable.
    return saved_document_result(*answer);
}

}  // namespace corvalen::local_authoring::mcp_detail

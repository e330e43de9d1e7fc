/*
 * Decides whether a request to prepare a draft leads to the draft itself, to a copy made earlier
 * or to a new copy, then fetches or creates it. The state lives in DraftPermissions:
 * writable_drafts holds the ids open for writing, and working_copies maps a source id to its copy,
 * or to an empty value while a copy is wanted but not yet recorded. The choice is made first and
 * may already change that state; the API call follows, and its success is recorded last.
 */
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::size_t kOperationIdChars = 160;
constexpr std::size_t kNameChars = 120;

bool default_is_overwrite(const DraftPermissions& permissions) {
    return permissions.draft_edit_mode == authoring::DraftEditMode::Overwrite;
}

// Sets `key` to `value`, keeping the place of a member that exists (the
// object type orders members by key, so there is nothing else to keep).
void set_member(Json& object, const char* key, Json value) { object[key] = std::move(value); }

}  // namespace

// Returns the draft to fetch, or nullopt when the caller must create a copy and then call
// record_working_copy. It is not a pure query: the nullopt path changes permissions.
std::optional<std::string> choose_prepare_target(DraftPermissions& permissions, const std::string& draft_id,
                                                 std::optional<PrepareMode> mode) {
    // Nothing is granted yet; handle_prepare_draft calls grant_overwrite once the draft has been
    // fetched.
    if (mode == PrepareMode::Overwrite) return draft_id;
    if (!mode) {
        // With no mode given, an entry in working_copies, even an empty one, means the source was
        // set aside for a copy, so it is not handed out directly.
        if (!permissions.working_copies.contains(draft_id)) {
            if (default_is_overwrite(permissions) || permissions.writable_drafts.contains(draft_id)) return draft_id;
        }
    }
    // Follow the chain of copies to its last one. Chains come only from
    // record_working_copy, which never links a draft to itself, but a cycle
    // would loop for ever, so the walk stops after as many steps as there
    // are entries.
    std::string last = draft_id;
    // With entries A to B and B to C the walk goes from A to B to C and stops, because C has no
    // entry. An empty value also ends it, leaving last at the draft that still awaits its copy.
    for (std::size_t steps = 0; steps <= permissions.working_copies.size(); ++steps) {
        const auto it = permissions.working_copies.find(last);
        if (it == permissions.working_copies.end() || !it->second) break;
        last = *it->second;
    }
    // An earlier copy is reused, even in Copy mode, only if it is not the source itself, has no
    // entry of its own and may be written. With A to B and an empty entry for B, the walk ends at
    // B, which fails the second test.
    if (last != draft_id && !permissions.working_copies.contains(last) &&
        (default_is_overwrite(permissions) || permissions.writable_drafts.contains(last))) {
        return last;
    }
    // Closes the source for writing before the copy exists. If the copy request then fails, the
    // empty entry stays, and a later call without a mode tries to copy again instead of writing to
    // the source.
    permissions.writable_drafts.erase(draft_id);
    permissions.working_copies[draft_id] = std::nullopt;
    return std::nullopt;
}

void record_working_copy(DraftPermissions& permissions, const std::string& source_id, const std::string& copy_id) {
    if (copy_id == source_id) return;
    // A copy that already has an entry has been set aside for a further copy, so it is not opened
    // for writing again.
    if (!permissions.working_copies.contains(copy_id)) permissions.writable_drafts.insert(copy_id);
    permissions.writable_drafts.erase(source_id);
    // Replaces the empty entry left by choose_prepare_target, or an older link, so later calls
    // find this copy.
    permissions.working_copies[source_id] = copy_id;
}

void grant_overwrite(DraftPermissions& permissions, const std::string& draft_id) {
    // The entry must go as well: if it stayed, a later call without a mode would follow the chain
    // and not return this draft.
    permissions.working_copies.erase(draft_id);
    permissions.writable_drafts.insert(draft_id);
}

std::expected<Json, LocalApiError> handle_prepare_draft(McpConnection& connection, const Json& arguments) {
    auto draft_id = require_identifier_field(arguments, "draft_id");
    if (!draft_id) return std::unexpected(draft_id.error());
    auto operation_id = require_text_field(arguments, "operation_id", kOperationIdChars);
    if (!operation_id) return std::unexpected(operation_id.error());
    std::optional<std::string> name;
    // Only an absent key selects the default name; a name that is present, even as null, has to
    // pass the field check.
    if (arguments.contains("name")) {
        auto given = require_text_field(arguments, "name", kNameChars);
        if (!given) return std::unexpected(given.error());
        name = std::move(*given);
    }
    std::optional<PrepareMode> mode;
    if (const auto it = arguments.find("mode"); it != arguments.end()) {
        // Stays null for a value that is not a string, so a null or numeric mode ends in the error
        // below. Only a missing key leaves the mode open.
        const std::string* given = it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
        if (given != nullptr && *given == "overwrite") {
            mode = PrepareMode::Overwrite;
        } else if (given != nullptr && *given == "copy") {
            mode = PrepareMode::Copy;
        } else {
            return std::unexpected(invalid_request_error("modeはoverwriteまたはcopyを指定してください。"));
        }
    }
    // Resolved before the target is chosen, because that choice may change permissions and a
    // missing world should leave them alone.
    auto world = world_api_path(connection);
    if (!world) return std::unexpected(world.error());

    Json result;
    const auto target = choose_prepare_target(connection.permissions, *draft_id, mode);
    if (!target) {
        Json body = Json::object({{"name", name.value_or("AI作業用")},
                                  {"operation_id", *operation_id},
                                  {"source_draft_id", *draft_id}});
        auto copy = call_connection_api(connection, "POST", *world + "/draft-copies", std::move(body));
        if (!copy) return std::unexpected(copy.error());
        // The id is looked up only on an object; otherwise the iterator is end and the next line
        // refuses the answer before anything is recorded.
        const auto id = copy->is_object() ? copy->find("id") : copy->end();
        if (!copy->is_object() || id == copy->end() || !id->is_string()) return std::unexpected(not_found_error());
        // Must precede the move below, since id points into the copy's JSON.
        record_working_copy(connection.permissions, *draft_id, id->get<std::string>());
        result = std::move(*copy);
    } else {
        auto draft = call_connection_api(connection, "GET", *world + "/drafts/" + *target, Json::object());
        if (!draft) return std::unexpected(draft.error());
        // Only an explicit overwrite adds a grant, and only after the fetch succeeded, so an
        // unknown draft id does not become writable.
        if (mode == PrepareMode::Overwrite) grant_overwrite(connection.permissions, *target);
        result = std::move(*draft);
    }
    result = trim_draft_resource(std::move(result));
    // Setting a member by key throws on arrays, strings and numbers, so any other shape is
    // replaced by an empty object first.
    if (!result.is_object()) result = Json::object();
    const auto id = result.find("id");
    // The reported mode follows the id that came back, not the mode requested: asking for A and
    // receiving B gives "copy", receiving A gives "overwrite".
    const bool same = id != result.end() && id->is_string() && id->get_ref<const std::string&>() == *draft_id;
    set_member(result, "mode", same ? "overwrite" : "copy");
    set_member(result, "source_draft_id", *draft_id);
    return document_tool_result(result, Json::object({{"prepared", true}}));
}

}  // namespace corvalen::local_authoring

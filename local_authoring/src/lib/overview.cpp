// The short description of an opened project, and the queries on single
// objects of a world document that the local preview uses.

#include "corvalen/local_authoring/project_operations.h"
#include "json_members.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

// A member the record lacks is written as null, so each entry has the same three keys.
Json version_summary(const Json& record) {
    return Json::object({{"created_at", member_or_null(record, "created_at")},
                         {"id", member_or_null(record, "id")},
                         {"name", member_or_null(record, "name")}});
}

}  // namespace

Json draft_summary(const Json& record) {
    return Json::object({{"draft_revision", member_or_null(record, "draft_revision")},
                         {"id", member_or_null(record, "id")},
                         {"name", member_or_null(record, "name")}});
}

// Lists the active draft first, then the others in the map's own order.
Json project_overview(const std::filesystem::path& root, const ProjectState& state) {
    Json drafts = Json::array();
    // When the active id names no draft, `active` equals end(). The loop below then skips nothing,
    // so each draft is listed once either way.
    const auto active = state.drafts.find(state.active_draft_id);
    if (active != state.drafts.end()) drafts.push_back(draft_summary(active->second));
    for (auto it = state.drafts.begin(); it != state.drafts.end(); ++it) {
        if (it != active) drafts.push_back(draft_summary(it->second));
    }
    Json versions = Json::array();
    for (const auto& [id, record] : state.versions) versions.push_back(version_summary(record));
    // A root that is not UTF-8 keeps its bytes here; the JSON writer shows
    // the ill-formed ones as U+FFFD.
    return Json::object({{"drafts", std::move(drafts)},
                         {"id", member_or_null(state.world, "id")},
                         {"local", true},
                         {"name", member_or_null(state.world, "name")},
                         {"path", root.native()},
                         {"settings", member_or_null(state.world, "settings")},
                         {"versions", std::move(versions)}});
}

// Each step of the lookup yields null when a level is missing or is no object, so an object
// without a model gives nullopt. An asset_id that is not text counts as missing.
std::optional<std::string> object_model_asset_id(const Json& object) {
    const std::string* id = detail::text_member(member_or_null(member_or_null(object, "components"), "model"),
                                                "asset_id");
    if (id == nullptr) return std::nullopt;
    return *id;
}

// Answers with the model's asset id, not with a yes or no. nullopt covers a collision that is
// missing, disabled or a trigger, and also a model without an asset id.
std::optional<std::string> object_has_model_collision(const Json& object) {
    const Json* collision = detail::find_member(member_or_null(object, "components"), "collision");
    if (collision == nullptr) return std::nullopt;
    const Json& enabled = member_or_null(*collision, "enabled");
    const Json& trigger = member_or_null(*collision, "is_trigger");
    // Flags count only as real JSON booleans: enabled true with no is_trigger returns the id,
    // while enabled 1 counts as disabled.
    const bool is_enabled = enabled.is_boolean() && enabled.get<bool>();
    const bool is_trigger = trigger.is_boolean() && trigger.get<bool>();
    if (!is_enabled || is_trigger) return std::nullopt;
    return object_model_asset_id(object);
}

}  // namespace corvalen::local_authoring

#include "stand_ins.h"

#include <array>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

constexpr std::array<std::string_view, 6> kPublicParticipantFields = {"connected", "display_name", "id",
                                                                      "ready",     "role",         "scene_id"};

Json public_participants(const Json& state) {
    Json shown = Json::object();
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return shown;
    for (const auto& [key, record] : participants.items()) {
        if (is_true(member_or_null(record, "removed")) || is_true(member_or_null(record, "banned"))) continue;
        Json cut = Json::object();
        for (std::string_view field : kPublicParticipantFields) {
            if (const Json* value = find_member(record, field)) cut[std::string(field)] = *value;
        }
        shown[key] = std::move(cut);
    }
    return shown;
}

void add_visible_object(const Json& state, const Json& viewer, const std::string& id, Json& shown) {
    if (shown.contains(id)) return;
    auto resolved = resolve_object(state, id);
    if (!resolved) return;
    // What resource_visible_to reads of an object, without copying it whole.
    Json probe = Json::object();
    probe["id"] = member_or_null(*resolved, "id");
    probe["owner"] = member_or_null(*resolved, "owner");
    probe["audience"] =
        member_or_null(member_or_null(member_or_null(*resolved, "components"), "visibility"), "audience");
    if (!resource_visible_to(state, "object", probe, viewer)) return;
    shown[id] = std::move(*resolved);
}

Json visible_objects(const Json& state, const Json& viewer) {
    Json shown = Json::object();
    for (const Json* layer : {&member_or_null(member_or_null(state, "document"), "objects"),
                              &member_or_null(state, "runtime_spawned")}) {
        if (!layer->is_object()) continue;
        for (const auto& [key, record] : layer->items()) add_visible_object(state, viewer, key, shown);
    }
    return shown;
}

Json visible_characters(const Json& state, const Json& viewer) {
    Json shown = Json::object();
    const Json& characters = member_or_null(state, "characters");
    if (!characters.is_object()) return shown;
    for (const auto& [key, record] : characters.items()) {
        if (resource_visible_to(state, "character", record, viewer)) shown[key] = record;
    }
    return shown;
}

}  // namespace

std::expected<Json, DomainError> project_session_for_scripts(const Json& state, const Json& viewer) {
    Json projection = Json::object();
    projection["participants"] = public_participants(state);
    // The viewer sees itself.
    if (auto id = as_text(member_or_null(viewer, "id"))) projection["participants"][std::string(*id)] = viewer;
    projection["objects"] = visible_objects(state, viewer);
    projection["characters"] = visible_characters(state, viewer);
    return projection;
}

}  // namespace corvalen::domain

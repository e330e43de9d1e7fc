#include <algorithm>
#include <array>
#include <utility>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/lua_script_context.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/session_projection.h"
#include "execution_internal.h"

namespace corvalen::domain {
namespace {

// The allowed keys that a projection writes itself: a script reads them as
// the spectator's view shows them, and not at all when that view leaves them
// out (timelines, cues addressed to others). The other allowed keys are no
// part of any view and come from the state.
constexpr std::array<std::string_view, 9> kProjectedContextKeys = {
    "animations", "effects", "performance_cues", "presentations", "state_epoch",
    "state_revision", "status", "timelines", "timers"};

bool projected_key(std::string_view key) {
    return std::find(kProjectedContextKeys.begin(), kProjectedContextKeys.end(), key) != kProjectedContextKeys.end();
}

Json script_reader(std::optional<std::string_view> scene_id) {
    Json reader = Json::object();
    reader["id"] = new_prefixed_id("script_reader");
    reader["identity_id"] = new_prefixed_id("script_identity");
    reader["role"] = "spectator";
    reader["capabilities"] = Json::array();
    reader["display_name"] = "script";
    reader["scene_id"] = scene_id ? Json(*scene_id) : Json();
    return reader;
}

// For each character the projection shows, the ids of the session's own
// participants whose identity owns it.
Json character_owners(const Json& state, const Json& shown_characters) {
    Json owners = Json::object();
    if (!shown_characters.is_object()) return owners;
    const Json& participants = member_or_null(state, "participants");
    for (const auto& [key, character] : shown_characters.items()) {
        Json ids = Json::array();
        const Json& owner = member_or_null(member_or_null(member_or_null(state, "characters"), key), "owner");
        if (!owner.is_null() && participants.is_object()) {
            for (const auto& [participant_key, participant] : participants.items()) {
                if (member_or_null(participant, "identity_id") == owner) ids.push_back(member_or_null(participant, "id"));
            }
        }
        owners[key] = std::move(ids);
    }
    return owners;
}

// Leases tell scripts who edits what; their tokens are the holders' secrets.
Json leases_without_tokens(const Json& state) {
    Json leases = member_or_null(state, "leases");
    if (!leases.is_object()) return Json::object();
    for (auto& [key, lease] : leases.items()) {
        if (lease.is_object()) lease.erase("token");
    }
    return leases;
}

// The document without its objects, which come from the projection.
Json document_without_objects(const Json& state) {
    const Json& document = member_or_null(state, "document");
    if (!document.is_object()) return document;
    Json copy = Json::object();
    for (const auto& [key, value] : document.items()) {
        if (key != "objects") copy[key] = value;
    }
    return copy;
}

}  // namespace

std::expected<Json, DomainError> lua_script_context(const Json& state, const Json& actor,
                                                    std::optional<std::string_view> scene_id) {
    const Json reader = script_reader(scene_id);
    const Json active_scene = scene_id ? Json(*scene_id) : Json();
    // The reader is a spectator in the run's scene, so the context shows
    // what such a participant's own view would.
    auto projection = project_session_for_guest(state, reader);
    if (!projection) return std::unexpected(projection.error());

    Json context = Json::object();
    for (std::string_view key : kScriptContextKeys) {
        const Json& source = projected_key(key) ? *projection : state;
        if (const Json* value = find_member(source, key)) context[std::string(key)] = *value;
    }
    context["active_scene_id"] = active_scene;
    writable_object_member(context, "variables")["scene"] = active_scene_variables(state, scene_id);

    Json condition = Json::object();
    condition["actor_id"] = actor.is_object() ? member_or_null(actor, "id") : Json();
    condition["owners"] = character_owners(state, member_or_null(*projection, "characters"));
    context["condition_context"] = std::move(condition);

    context["participants"] = std::move((*projection)["participants"]);
    Json document = document_without_objects(state);
    if (document.is_object()) document["objects"] = std::move((*projection)["objects"]);
    context["document"] = std::move(document);  // no marker here: the script's context, built here
    context["characters"] = std::move((*projection)["characters"]);
    context["handouts"] = std::move((*projection)["handouts"]);
    context["leases"] = leases_without_tokens(state);
    context["personal_notes"] = Json::object();
    context["messages"] = Json::array();
    return context;
}

std::expected<Json, std::string> build_lua_context_timed(LuaContextRequest& request) {
    const MonotonicClock& clock = request.timing.clock;
    const auto before = clock ? clock() : std::chrono::nanoseconds(0);
    auto context = lua_script_context(request.state, request.actor, request.scene_id);
    const auto after = clock ? clock() : before;
    request.timing.context_count += 1;
    request.timing.context_ms += clamped_milliseconds(elapsed_between(before, after));
    if (!context) {
        std::string message = context.error().message;
        request.error = std::move(context.error());
        return std::unexpected(std::move(message));
    }
    return std::move(*context);
}

}  // namespace corvalen::domain

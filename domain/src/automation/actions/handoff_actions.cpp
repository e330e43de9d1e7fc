// The actions that hand over to the owners of other records: presentations,
// timelines, scenes, dice, items and teleports.
#include <cmath>
#include <utility>

#include "actions_internal.h"
#include "corvalen/domain/chat/chat_operations.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/performance_cues.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/presentations.h"
#include "corvalen/domain/scene_transition.h"
#include "corvalen/domain/timeline.h"

namespace corvalen::domain::actions {
namespace {

DomainError bad_rotation() { return domain_error("INVALID_TRANSFORM", "移動先の向きが不正です"); }

// All or nothing: a wrong length, a member that is no number, or an infinite or NaN value rejects
// the whole list. For a count of 3, [1, 2] gives nullopt.
std::optional<std::vector<double>> finite_numbers(const Json& value, std::size_t count) {
    if (!value.is_array() || value.size() != count) return std::nullopt;
    std::vector<double> numbers;
    for (const Json& member : value) {
        if (!member.is_number()) return std::nullopt;
        const double number = member.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        numbers.push_back(number);
    }
    return numbers;
}

// The unit quaternion of a rotation: scaled by its largest component first,
// so that very small and very large values normalise alike.
std::expected<Json, DomainError> unit_rotation(const Json& value) {
    auto numbers = finite_numbers(value, 4);
    if (!numbers) return std::unexpected(bad_rotation());
    double largest = 0.0;
    for (double number : *numbers) largest = std::max(largest, std::fabs(number));
    // Four zeros have no direction, and the division below would turn them into NaN.
    if (largest == 0.0) return std::unexpected(bad_rotation());
    // After scaling, each component lies between -1 and 1, so the sum stays between 1 and 4 and
    // cannot overflow. For [0, 0, 3, 4] the scaled values are 0, 0, 0.75 and 1, the sum is 1.5625,
    // the length 1.25 and the result [0, 0, 0.6, 0.8].
    double sum = 0.0;
    for (double& number : *numbers) {
        number /= largest;
        sum += number * number;
    }
    const double length = std::sqrt(sum);
    Json rotation = Json::array();
    for (double number : *numbers) rotation.push_back(number / length);
    return rotation;
}

}  // namespace

ActionResult show_presentation_action(ActionCall& call) { return play_cutin(call.state, call.actor, call.action, call.now); }

ActionResult hide_presentation_action(ActionCall& call) {
    auto id = required_string_field(call.action, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    // Shares its stop routine with stop_effect, which picks "effects" and passes the action's
    // performance run where this call passes none.
    return stop_performance_cues(call.state, "presentations", *id, call.now, std::nullopt);
}

ActionResult start_timeline_action(ActionCall& call) {
    auto started = start_timeline(call.state, call.actor, call.action, call.now);
    if (!started) return std::unexpected(std::move(started.error()));
    // The value of a successful start is dropped, as an ActionResult carries nothing but an error.
    return {};
}

ActionResult stop_timeline_action(ActionCall& call) {
    auto id = required_string_field(call.action, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    return stop_timeline(call.state, *id);
}

// A failing scene start keeps the activation: the caller's copy is what
// makes the whole action undone.
ActionResult activate_scene_action(ActionCall& call) {
    // Asked before the activation, so a refused actor leaves the state unchanged.
    if (auto gm = require_gm(call.actor); !gm) return gm;
    auto result = apply_scene_activation(call.state, call.action, call.now);
    if (!result) return std::unexpected(std::move(result.error()));
    // An activation that does not report a scene entry is complete here: no scene start and no
    // event.
    if (!is_true(member_or_null(*result, "scene_entry"))) return {};
    const bool release = is_true(member_or_null(call.action, "_secret_release_authorized"));
    if (auto started = call.start_scene(call.state, call.actor, call.action, call.now, release); !started) {
        return started;
    }
    // Added once the scene has started, so a failed start raises no activation event.
    call.events.push_back(scene_activated_event(call.action));
    return {};
}

ActionResult request_dice_action(ActionCall& call) {
    // The hook carries the call's own scene starter and event list, so what it starts or raises
    // while the request is posted belongs to this action.
    SceneRequestHook hook(call.state, call.actor, call.now, call.start_scene, call.events);
    auto posted = apply_chat_operation(call.state, call.actor, "dice.request", call.action,
                                       new_prefixed_id("automation_dice"), hook, call.now);
    if (!posted) return std::unexpected(std::move(posted.error()));
    return {};
}

ActionResult reclaim_item_action(ActionCall& call) {
    auto target = required_string_field(call.action, "target_object_id");
    if (!target) return std::unexpected(std::move(target.error()));
    auto reclaimed = reclaim_item(call.state, call.actor, *target, call.now, std::nullopt, call.rules);
    if (!reclaimed) return std::unexpected(std::move(reclaimed.error()));
    return {};
}

ActionResult teleport_player_action(ActionCall& call) {
    const auto named = as_text(member_or_null(call.action, "participant_id"));
    // An action that names no participant moves the actor.
    const std::string participant(named ? *named : as_text(member_or_null(call.actor, "id")).value_or(""));
    // Without this check the indexed write at the end would create an entry for an unknown
    // participant.
    if (member_or_null(member_or_null(call.state, "participants"), participant).is_null()) {
        return std::unexpected(domain_error("NOT_FOUND", "移動対象がいません"));
    }
    if (!finite_numbers(member_or_null(call.action, "position"), 3)) {
        return std::unexpected(domain_error("INVALID_TRANSFORM", "移動先座標が不正です"));
    }
    Json teleport = Json::object();
    // The action is const, and indexing a const object needs the key to exist; the position check
    // above has made sure of that.
    teleport["position"] = call.action["position"];
    // A missing rotation leaves the key out of the teleport, while a given one is stored at unit
    // length.
    if (const Json* rotation = find_member(call.action, "rotation")) {
        auto unit = unit_rotation(*rotation);
        if (!unit) return std::unexpected(std::move(unit.error()));
        teleport["rotation"] = std::move(*unit);
    }
    teleport["event_id"] = new_prefixed_id("teleport");
    teleport["require_ready"] = true;
    const Json& fade = member_or_null(call.action, "fade");
    // Fading is the default: a missing or non-boolean value gives true, and just an explicit false
    // turns it off.
    teleport["fade"] = fade.is_boolean() ? fade.get<bool>() : true;
    teleport["notify"] = true;
    // The first change to the state, after the last check that can refuse the teleport.
    remove_cue_recipient(call.state, participant);
    // A participant holds one pending teleport, so a new one replaces an earlier one that is still
    // waiting.
    call.state["participants"][participant]["pending_teleport"] = std::move(teleport);
    return {};
}

}  // namespace corvalen::domain::actions
